#include "desktop_publication.h"

#include <cstdio>
#include <filesystem>

#include "color_management.h"
#include "custom_ramp.h"
#include "drm_connectors.h"
#include "icc_mode_content.h"
#include "icc_names.h"
#include "mode_correction.h"

namespace vexhue {

std::optional<vexa::colord::PanelIdentity> desktopPanelIdentity(const std::string& pnpId) {
    for (const auto& card : vexa::display::listDrmCards()) {
        for (const auto& connector : card.connectors) {
            if (connector.connected && vexa::display::edidPnpId(connector.edid) == pnpId) {
                const bool embedded = vexa::display::isInternalPanelTechnology(
                    vexa::display::videoOutputTechnology(connector.type));
                return vexa::colord::panelIdentity(connector.edid, embedded);
            }
        }
    }
    return std::nullopt;
}

void mirrorDefaultProfile(const CalibrationRecord& record, const std::string& profilePath) {
    const auto panel = desktopPanelIdentity(record.panelPnpId());
    const std::string line =
        panel ? vexa::colord::publishDefaultProfile(*panel, profilePath).message
              : "colord: no connected monitor of panel " + record.panelPnpId();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

CalibrationRamps calibrationRamps(const CalibrationRecord& record, std::uint16_t mode) {
    CalibrationRamps ramps;
    // The correction of SetColorMode: the mode alone, visual flag 0.
    const auto correction = modeCorrection(record, mode, std::nullopt, 0);
    if (!correction) {
        ramps.error = CalibrationRampsError::UnsupportedMode;
        return ramps;
    }
    if (correction->graphicsType != 2) {
        ramps.error = CalibrationRampsError::MatrixPath;
        return ramps;
    }
    ramps.vcgt = vexgpu::intelCustomRamp(correction->transform.data(), correction->gamma.data(),
                                         correction->modeWord, nullptr);
    return ramps;
}

CalibrationProfileNames calibrationProfileNames(std::uint8_t mode, const std::string& profileName) {
    const IccProfileNames modeNames = iccProfileNames(mode, profileName);
    CalibrationProfileNames names;
    names.description = modeNames.description + " (calibrated)";
    names.filePath = vexa::wcs::colorDirectory() + "/" + names.description + ".icc";
    return names;
}

bool writeCalibrationProfile(const CalibrationRecord& record, std::uint8_t mode,
                             const CalibrationProfileNames& names, const VideoCardGamma& vcgt) {
    // A profile name from outside must not choose another folder.
    if (names.description.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(vexa::wcs::colorDirectory(), ec);
    return writeIccProfile(names.filePath, names.description, VEXA_ICC_COPYRIGHT,
                           iccProfilePrimaries(record, mode), iccProfileGamma(mode), &vcgt);
}

}  // namespace vexhue
