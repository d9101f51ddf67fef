/*
 * Writes an ICC profile carrying a panel's calibration ramps, and publishes a profile to colord as
 * a monitor's default. writeCalibrationProfile loads the panel record, gets the ramps from
 * calibrationRamps and writes the file only if that returned Written. It does not publish the
 * file: its result carries the path, and mirrorDefaultProfile is a separate call.
 */
#include "desktop_publication.h"

#include <cstdio>
#include <filesystem>

#include "colord/colord_bridge.h"
#include "colormgmt/color_management.h"
#include "icc_mode_content.h"
#include "icc_profile_module.h"
#include "mode_correction.h"
#include "panel_record.h"
#include "vexgpu_custom_ramp.h"
#include "vexhue_icc_names.h"

namespace vexhue {

// Returns nothing: success, failure and a missing monitor are told apart only by the printed line.
void mirrorDefaultProfile(const CalibrationRecord& record, const std::string& profilePath) {
    const auto panel = vexa::colord::connectedPanelIdentity(record.panelPnpId());
    const std::string line = panel
                                 ? vexa::colord::publishDefaultProfile(*panel, profilePath).message
                                 : "colord: no connected monitor of panel " + record.panelPnpId();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Fills vcgt only when it returns Written; on the other statuses the caller's ramps stay
// untouched.
CalibrationProfileStatus calibrationRamps(const CalibrationRecord& record, std::uint16_t mode,
                                          VideoCardGamma& vcgt) {
    // The correction of SetColorMode: the mode alone, visual flag 0.
    const auto correction = modeCorrection(record, mode, std::nullopt, 0);
    if (!correction) {
        return CalibrationProfileStatus::ModeNotSupported;
    }
    if (correction->graphicsType != 2) {
        return CalibrationProfileStatus::MatrixPath;
    }
    vcgt = vexgpu::intelCustomRamp(correction->transform.data(), correction->gamma.data(),
                                   correction->modeWord, nullptr);
    // The adapter's ramps are full at 65280 (the top byte is the 8-bit
    // level); a vcgt is full at 65535, or white would be 254/255.
    for (auto& entry : vcgt) {
        // Adding 32640, half the divisor, rounds to nearest: 65280 becomes 65535 and 32640 becomes
        // 32768. The product fits 32 unsigned bits, but an entry above 65280 would pass 65535 and
        // wrap in the cast.
        entry = static_cast<std::uint16_t>((entry * 65535u + 32640u) / 65280u);
    }
    return CalibrationProfileStatus::Written;
}

CalibrationProfileResult writeCalibrationProfile(std::int32_t panelWeek, std::int32_t panelYear,
                                                 std::uint8_t mode,
                                                 const std::string& profileName) {
    CalibrationProfileResult result;
    const std::string description =
        iccProfileNames(mode, profileName).description + " (calibrated)";
    // Set before any check, so the result names the intended path even when nothing is written.
    result.filePath = vexa::wcs::colorDirectory() + "/" + description + ".icc";

    const PanelRecord panel = loadPanelRecord(panelWeek, panelYear);
    if (!panel.usable) {
        // The loader's own result code is passed on as the status, so its values must match the
        // enum's.
        result.status = static_cast<CalibrationProfileStatus>(panel.iccResult);
        return result;
    }
    const CalibrationRecord record(panel.bytes);
    result.panelPnpId = record.panelPnpId();
    VideoCardGamma vcgt{};
    result.status = calibrationRamps(record, mode, vcgt);
    if (result.status != CalibrationProfileStatus::Written) {
        return result;
    }
    // A profile name from outside must not choose another folder.
    if (description.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        result.status = CalibrationProfileStatus::NotWritten;
        return result;
    }
    std::error_code ec;
    // The error code overload keeps a failure from throwing. ec is not read, because a folder that
    // could not be made shows up as a failed write below.
    std::filesystem::create_directories(vexa::wcs::colorDirectory(), ec);
    if (!writeIccProfileFile(result.filePath, description, VEXA_ICC_COPYRIGHT,
                             iccProfilePrimaries(record, mode), iccProfileGamma(mode), &vcgt)) {
        result.status = CalibrationProfileStatus::NotWritten;
    }
    return result;
}

}  // namespace vexhue
