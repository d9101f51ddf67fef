/*
 * Writes a mode's calibration profile and passes the file's path on for publishing, and prints two
 * views of the internal panel's profiles, the system store's and colord's. Publishing starts only
 * once the file is written. For the listing, the store is asked by a device id and colord by an
 * identity, both derived from the panel's EDID and its connector directory, so the two answers can
 * differ. Once a panel is found, colord's answer alone decides the listing's exit code.
 */
#include "desktop_commands.h"

#include <cstdio>

#include "colord/colord_bridge.h"
#include "colormgmt/color_management.h"
#include "display/display_devices.h"
#include "display/drm_connectors.h"
#include "display_backends.h"
#include "status_text.h"
#include "text/wide_text.h"
#include "vexhue_calibration_profile.h"

namespace vexa::vexacolor {
namespace {

void say(const std::string& line) {
    std::printf("vexacolor: %s\n", line.c_str());
}

// Why the calibration profile was not written.
std::string calibrationProblem(const vexhue::CalibrationProfileResult& result) {
    using Status = vexhue::CalibrationProfileStatus;
    switch (result.status) {
        case Status::ModeNotSupported:
            return "the calibration record does not support this mode";
        case Status::MatrixPath:
            return "this panel is corrected with a colour matrix (NVIDIA path), which a "
                   "calibration profile's per-channel ramps cannot carry; use create-profile";
        case Status::NotWritten:
            return "cannot write the calibration profile " + result.filePath;
        default:
            // Any status without a case above is passed on by its number, so those enumerators
            // have to keep values that describeIccStatus understands.
            return describeIccStatus(static_cast<std::int32_t>(result.status));
    }
}

// The system store's view of a monitor: associated profiles and default.
void printSystemAssociation(const std::string& deviceId) {
    std::printf("System colour management, device %s:\n", deviceId.c_str());
    wcs::DeviceColorState state;
    // A non-zero result means failure. It is printed and goes no further, so colord's part is
    // still listed.
    if (wcs::queryDeviceColorState(wcs::WCS_PROFILE_MANAGEMENT_SCOPE_SYSTEM_WIDE,
                                   text::wideFromUtf8(deviceId), state) != 0) {
        std::printf("  (cannot be read)\n");
        return;
    }
    if (state.associatedProfiles.empty()) {
        std::printf("  no profiles associated\n");
    }
    // The default is marked by comparing names, so a default that is not among the associated
    // profiles gets no line.
    for (const auto& profile : state.associatedProfiles) {
        std::printf("  %s%s\n", text::utf8FromWide(profile).c_str(),
                    profile == state.defaultProfile ? " (default)" : "");
    }
}

// colord's view; false when colord answered with an error.
bool printColordDevice(const colord::PanelIdentity& identity) {
    const colord::PanelProfiles held = colord::queryPanelProfiles(identity);
    if (held.status != colord::BridgeStatus::Done) {
        std::printf("%s\n", held.message.c_str());
        // A missing colord counts as an answer: its message is printed and the command still exits
        // 0. Any other status but Done gives false, and exit 1.
        return held.status == colord::BridgeStatus::NotOnBus;
    }
    if (!held.deviceFound) {
        std::printf("colord: no device for this panel\n");
        return true;
    }
    std::printf("colord device %s:\n", held.deviceId.c_str());
    if (held.profiles.empty()) {
        std::printf("  no profiles\n");
    }
    // colord keeps the default first.
    for (std::size_t i = 0; i < held.profiles.size(); ++i) {
        const auto& profile = held.profiles[i];
        std::printf("  %s %s%s\n", profile.profileId.c_str(),
                    profile.filename.empty() ? "(no file)" : profile.filename.c_str(),
                    i == 0 ? " (default)" : "");
    }
    return true;
}

}  // namespace

// Nothing here removes the written file when publishing fails, so exit code 1 can mean either no
// file or a file that was not published.
int publishCalibrationProfile(int panelWeek, int panelYear, std::uint8_t mode,
                              const std::string& profileName) {
    const vexhue::CalibrationProfileResult written =
        vexhue::writeCalibrationProfile(panelWeek, panelYear, mode, profileName);
    if (written.status != vexhue::CalibrationProfileStatus::Written) {
        say(calibrationProblem(written));
        return 1;
    }
    say("calibration profile written to " + written.filePath);
    const displays::Outcome published = displays::publishProfileVcgtFromModule(written.filePath);
    // The notes come before the check of the outcome, so they are shown for a failed publication
    // too.
    for (const auto& note : published.notes) {
        std::printf("%s\n", note.c_str());
    }
    if (!published.ok) {
        say("not published: " + published.error);
    }
    return published.ok ? 0 : 1;
}

int listPanelProfiles() {
    const auto panel = display::findInternalPanel();
    if (!panel) {
        say("no internal panel found");
        return 1;
    }
    const std::string pnpId = display::edidPnpId(panel->edid).value_or(display::kDefaultMonitorId);
    std::printf("Panel %s (%s)\n", panel->dirName.c_str(), pnpId.c_str());
    printSystemAssociation("MONITOR\\" + pnpId + "\\" + panel->dirName);
    colord::PanelIdentity identity = colord::panelIdentity(panel->edid, true);
    // Keeps what follows the first '-': "card0-eDP-1" becomes "eDP-1". With no '-' in the name,
    // npos + 1 wraps to 0 and the whole name is kept.
    identity.connector = panel->dirName.substr(panel->dirName.find('-') + 1);
    return printColordDevice(identity) ? 0 : 1;
}

}  // namespace vexa::vexacolor
