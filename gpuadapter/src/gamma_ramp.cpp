/*
 * Builds the identity ramp through the shared encoder.
 */
#include "gamma_ramp.h"

namespace vexgpu {

// Rounding absorbs the inexact division: level 1 gives exactly 256.
GammaRamp linearRamp() {
    return buildRamp([](int, int i) { return static_cast<float>(i) / 255.0f; });
}

}  // namespace vexgpu
