/*
 * Builds 16-bit channel tables from curves, reads them back as curves, and checks whether a colour
 * request fits an output. Resampling joins the two directions: the old ramp is read as a curve
 * over 0 to 1 and sampled again at the new size. The functions keep no state.
 */
#include "color_tables.h"

#include <cmath>

namespace vexa::displays {

namespace {

const std::vector<std::uint16_t>& channelOf(const GammaRamp& ramp, int channel) {
    return channel == 0 ? ramp.red : channel == 1 ? ramp.green : ramp.blue;
}

std::vector<std::uint16_t>& channelOf(GammaRamp& ramp, int channel) {
    return channel == 0 ? ramp.red : channel == 1 ? ramp.green : ramp.blue;
}

bool channelsAgree(const GammaRamp& ramp) {
    return ramp.green.size() == ramp.red.size() && ramp.blue.size() == ramp.red.size();
}

}  // namespace

bool isUsableTableSize(std::size_t entries) {
    return entries >= 2 && entries <= maxTableSize;
}

std::uint16_t tableEntry(double unit) {
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here and never reaches the rounding.
    if (!(unit > 0.0)) {
        return 0;
    }
    if (unit >= 1.0) {
        return 65535;
    }
    // Rounds to the nearest entry: 0.5 gives 32767.5 and so 32768.
    return static_cast<std::uint16_t>(std::lround(unit * 65535.0));
}

GammaRamp rampFromCurve(std::size_t entries, const std::function<double(int, double)>& curve) {
    GammaRamp ramp;
    for (int channel = 0; channel < 3; ++channel) {
        auto& table = channelOf(ramp, channel);
        table.resize(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            // A single entry would divide by zero, so it is sampled at 0.
            const double x = entries > 1 ? static_cast<double>(i) / double(entries - 1) : 0.0;
            table[i] = tableEntry(curve(channel, x));
        }
    }
    return ramp;
}

GammaRamp linearRamp(std::size_t entries) {
    return rampFromCurve(entries, [](int, double x) { return x; });
}

double unitOf(std::uint16_t entry) {
    return entry / 65535.0;
}

double channelAt(const GammaRamp& ramp, int channel, double x) {
    const auto& table = channelOf(ramp, channel);
    if (table.empty()) {
        return 0.0;
    }
    if (table.size() == 1 || !(x > 0.0)) {
        return unitOf(table.front());
    }
    if (x >= 1.0) {
        return unitOf(table.back());
    }
    // With 256 entries, x = 0.5 gives position 127.5, so entries 127 and 128 count half each.
    // Since x is below 1 here, below + 1 stays inside the table.
    const double position = x * double(table.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const double weight = position - double(below);
    return unitOf(table[below]) * (1.0 - weight) + unitOf(table[below + 1]) * weight;
}

GammaRamp resampleRamp(const GammaRamp& ramp, std::size_t entries) {
    // An equal size returns the ramp untouched, without a trip through floating point.
    if (ramp.size() == entries) {
        return ramp;
    }
    return rampFromCurve(entries,
                         [&](int channel, double x) { return channelAt(ramp, channel, x); });
}

bool isIdentity(const ColorMatrix& matrix) {
    return matrix == ColorMatrix{};
}

std::optional<std::string> mismatchOf(const ColorLoad& request, const Capabilities& output) {
    // Each part of a request is optional, and a part that is absent is not checked. The loaders
    // index all three channels by one size, so channels of unequal length must be refused here.
    if (request.gamma &&
        (!channelsAgree(*request.gamma) || request.gamma->size() != output.gammaSize)) {
        return "the gamma table does not have the output's " + std::to_string(output.gammaSize) +
               " entries";
    }
    // An empty de-gamma table passes even on an output without that stage, as it asks for no
    // table.
    if (request.degamma && !request.degamma->red.empty()) {
        if (output.degammaSize == 0) {
            return std::string("the output has no de-gamma stage");
        }
        if (!channelsAgree(*request.degamma) || request.degamma->size() != output.degammaSize) {
            return "the de-gamma table does not have the output's " +
                   std::to_string(output.degammaSize) + " entries";
        }
    }
    if (request.matrix) {
        const auto& offsets = request.matrix->offsets;
        if (!output.matrixOffsets &&
            (offsets[0] != 0.0 || offsets[1] != 0.0 || offsets[2] != 0.0)) {
            return std::string("the output's colour matrix takes no offsets");
        }
        // The identity changes nothing, so an output without a matrix stage can accept it.
        if (!output.matrix && !isIdentity(*request.matrix)) {
            return std::string("the output has no colour matrix");
        }
        // Infinities are refused along with NaN, before a backend converts the coefficients to its
        // own number format.
        for (const double c : request.matrix->coefficients) {
            if (!std::isfinite(c)) {
                return std::string("the colour matrix holds a value that is not a number");
            }
        }
    }
    return std::nullopt;
}

}  // namespace vexa::displays
