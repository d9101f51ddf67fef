// The byte form of an output's colour state, used by the simulated panel's
// state file and by the record of what the system last loaded:
//   u32 gamma entries, u32 de-gamma entries (0: none), u32 matrix present,
//   the gamma table (red, green, blue, 16-bit), the de-gamma table likewise,
//   then 9 coefficients and 3 offsets as 64-bit floats when present;
//   all little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display_color_backend.h"

namespace vexa::displays {

std::vector<std::uint8_t> encodeState(const ColorState& state);

// Nothing for bytes that are short, long or name impossible sizes.
std::optional<ColorState> decodeState(const std::vector<std::uint8_t>& bytes);

// Nothing when the file cannot be read or does not hold a state.
std::optional<ColorState> readStateFile(const std::string& path);

}  // namespace vexa::displays
