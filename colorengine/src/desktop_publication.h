// Publishing the panel's profiles to desktops through colord: the mirror of
// the system's own default profile, and the calibration profile's vcgt ramps.
#pragma once

#include <cstdint>
#include <string>

#include "calibration_record.h"
#include "icc_profile.h"
#include "vexhue_calibration_profile.h"

namespace vexhue {

// After the system made `profilePath` the panel's default: the same in colord.
// Writes one line on standard output; never fails the caller.
void mirrorDefaultProfile(const CalibrationRecord& record, const std::string& profilePath);

// The gamma ramps the graphics adapter loads for `mode` alone (SetColorMode),
// as a vcgt table at 16-bit full scale; Written, ModeNotSupported or MatrixPath.
CalibrationProfileStatus calibrationRamps(const CalibrationRecord& record, std::uint16_t mode,
                                          VideoCardGamma& vcgt);

}  // namespace vexhue
