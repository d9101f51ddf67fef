// Publishing a colour mode: an ICC profile of the mode as this panel shows it,
// written to the system colour directory and associated with the panel.
#pragma once

#include <cstdint>
#include <string>

#include "calibration_record.h"
#include "icc_profile.h"
#include "vexhue_icc_names.h"

namespace vexhue {

// Primaries of the profile: the record's own for its calibratedMode, else the
// mode's target colour space at the panel's measured luminance.
AbsolutePrimaries iccProfilePrimaries(const CalibrationRecord& record, std::uint8_t mode);

// 2.6 for DCI-P3 with the DCI white, 2.2 otherwise.
std::array<float, 3> iccProfileGamma(std::uint8_t mode);

// Writes the profile and associates it, reporting both on standard output.
void createAndAssociateIccProfile(const CalibrationRecord& record, std::uint8_t mode,
                                  const std::string& profileName);

}  // namespace vexhue
