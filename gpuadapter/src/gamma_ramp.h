// The Intel gamma ramp: 768 16-bit entries, red 0-255, green 256-511, blue
// 512-767; full scale 65280 (255 x 256).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace vexgpu {

inline constexpr int rampLevels = 256;
using GammaRamp = std::array<std::uint16_t, 3 * rampLevels>;

inline constexpr float rampFullScale = 65280.0f;

// E(v): 0 below zero and for a value that is not a number, otherwise v of
// full scale, capped at full scale, rounded half away from zero. Inline: it
// runs for every entry of every ramp.
inline std::uint16_t encodeRampValue(float v) {
    if (std::isnan(v) || v < 0.0f) {
        return 0;
    }
    float scaled = v * rampFullScale;
    if (scaled > rampFullScale) {
        scaled = rampFullScale;
    }
    // Rounded half away from zero as std::round does, without its library
    // call: the fraction of a float is exact.
    const auto whole = static_cast<std::uint32_t>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return static_cast<std::uint16_t>(whole + (fraction >= 0.5f ? 1u : 0u));
}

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
