/*
 * Turns the configuration text into a table of displays and a table of methods that should fail,
 * one line at a time.
 */
#include "sim_config.h"

#include <fstream>
#include <sstream>

#include "sim_files.h"
#include "sysroot/system_root.h"

namespace vexa::intelsim {

namespace {

using simfiles::parseNumber;

void readLine(const std::string& line, SimConfig& config) {
    // Without a '#', find() gives npos and substr() keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string what;
    if (!(words >> what)) {
        return;
    }
    if (what == "display") {
        std::string name, index, id, kind, flags;
        if (!(words >> name >> index >> id >> kind >> flags)) {
            return;
        }
        const auto i = parseNumber(index), d = parseNumber(id), k = parseNumber(kind),
                   f = parseNumber(flags);
        if (i && d && k && f) {
            // A later line for the same name and index replaces the earlier one. Words after the
            // flags are ignored.
            config.displays[{name, *i}] = {*d, *k, *f};
        }
    } else if (what == "fail") {
        std::string method, result;
        if (!(words >> method >> result)) {
            return;
        }
        if (const auto hr = parseNumber(result)) {
            // Text such as 0x80004005 is parsed as unsigned, then cast to the signed HRESULT with
            // the same bits.
            config.failures[method] = static_cast<HRESULT>(*hr);
        }
    }
}

}  // namespace

std::optional<HRESULT> SimConfig::failureOf(const std::string& method) const {
    const auto it = failures.find(method);
    if (it == failures.end()) {
        return std::nullopt;
    }
    return it->second;
}

SimConfig loadSimConfig() {
    SimConfig config;
    std::ifstream file(underSystemRoot("/etc/vexa/display-sim/intel-graphics.conf"));
    if (!file) {
        // Used only when the file cannot be opened. An existing file without display lines leaves
        // the table empty.
        config.displays[{"\\\\.\\Display1", 0}] = {0x00001100, 2, 0};
        return config;
    }
    std::string line;
    while (std::getline(file, line)) {
        readLine(line, config);
    }
    return config;
}

std::string simStateFolder() {
    return underSystemRoot("/run/vexa/display-sim/intel");
}

}  // namespace vexa::intelsim
