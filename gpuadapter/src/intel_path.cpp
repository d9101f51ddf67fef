/*
 * Computes gamma ramps and matrices for each Intel operation and sends them through a scoped
 * control object. A gamma ramp maps each channel by itself and cannot mix channels, so several
 * builders fold the matrix into its row sums, which is exact for grey input. Others send the
 * matrix itself in a driver block after the ramp. Where both are sent, the returned flag may
 * depend on the block write alone. Without a control object every operation reports failure.
 */
#include "intel_path.h"

#include <algorithm>
#include <cmath>

#include "color_inputs.h"
#include "gamma_ramp.h"
#include "intel_control.h"
#include "mode_curve.h"
#include "vexgpu_custom_ramp.h"

namespace vexgpu::intel {

namespace {

constexpr float defaultCurveExponent = 2.2f;
constexpr float identity3x3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

float curve(int i, std::uint32_t mode, float exponent) {
    return modeCurve(i, intelCurveSteps, mode, exponent, CurveVariant::intel);
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Runs one ramp write inside its own object scope.
template <typename ValueOf>
std::uint8_t writeRamp(ValueOf value) {
    // The scope is opened first, so no ramp is computed when the object is missing.
    IntelControlScope scope;
    if (!scope.available()) {
        return 0;
    }
    return scope.loadGammaRamp(buildRamp(value)) ? 1 : 0;
}

// The extended block stores doubles, while callers pass floats; entries 9 to 11 of the input
// become the offsets.
void widenMatrix(const float* m, double (&matrix)[9], double (&offsets)[3]) {
    for (int i = 0; i < 9; ++i) {
        matrix[i] = m[i];
    }
    for (int c = 0; c < 3; ++c) {
        offsets[c] = offsetOf(m, c);
    }
}

}  // namespace

bool controlObjectAvailable() {
    return IntelControlScope().available();
}

std::uint8_t setCustom(const float* m, const float* gamma3, std::uint32_t modeWord,
                       float* record7) {
    IntelControlScope scope;
    if (!scope.available()) {
        return 0;  // the caller's record stays untouched
    }
    return scope.loadGammaRamp(intelCustomRamp(m, gamma3, modeWord, record7)) ? 1 : 0;
}

std::uint8_t setGraphic(const float* m, float gR, float gG, float gB, std::uint8_t code) {
    const float gamma3[3] = {gR, gG, gB};
    // The null record selects the default parameters, and gains raised by the full-scale guard
    // shape the ramp without being reported back. The code is widened to serve as the mode word.
    return setCustom(m, gamma3, code, nullptr);
}

std::uint8_t setGraphicWithExBlock(const float* m, float gR, float gG, float gB,
                                   std::uint8_t code) {
    IntelControlScope scope;
    if (!scope.available()) {
        return 0;
    }
    const float g[3] = {gR, gG, gB};
    // Gammas that multiply to exactly 1.0 ask for no decoding at all.
    const bool linear = gR * gG * gB == 1.0f;
    // The ramp leaves the matrix out, because the extended block applies it; folding in the row
    // sums as well would count it twice. Gammas of 1, 1, 1 give the linear ramp, but 2, 0.5, 1
    // also multiply to 1.0 and skip only the decoding.
    const GammaRamp ramp = buildRamp([&](int c, int i) {
        const float x =
            linear ? static_cast<float>(i) / 255.0f : curve(i, code, defaultCurveExponent);
        return clamp01(std::pow(x, 1.0f / g[c]));
    });
    // A failed ramp stops here, so the matrix block is not changed on its own.
    if (!scope.loadGammaRamp(ramp)) {
        return 0;
    }
    double matrix[9], offsets[3];
    widenMatrix(m, matrix, offsets);
    return scope.writeCscExBlock(matrix, offsets) ? 1 : 0;
}

std::uint8_t setGraphicExp(const float* m, const float* r256, const float* g256, const float* b256,
                           std::uint8_t code) {
    const float* exponents[3] = {r256, g256, b256};
    return writeRamp([&](int c, int i) {
        // For equal red, green and blue inputs x, the matrix row gives s times x, which is what
        // the ramp can reproduce.
        const float s = rowSum(m, c);
        return std::pow(s * curve(i, code, defaultCurveExponent), 1.0f / exponents[c][i]) +
               offsetOf(m, c);
    });
}

std::uint8_t setLut(const float* r256, const float* g256, const float* b256) {
    const float* tables[3] = {r256, g256, b256};
    // Table values are fractions of full scale: 0.5 is stored as 32640, and values above 1.0 are
    // capped by the encoder.
    return writeRamp([&](int c, int i) { return tables[c][i]; });
}

// Callers pass either three gammas or three -1.0 values (matrix only). A triple
// with some -1.0 entries has no defined ramp: the ramp is skipped as a whole,
// so no channel is decoded with an exponent of -1, and the matrix is written.
std::uint8_t sourceCsc(const float* scales3, const float* m, const float* gamma3,
                       std::uint8_t code) {
    IntelControlScope scope;
    if (!scope.available()) {
        return 0;
    }
    const bool anyGammaMissing =
        std::any_of(gamma3, gamma3 + 3, [](float g) { return g == -1.0f; });
    if (!anyGammaMissing) {
        // The ramp's result is not consulted; the flag reports the matrix write. The offsets enter
        // only through this ramp, so skipping it leaves them out.
        scope.loadGammaRamp(buildRamp([&](int c, int i) {
            return std::pow(curve(i, code, defaultCurveExponent) * scales3[c], 1.0f / gamma3[c]) +
                   offsetOf(m, c);
        }));
    }
    float matrix[9];
    std::copy(m, m + 9, matrix);
    return scope.writeCscBlock(matrix) ? 1 : 0;
}

std::uint8_t modifyGraphic(const float* m, const float* exponents4) {
    const float source = exponents4[0];
    return writeRamp([&](int c, int i) {
        // With source and channel exponents both 2.2, a row sum of 1 and offset 0, the two powers
        // cancel and level i returns to i / 255.
        const float x = std::pow(static_cast<float>(i) / 255.0f, source);
        return std::pow(rowSum(m, c) * x, 1.0f / exponents4[1 + c]) + offsetOf(m, c);
    });
}

std::uint8_t reset() {
    IntelControlScope scope;
    if (!scope.available()) {
        return 0;
    }
    return scope.loadGammaRamp(linearRamp()) ? 1 : 0;
}

std::uint8_t resetWithExBlock() {
    IntelControlScope scope;
    if (!scope.available()) {
        return 0;
    }
    // The identity block is sent even if the ramp fails, and the flag follows the block write.
    scope.loadGammaRamp(linearRamp());
    double matrix[9];
    std::copy(identity3x3, identity3x3 + 9, matrix);
    const double offsets[3] = {0.0, 0.0, 0.0};
    return scope.writeCscExBlock(matrix, offsets) ? 1 : 0;
}

bool automaticReset() {
    IntelControlScope scope;
    if (!scope.available()) {
        return false;
    }
    scope.loadGammaRamp(linearRamp());
    // Neither write's result is consulted, because true means only that the object existed.
    scope.writeCscBlock(identity3x3);
    return true;
}

}  // namespace vexgpu::intel
