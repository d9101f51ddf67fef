#include "colord_bridge.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "colord_client.h"
#include "colord_module.h"
#include "modules/own_module.h"

namespace vexa::colord {
namespace {

// The system bus's socket when its address names one plainly, as sd-bus
// reads it (the default, or a lone "unix:path=" without escapes); empty for
// an address of any other form.
std::string systemBusSocket() {
    const char* set = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string_view address = set != nullptr ? set : "unix:path=/run/dbus/system_bus_socket";
    constexpr std::string_view unixPath = "unix:path=";
    if (!address.starts_with(unixPath) || address.size() == unixPath.size() ||
        address.find_first_of(",;%") != std::string_view::npos) {
        return {};
    }
    return std::string(address.substr(unixPath.size()));
}

// Whether the system bus's socket is missing: then there is no colord to
// tell, and neither the bus side nor a connection attempt is needed (sd-bus
// sets up a socket for every attempt). One stat per call, so a bus that
// starts later is seen at once.
bool systemBusSocketMissing() {
    const std::string socket = systemBusSocket();
    struct stat info {};
    return !socket.empty() && ::stat(socket.c_str(), &info) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

// The bus side, or null with `error` set.
const ColordModule* busSide(std::string& error) {
    void* entry = modules::ownModuleSymbol(kColordModuleFile, kColordModuleSymbol, error);
    // The symbol is a function, not the table itself; calling it yields the table's address.
    return entry == nullptr ? nullptr : reinterpret_cast<decltype(&vexa_colord_module)>(entry)();
}

}  // namespace

PublishResult publishDefaultProfile(const PanelIdentity& panel, const std::string& profilePath) {
    if (systemBusSocketMissing()) {
        return {
            BridgeStatus::NotOnBus, std::string(kNotOnBus) + "; desktops were not told", {}, false};
    }
    std::string error;
    if (const ColordModule* module = busSide(error)) {
        return module->publishDefaultProfile(panel, profilePath);
    }
    PublishResult result;
    result.message = "colord: not published: " + error;
    return result;
}

PanelProfiles queryPanelProfiles(const PanelIdentity& panel) {
    std::string error;
    if (const ColordModule* module = busSide(error)) {
        return module->queryPanelProfiles(panel);
    }
    PanelProfiles result;
    result.message = "colord: " + error;
    return result;
}

}  // namespace vexa::colord
