/*
 * Turns float levels into 16-bit ramp entries, catching NaN first because converting it to an
 * integer would be undefined.
 */
#include "gamma_ramp.h"

#include <cmath>

namespace vexgpu {

std::uint16_t encodeRampValue(float v) {
    if (std::isnan(v) || v < 0.0f) {
        return 0;
    }
    float scaled = v * rampFullScale;
    if (scaled > rampFullScale) {
        scaled = rampFullScale;
    }
    return static_cast<std::uint16_t>(std::round(scaled));
}

GammaRamp linearRamp() {
    return buildRamp([](int, int i) { return static_cast<float>(i) / 255.0f; });
}

}  // namespace vexgpu
