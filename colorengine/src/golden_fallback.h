// When the panel's own record cannot be used: the model's golden record
// beside the calibration file, or else the panel's native response.
#pragma once

#include <cstdint>
#include <string>

#include "panel_record.h"

namespace vexhue {

// The folder of the running program followed by "/Golden_<suffix>.bin".
std::string goldenFilePath(const std::string& suffix);

// The model name comes from outside: false for one that could lead out of
// the program's folder.
bool isSafeGoldenSuffix(const std::string& suffix);

// Applies `mode` from Golden_<suffix>.bin (composite status
// reason << 24 | 0x10000 | k << 8 | (mode & 0xFF)), or resets to the native
// response (0 when that succeeded, -99 when not). A suffix that could name a
// file outside the program's folder counts as no golden file.
std::int32_t useGoldenRecord(std::uint16_t mode, const std::string& suffix, FallbackReason reason);

// DisableICC, InitialGraphic, ResetGraphic(0): 1 success, 0 failure.
std::uint8_t resetToNative();

}  // namespace vexhue
