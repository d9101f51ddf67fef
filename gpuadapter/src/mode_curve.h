// The mode curve: how both vendor paths decode table step i of n for a colour mode.
#pragma once

#include <cstdint>

namespace vexgpu {

// The Intel ramps leave codes 16 and 32 linear; the NVIDIA tables give them a power.
enum class CurveVariant { intel, nvidia };

inline constexpr int intelCurveSteps = 255;
inline constexpr int nvidiaCurveSteps = 1023;

// C(i, n, mode, g). Any of the high 16 bits of the mode asks for the plain
// power x^g; otherwise the colour-mode code in the low byte chooses the curve.
float modeCurve(int i, int n, std::uint32_t mode, float g, CurveVariant variant);

// The sRGB decoding of x in [0, 1].
float srgbDecode(float x);

}  // namespace vexgpu
