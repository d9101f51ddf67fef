// Publishing a colour mode: an ICC profile of the mode as this panel shows it,
// written to the system colour directory and associated with the panel.
#pragma once

#include <cstdint>
#include <string>

#include "calibration_record.h"
#include "icc_mode_content.h"
#include "vexhue_icc_names.h"

namespace vexhue {

// Writes the profile and associates it, reporting both on standard output.
void createAndAssociateIccProfile(const CalibrationRecord& record, std::uint8_t mode,
                                  const std::string& profileName);

}  // namespace vexhue
