#include "vendor_names.h"

#include <systemd/sd-hwdb.h>

#include <fstream>

#include "sysroot/system_root.h"

namespace vexa::colord {
namespace {

// Where udev keeps its compiled database, in the order libudev looks: the
// administrator's first, then the distribution's (/lib is /usr/lib on a
// merged system, but not in a test's root).
constexpr const char* kHwdbFiles[] = {"/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin",
                                      "/usr/lib/systemd/hwdb/hwdb.bin", "/usr/lib/udev/hwdb.bin",
                                      "/lib/udev/hwdb.bin"};

std::optional<std::string> hwdbLookup(const std::string& file, const std::string& modalias) {
    sd_hwdb* hwdb = nullptr;
    if (sd_hwdb_new_from_path(file.c_str(), &hwdb) < 0) {
        return std::nullopt;
    }
    const char* value = nullptr;
    std::optional<std::string> name;
    if (sd_hwdb_get(hwdb, modalias.c_str(), "ID_VENDOR_FROM_DATABASE", &value) >= 0 &&
        value != nullptr && *value != '\0') {
        name = value;
    }
    sd_hwdb_unref(hwdb);
    return name;
}

}  // namespace

std::optional<std::string> hwdbVendorName(const std::string& code) {
    for (const char* file : kHwdbFiles) {
        if (auto name = hwdbLookup(underSystemRoot(file), "acpi:" + code + ":")) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> pnpIdsVendorName(const std::string& code) {
    std::ifstream table(underSystemRoot("/usr/share/hwdata/pnp.ids"));
    for (std::string line; std::getline(table, line);) {
        if (line.size() > 4 && line.compare(0, 3, code) == 0 && line[3] == '\t') {
            return line.substr(4);
        }
    }
    return std::nullopt;
}

}  // namespace vexa::colord
