/*
 * Finds a monitor among the display adapters and applies colour management settings to it, turning
 * each failed step into its own negative code. associateProfile does not switch calibration
 * management on itself: it returns -4 while that is off, so enableWcs has to succeed in doing so
 * beforehand. Messages go to standard output, and system errors are printed by reportSystemError
 * before the code is returned.
 */
#include "color_association.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "colormgmt/color_management.h"
#include "console.h"
#include "display/display_devices.h"
#include "text/wide_text.h"
#include "win32/system_messages.h"

namespace vexhue {
namespace {

using vexa::display::DisplayDevice;
namespace wcs = vexa::wcs;

// The DeviceID of the first monitor, adapter by adapter, that passes `test`;
// an empty line after each adapter none of whose monitors passed.
std::optional<std::wstring> findMonitor(const std::function<bool(const DisplayDevice&)>& test) {
    for (const auto& adapter : vexa::display::enumDisplayDevices()) {
        for (const DisplayDevice& monitor : adapter.monitors) {
            if (test(monitor)) {
                // Widens character by character without decoding UTF-8, which suits plain ASCII
                // identifiers only.
                return std::wstring(monitor.deviceId.begin(), monitor.deviceId.end());
            }
        }
        std::printf("\n");
    }
    return std::nullopt;
}

}  // namespace

void reportSystemError(vexa::win32::DWORD code) {
    // A code without a system text is still reported, with an empty message.
    const std::string text = vexa::win32::systemMessageText(code).value_or("");
    std::printf("Error Message : %s\nError Code : 0x%X\n", text.c_str(), code);
    std::fflush(stdout);
}

vexa::win32::DWORD profileIdentifier(const std::string& profileName) {
    // strtoul with a 32-bit unsigned long, as the system has it: a value that
    // does not fit saturates, a minus sign negates modulo 2^32.
    const char* text = profileName.c_str();
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // strtoull would itself skip spaces and take a sign, so without this check "--5" or "- 5"
    // would be read as numbers instead of giving 0.
    if (!std::isdigit(static_cast<unsigned char>(*text))) {
        return 0;
    }
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would be mistaken for
    // a new one.
    errno = 0;
    // Base 0 follows the prefix: "0x1F" gives 31, "010" gives 8, and "12abc" gives 12 because
    // reading stops at the first non-digit.
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    if (errno == ERANGE || value > 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    const auto low = static_cast<vexa::win32::DWORD>(value);
    // "-1" becomes 0xFFFFFFFF. A value too large has already returned saturated above, whatever
    // its sign.
    return negative ? 0u - low : low;
}

std::int32_t enableWcs() {
    bool enabled = false;
    // A state that cannot be read ends here with 0 too, just like one already enabled; only a
    // failed switch gives -1.
    if (wcs::getCalibrationManagementState(enabled) != vexa::win32::ERROR_SUCCESS || enabled) {
        return 0;
    }
    writeLine("Calibration Management not enable");
    if (wcs::setCalibrationManagementState(true) == vexa::win32::ERROR_SUCCESS) {
        return 0;
    }
    writeLine("Set calibration management state failed...");
    std::getchar();  // in a console, waits for the user to read the message
    return -1;
}

std::int32_t disableIcc() {
    const auto device =
        findMonitor([](const DisplayDevice& m) { return m.deviceString == "Generic PnP Monitor"; });
    // The call is made even when no monitor matched, then with an empty device name.
    const auto error = wcs::setUsePerUserProfiles(device.value_or(L""), wcs::CLASS_MONITOR, false);
    if (error != vexa::win32::ERROR_SUCCESS) {
        reportSystemError(error);
        return -4;
    }
    return 0;
}

std::int32_t associateProfile(const std::string& profileName, const CalibrationRecord& record) {
    // Lives until the function returns, so it spans the state query and all later calls, early
    // returns included.
    const wcs::OperationTransaction transaction;
    bool enabled = false;
    if (wcs::getCalibrationManagementState(enabled) != vexa::win32::ERROR_SUCCESS) {
        return -5;
    }
    if (!enabled) {
        writeLine("Calibration Management not enable");
        return -4;
    }
    // The system's ANSI code page is UTF-8.
    const std::wstring wideName = vexa::text::wideFromUtf8(profileName);
    // Taken from the name's leading number; a name that does not start with one gives 0.
    const vexa::win32::DWORD profileId = profileIdentifier(profileName);
    const std::string pnpId = record.panelPnpId();
    const std::wstring device = findMonitor([&](const DisplayDevice& m) {
                                    // A substring match, since the DeviceID holds more than the
                                    // panel's id. An empty id would match the first monitor.
                                    return m.deviceId.find(pnpId) != std::string::npos;
                                }).value_or(L"");

    const auto made = wcs::associateAndSetDefaultColorProfile(
        wcs::WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE, wideName, device,
        wcs::CPST_RGB_WORKING_SPACE, profileId);
    // Checked before the default, so when both failed the caller gets -6.
    if (made.association != vexa::win32::ERROR_SUCCESS) {
        reportSystemError(made.association);
        return -6;
    }
    if (made.defaultProfile != vexa::win32::ERROR_SUCCESS) {
        reportSystemError(made.defaultProfile);
        return -7;
    }
    const auto error = wcs::setUsePerUserProfiles(device, wcs::CLASS_MONITOR, true);
    if (error != vexa::win32::ERROR_SUCCESS) {
        reportSystemError(error);
        return -8;
    }
    return 0;
}

}  // namespace vexhue
