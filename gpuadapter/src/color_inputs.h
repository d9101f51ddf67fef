// The records that cross the library's boundary, as the builders read them.
#pragma once

#include <cstdint>

namespace vexgpu {

// The first six fields of the colour engine's parameter record; the seventh,
// the colour temperature, is never read here.
struct EngineParameters {
    float brightness = 0.0f;
    float contrast = 1.0f;
    float gamma = 2.2f;
    float gain[3] = {1.0f, 1.0f, 1.0f};
};

// The caller's record, or the defaults when there is none.
EngineParameters readEngineParameters(const float* record7);

// CscMatrix: row c gives output channel c; m[9 + c] is its offset.
inline float rowSum(const float* m, int c) {
    return m[3 * c] + m[3 * c + 1] + m[3 * c + 2];
}
inline float offsetOf(const float* m, int c) {
    return m[9 + c];
}

}  // namespace vexgpu
