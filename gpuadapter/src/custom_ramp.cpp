#include "vexgpu_custom_ramp.h"

#include <array>
#include <cmath>

#include "color_inputs.h"
#include "gamma_ramp.h"
#include "mode_curve.h"

namespace vexgpu {
namespace {

// The full-scale guard keeps every channel's top above 0.3 of full scale.
constexpr float fullScaleFloor = 0.3f;

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Raises a gain that would leave its channel's top at or below 0.3 of full
// scale; the mode curve is 1 at full scale for every code.
void applyFullScaleGuard(const float* m, const float* g, EngineParameters& p, float* record7) {
    for (int c = 0; c < 3; ++c) {
        const float top = std::pow(rowSum(m, c), 1.0f / g[c]) + offsetOf(m, c);
        const float k = p.contrast * top;
        if (p.gain[c] * k + p.brightness > fullScaleFloor) {
            continue;
        }
        p.gain[c] = (fullScaleFloor - p.brightness) / k - offsetOf(m, c);
        if (record7 != nullptr) {
            record7[3 + c] = p.gain[c];
        }
    }
}

}  // namespace

GammaRamp intelCustomRamp(const float* m, const float* g, std::uint32_t modeWord, float* record7) {
    EngineParameters p = readEngineParameters(record7);
    applyFullScaleGuard(m, g, p, record7);
    // The mode curve is the same for the three channels: computed once.
    std::array<float, rampLevels> curve;
    for (int i = 0; i < rampLevels; ++i) {
        curve[i] = modeCurve(i, intelCurveSteps, modeWord, p.gamma, CurveVariant::intel);
    }
    return buildRamp([&](int c, int i) {
        const float s = rowSum(m, c);
        const float value = std::pow(s * curve[i], 1.0f / g[c]) + offsetOf(m, c);
        return value * p.contrast * p.gain[c] + p.brightness;
    });
}

NvidiaColorTables nvidiaCustomTables(const float* m, const float* g, std::uint32_t modeWord,
                                     const float* record7) {
    const EngineParameters p = readEngineParameters(record7);
    NvidiaColorTables tables{};
    for (int i = 0; i < nvidiaTableEntries; ++i) {
        tables.input[i] = modeCurve(i, nvidiaCurveSteps, modeWord, p.gamma, CurveVariant::nvidia);
        const float x = static_cast<float>(i) / static_cast<float>(nvidiaCurveSteps);
        for (int c = 0; c < 3; ++c) {
            const float v = std::pow(x, 1.0f / g[c]) + offsetOf(m, c);
            tables.output[c][i] = clamp01(v * p.contrast * p.gain[c] + p.brightness);
        }
    }
    return tables;
}

}  // namespace vexgpu
