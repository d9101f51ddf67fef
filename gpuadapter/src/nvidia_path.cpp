#include "nvidia_path.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "color_inputs.h"
#include "mode_curve.h"
#include "module_state.h"
#include "nvapi/nvapi_loader.h"
#include "vexgpu_custom_ramp.h"

namespace vexgpu::nvidia {

namespace {

using vexa::nvapi::colorTableEntries;

constexpr float defaultCurveExponent = 2.2f;
constexpr float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

float level(int i) {
    return static_cast<float>(i) / static_cast<float>(nvidiaCurveSteps);
}

// Fills an NvColorBlock from the 3x3 part of m and the two tables,
// input(i) for every channel of entry i and output(c, i), and makes the
// colour call. No value when the data block cannot be allocated: then NVAPI
// is not called.
template <typename InputOf, typename OutputOf>
std::optional<NvStatus> sendColorBlock(std::uint32_t displayId, const float* m, InputOf input,
                                       OutputOf output) {
    constexpr std::size_t floats = vexa::nvapi::colorDataBytes / sizeof(float);
    const std::unique_ptr<float[]> data(new (std::nothrow) float[floats]());
    if (!data) {
        return std::nullopt;
    }
    float* in = data.get();
    float* out = data.get() + colorTableEntries * 3;
    for (int i = 0; i < colorTableEntries; ++i) {
        const float v = input(i);
        for (int c = 0; c < 3; ++c) {
            in[3 * i + c] = v;
            out[3 * i + c] = output(c, i);
        }
    }
    NvColorBlock block{};
    block.version = vexa::nvapi::colorBlockVersion;
    block.word4 = 2;
    block.word8 = 2;
    block.flags = 1;
    for (int r = 0; r < 3; ++r) {
        std::copy(m + 3 * r, m + 3 * r + 3, block.matrix[r]);  // column 3 stays 0.0
    }
    block.inputTable = in;
    block.outputTable = out;
    block.data = data.get();
    block.dataBytes = vexa::nvapi::colorDataBytes;
    return vexa::nvapi::colorControl(displayId, &block);
}

std::uint8_t flagOf(std::optional<NvStatus> status) {
    return status == vexa::nvapi::ok ? 1 : 0;
}

// The SetCustom family: the colour call with nvDisplayId; when NVAPI answers
// that it is not initialised, one initialisation and one more call with the
// block built again and the panel's display identifier.
std::uint8_t setCustomFamily(const float* m, const float* g, std::uint32_t mode,
                             const float* record7) {
    const NvidiaColorTables tables = nvidiaCustomTables(m, g, mode, record7);
    const auto send = [&] {
        return sendColorBlock(
            nvDisplayId, m, [&](int i) { return tables.input[i]; },
            [&](int c, int i) { return tables.output[c][i]; });
    };
    const std::optional<NvStatus> status = send();
    if (status != vexa::nvapi::apiNotInitialized) {
        return flagOf(status);
    }
    if (initialize() != vexa::nvapi::ok) {
        return 0;
    }
    nvDisplayId = nvidiaInternalDisplayId;
    return flagOf(send());
}

// ResetNvColor: identity matrix, both tables linear, the panel's display
// identifier. No value when the data block cannot be allocated.
std::optional<NvStatus> resetNvColor() {
    return sendColorBlock(
        nvidiaInternalDisplayId, identity, [](int i) { return level(i); },
        [](int, int i) { return level(i); });
}

}  // namespace

std::int32_t initialize() {
    return vexa::nvapi::initialize();
}

std::uint8_t setCustom(const float* m, const float* gamma3, std::uint32_t modeWord,
                       const float* record7) {
    return setCustomFamily(m, gamma3, modeWord, record7);
}

std::uint8_t setGraphic(const float* m, float gR, float gG, float gB, std::uint8_t code) {
    const float gamma3[3] = {gR, gG, gB};
    return setCustomFamily(m, gamma3, code, nullptr);
}

// Output values are raised to 0 but not limited above.
std::uint8_t modifyGraphic(const float* m, const float* exponents4) {
    const float source = exponents4[0];
    return flagOf(sendColorBlock(
        nvDisplayId, m, [&](int i) { return std::pow(level(i), source); },
        [&](int c, int i) {
            const float v = std::pow(level(i), 1.0f / exponents4[1 + c]) + offsetOf(m, c);
            return v < 0.0f ? 0.0f : v;
        }));
}

std::uint8_t setMeasuredCorrection(const float* m, const float* const (&inverse)[3],
                                   std::uint8_t code) {
    return flagOf(sendColorBlock(
        nvDisplayId, m,
        [&](int i) {
            return modeCurve(i, nvidiaCurveSteps, code, defaultCurveExponent, CurveVariant::nvidia);
        },
        [&](int c, int i) { return inverse[c][i]; }));
}

// Reports success once NVAPI is initialised, whatever the colour call answers.
std::uint8_t reset() {
    if (initialize() != vexa::nvapi::ok) {
        return 0;
    }
    return resetNvColor() ? 1 : 0;
}

std::uint8_t automaticReset() {
    if (initialize() != vexa::nvapi::ok) {
        return 0;
    }
    return flagOf(resetNvColor());
}

}  // namespace vexgpu::nvidia
