// Publishing the panel's profiles to desktops through colord: the mirror of
// the system's own default profile, and the calibration profile that carries
// the panel's correction as a vcgt tag for desktops that load it themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "calibration_record.h"
#include "colord_bridge.h"
#include "icc_profile.h"

namespace vexhue {

// The connected monitor whose EDID carries `pnpId` (the record's panel), as
// colord knows it; nothing when no such monitor is connected.
std::optional<vexa::colord::PanelIdentity> desktopPanelIdentity(const std::string& pnpId);

// After the system made `profilePath` the panel's default: the same in colord.
// Writes one line on standard output; never fails the caller.
void mirrorDefaultProfile(const CalibrationRecord& record, const std::string& profilePath);

// The gamma ramps the graphics adapter loads for `mode` alone (no visual-mode
// parameters), as a vcgt table. Nothing for an unsupported mode, or for a
// record of the NVIDIA path, whose correction includes a colour matrix that
// per-channel ramps cannot carry.
enum class CalibrationRampsError { None, UnsupportedMode, MatrixPath };
struct CalibrationRamps {
    CalibrationRampsError error = CalibrationRampsError::None;
    VideoCardGamma vcgt{};
};
CalibrationRamps calibrationRamps(const CalibrationRecord& record, std::uint16_t mode);

// "<mode profile description> (calibrated)" and its file in the colour
// directory, beside the mode profile.
struct CalibrationProfileNames {
    std::string description;
    std::string filePath;
};
CalibrationProfileNames calibrationProfileNames(std::uint8_t mode, const std::string& profileName);

// Writes the calibration profile: the mode profile's content plus `vcgt`;
// false when it cannot be written or the name holds a path separator.
bool writeCalibrationProfile(const CalibrationRecord& record, std::uint8_t mode,
                             const CalibrationProfileNames& names, const VideoCardGamma& vcgt);

}  // namespace vexhue
