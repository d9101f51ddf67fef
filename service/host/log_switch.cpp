// The log switch in the registry store and the creation of the log at process
// start.
#include <cstdint>

#include "files/executable_path.h"
#include "registry/registry.h"
#include "service_log.h"

namespace tinto {
namespace {

constexpr char kLogSwitchKey[] = "SOFTWARE\\OEM\\Vexa Display Color Controller Service\\Log";
constexpr char kLogSwitchValue[] = "TintoSvc";

// The Debug value beside the switch: when it reads as 1 the log (if on)
// holds Debug lines too, and the journal gets the service's detail.
constexpr char kDebugSwitchValue[] = "Debug";

// A switch read into a 4-byte buffer whatever the value's type; a shorter
// value fills its leading bytes, a longer one cannot be read and counts as 0.
std::uint32_t readSwitch(const char* valueName) {
    std::uint8_t data[4] = {};
    vexa::registry::DWORD size = sizeof data;
    if (vexa::registry::getValue(kLogSwitchKey, valueName, vexa::registry::RRF_RT_ANY, nullptr,
                                 data, &size) != vexa::win32::ERROR_SUCCESS) {
        return 0;
    }
    return data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace

bool isServiceLogSwitchOn() {
    return readSwitch(kLogSwitchValue) == 1;
}

bool isServiceLogDebugOn() {
    return readSwitch(kDebugSwitchValue) == 1;
}

std::unique_ptr<ServiceLog> createServiceLog() {
    // logrotate may signal the service whether or not its log is on.
    acceptLogReopenSignal();
    if (!isServiceLogSwitchOn()) {
        return nullptr;
    }
    std::string path = serviceLogPath();
    createServiceLogFolders(path);
    return std::make_unique<ServiceLog>(
        std::move(path), kServiceLogTag,
        ServiceLogOptions{.debug = isServiceLogDebugOn(),
                          .sizeCap = configuredLogSizeCap(vexa::executableDirectory() +
                                                          "/TintoSvcConfiguration.ini")});
}

}  // namespace tinto
