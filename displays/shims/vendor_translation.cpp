/*
 * Turns vendor blocks into a ColorLoad sized for one output. Ramps and tables are sampled as
 * curves over 0 to 1, so the source's entry count need not match the output's. Intel matrices are
 * read on their own, by byte offset. NVAPI blocks go through stage by stage or folded into the
 * gamma table, depending on the output's Capabilities.
 */
#include "vendor_translation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color_tables.h"

namespace vexa::displays {

namespace {

// An entry of 65280, level 255 in the top byte, becomes exactly 1.0; dividing by 65535 would leave
// white at about 0.996.
constexpr double intelFullScale = 65280.0;

// A table of 1024 interleaved (red, green, blue) floats read as a curve.
double nvTableAt(const float* table, int channel, double x) {
    constexpr int last = vexa::nvapi::colorTableEntries - 1;
    // Written as a negation so that NaN also takes the first entry and never reaches the cast to
    // int.
    if (!(x > 0.0)) {
        return table[channel];
    }
    if (x >= 1.0) {
        return table[last * 3 + channel];
    }
    // With 1024 entries, x = 0.5 gives position 511.5, so entries 511 and 512 count half each. As
    // x is below 1 here, below + 1 is at most 1023.
    const double position = x * last;
    const int below = static_cast<int>(position);
    const double weight = position - below;
    return table[below * 3 + channel] * (1.0 - weight) + table[(below + 1) * 3 + channel] * weight;
}

ColorMatrix matrixOf(const NvColorBlock& block) {
    ColorMatrix matrix;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            matrix.coefficients[r * 3 + c] = block.matrix[r][c];
        }
    }
    return matrix;
}

template <typename Number>
Number readAt(const std::uint8_t* bytes, std::size_t offset) {
    Number value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

}  // namespace

ColorLoad loadFromIntelRamp(const std::uint16_t* ramp768, const Capabilities& output) {
    const GammaRamp at256 = rampFromCurve(256, [&](int channel, double x) {
        // Rounding recovers the whole level; truncation could fall one short when x * 255 lands
        // just under it.
        const auto level = static_cast<int>(std::lround(x * 255.0));
        return ramp768[channel * 256 + level] / intelFullScale;
    });
    ColorLoad request;
    request.gamma = resampleRamp(at256, output.gammaSize);
    if (output.degammaSize != 0) {
        request.degamma = GammaRamp{};
    }
    return request;
}

std::optional<ColorMatrix> matrixFromIntelBlock(const std::uint8_t* block, std::uint32_t size) {
    ColorMatrix matrix;
    if (size == 92) {
        for (int i = 0; i < 9; ++i) {
            matrix.coefficients[i] = readAt<float>(block, 8 + 4 * i);
        }
        return matrix;
    }
    if (size == 160) {
        for (int i = 0; i < 3; ++i) {
            matrix.offsets[i] = readAt<double>(block, 64 + 8 * i);
        }
        for (int i = 0; i < 9; ++i) {
            matrix.coefficients[i] = readAt<double>(block, 88 + 8 * i);
        }
        return matrix;
    }
    return std::nullopt;
}

ColorLoad loadFromNvBlock(const NvColorBlock& block, const Capabilities& output) {
    const float* input = block.inputTable;
    const float* outputTable = block.outputTable;
    const ColorMatrix matrix = matrixOf(block);
    ColorLoad request;
    if (output.matrix && output.degammaSize != 0) {
        request.degamma = rampFromCurve(output.degammaSize, [&](int channel, double x) {
            return nvTableAt(input, channel, x);
        });
        request.matrix = matrix;
        request.gamma = rampFromCurve(output.gammaSize, [&](int channel, double x) {
            return nvTableAt(outputTable, channel, x);
        });
        return request;
    }
    // All three inputs take the same x. If each input table gives 0.5 and the row is 0.7, 0.1,
    // 0.0, mixed is 0.4 and the output table is read there.
    request.gamma = rampFromCurve(output.gammaSize, [&](int channel, double x) {
        double mixed = 0.0;
        for (int j = 0; j < 3; ++j) {
            mixed += matrix.coefficients[channel * 3 + j] * nvTableAt(input, j, x);
        }
        return nvTableAt(outputTable, channel, std::clamp(mixed, 0.0, 1.0));
    });
    if (output.matrix) {
        request.matrix = ColorMatrix{};
    }
    if (output.degammaSize != 0) {
        request.degamma = GammaRamp{};
    }
    return request;
}

}  // namespace vexa::displays
