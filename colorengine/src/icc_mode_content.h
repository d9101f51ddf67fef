// What the ICC profile of a colour mode describes: the mode's primaries and
// white as this panel shows them, and its tone response.
#pragma once

#include <array>
#include <cstdint>

#include "calibration_record.h"
#include "icc_profile.h"

namespace vexhue {

// Primaries of the profile: the record's own for its calibratedMode, else the
// mode's target colour space at the panel's measured luminance.
AbsolutePrimaries iccProfilePrimaries(const CalibrationRecord& record, std::uint8_t mode);

// 2.6 for DCI-P3 with the DCI white, 2.2 otherwise.
std::array<float, 3> iccProfileGamma(std::uint8_t mode);

}  // namespace vexhue
