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
    // Rounded half away from zero as std::round does, without its library
    // call (one per entry of every ramp): the fraction of a float is exact.
    const auto whole = static_cast<std::uint32_t>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return static_cast<std::uint16_t>(whole + (fraction >= 0.5f ? 1u : 0u));
}

GammaRamp linearRamp() {
    return buildRamp([](int, int i) { return static_cast<float>(i) / 255.0f; });
}

}  // namespace vexgpu
