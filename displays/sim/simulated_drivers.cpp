#include "simulated_drivers.h"

#include <fstream>
#include <sstream>

#include "sim_files.h"
#include "simulated_panel.h"
#include "sysroot/system_root.h"

namespace vexa::displays {

namespace {

using simfiles::parseNumber;

// The words of a configuration line without its comment.
std::istringstream wordsOf(const std::string& line) {
    return std::istringstream(line.substr(0, line.find('#')));
}

void readIntelLine(const std::string& line, IntelControlSetup& setup) {
    std::istringstream words = wordsOf(line);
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
            setup.displays[{name, *i}] = {*d, *k, *f};
        }
    } else if (what == "fail") {
        std::string method, result;
        if (!(words >> method >> result)) {
            return;
        }
        if (const auto hr = parseNumber(result)) {
            setup.failures[method] = static_cast<HRESULT>(*hr);
        }
    }
}

void readNvapiLine(const std::string& line, NvapiSetup& setup) {
    std::istringstream words = wordsOf(line);
    std::string what, name, number;
    words >> what;
    if (what == "display" && words >> number) {
        if (const auto id = parseNumber(number)) {
            setup.panelId = *id;
        }
    } else if (what == "fail" && words >> name >> number && name == "Initialize") {
        if (const auto status = parseNumber(number)) {
            setup.initializeFailure = static_cast<NvStatus>(*status);
        }
    } else if (what == "answer" && words >> name && name == "ColorControl") {
        std::vector<NvStatus> answers;
        bool readable = true;
        while (words >> number) {
            const auto status = parseNumber(number);
            readable = readable && status.has_value();
            answers.push_back(static_cast<NvStatus>(status.value_or(0)));
        }
        if (readable) {
            setup.colorAnswers = answers;
        }
    }
}

}  // namespace

IntelControlSetup simulatedIntelSetup() {
    IntelControlSetup setup;
    setup.callLogFolder = simulatedDriverFolder("intel");
    std::ifstream file(underSystemRoot("/etc/vexa/display-sim/intel-graphics.conf"));
    if (!file) {
        setup.displays[{"\\\\.\\Display1", 0}] = {0x00001100, 2, 0};
        return setup;
    }
    std::string line;
    while (std::getline(file, line)) {
        readIntelLine(line, setup);
    }
    return setup;
}

NvapiSetup simulatedNvapiSetup() {
    NvapiSetup setup;
    setup.callLogFolder = simulatedDriverFolder("nvapi");
    std::ifstream file(underSystemRoot("/etc/vexa/display-sim/nvapi.conf"));
    std::string line;
    while (std::getline(file, line)) {
        readNvapiLine(line, setup);
    }
    return setup;
}

}  // namespace vexa::displays
