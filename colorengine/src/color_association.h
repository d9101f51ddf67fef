// Ties the engine's profiles to the panel through the system's colour
// management: calibration management on, a profile associated with the
// panel's monitor and made its default, per-user profiles off.
#pragma once

#include <cstdint>
#include <string>

#include "calibration_record.h"
#include "win32/win32_errors.h"

namespace vexhue {

// 0, or -1 when switching calibration management on failed.
std::int32_t enableWcs();

// Per-user profiles off for the "Generic PnP Monitor": 0, or -4.
std::int32_t disableIcc();

// Associates the profile file `profileName` (no folder) with the monitor of
// the record's panel and makes it the default: 0, -4 management off, -5 state
// unknown, -6 association, -7 default, -8 per-user setting failed.
std::int32_t associateProfile(const std::string& profileName, const CalibrationRecord& record);

// Writes "Error Message : <system text>\nError Code : 0x<code>\n".
void reportSystemError(vexa::win32::DWORD code);

// The profile identifier at the start of a profile name: strtoul with base 0
// and a 32-bit result.
vexa::win32::DWORD profileIdentifier(const std::string& profileName);

}  // namespace vexhue
