// How the two vendor interfaces' blocks become requests to a display colour
// backend.
#pragma once

#include <cstdint>
#include <optional>

#include "display_color_backend.h"
#include "nvapi/nvapi_types.h"

namespace vexa::displays {

// The control object's 768-entry ramp (red, green, blue; full scale 65280,
// the top byte being the 8-bit level) at the output's table size, with
// 65280 mapped to the output's full scale. The de-gamma stage, where the
// output has one, is switched off: the ramp is the whole response.
ColorLoad loadFromIntelRamp(const std::uint16_t* ramp768, const Capabilities& output);

// The matrix of the single-precision block (92 bytes: 3x3 floats at byte 8)
// or of the extended block (160 bytes: offsets at byte 64, 3x3 doubles at
// byte 88); nothing for another size.
std::optional<ColorMatrix> matrixFromIntelBlock(const std::uint8_t* block, std::uint32_t size);

// NVAPI's colour block: the input table, the 3x3 matrix and the output table.
// On an output with a de-gamma stage and a matrix they go there as they are;
// otherwise the three are folded into the gamma table, following the grey
// axis (exact for a diagonal matrix; the matrix's row sums scale the
// channels, as the control object's ramps do).
ColorLoad loadFromNvBlock(const NvColorBlock& block, const Capabilities& output);

}  // namespace vexa::displays
