// The Intel gamma ramp: 768 16-bit entries, red 0-255, green 256-511, blue
// 512-767; full scale 65280 (255 x 256).
#pragma once

#include <array>
#include <cstdint>

namespace vexgpu {

inline constexpr int rampLevels = 256;
using GammaRamp = std::array<std::uint16_t, 3 * rampLevels>;

inline constexpr float rampFullScale = 65280.0f;

// E(v): 0 below zero and for a value that is not a number, otherwise v of
// full scale, capped at full scale, rounded half away from zero.
std::uint16_t encodeRampValue(float v);

// Entry i of channel c = E(value(c, i)).
template <typename ValueOf>
GammaRamp buildRamp(ValueOf value) {
    GammaRamp ramp{};
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < rampLevels; ++i) {
            ramp[c * rampLevels + i] = encodeRampValue(value(c, i));
        }
    }
    return ramp;
}

// Entry i = E(i / 255) = i x 256 in every channel.
GammaRamp linearRamp();

}  // namespace vexgpu
