/*
 * Predicts the light a panel gives for an 8-bit code value and the light the colour mode asks for,
 * so the two can be compared. A DisplayPipeline turns a code into a panel drive, either directly
 * or through the correction's tables, and PanelModel::show turns that drive into absolute XYZ.
 * TargetSpace::show gives the wanted colour for the same code, relative to a white of Y = 1.
 * testPatches needs the finished target, because the checker's codes depend on its primaries,
 * white and tone curve. The pipelines keep copies of their tables, so they can outlive the
 * correction they were built from.
 */
#include "accuracy_prediction.h"

#include <algorithm>
#include <cmath>

#include "color_transform.h"
#include "vexgpu_custom_ramp.h"

namespace vexhue {
namespace {

using Matrix3 = std::array<Rgb, 3>;

Rgb multiply(const Matrix3& m, const Rgb& v) {
    Rgb r{};
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    return r;
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    return r;
}

// Inverts by the adjugate. The determinant is not tested, so the matrix must be invertible; for a
// matrix of primaries this means that the three chromaticities do not lie on one line.
Matrix3 inverse(const Matrix3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Cofactor of (j, i) over the determinant: the adjugate's element.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // Taking rows and columns cyclically brings the cofactor's sign along. For i = 0, j =
            // 1 the rows are 2, 0 and the columns 1, 2, which gives m21*m02 - m22*m01, already
            // negated.
            r[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    }
    return r;
}

Matrix3 diagonal(const Rgb& d) {
    return {Rgb{d[0], 0, 0}, Rgb{0, d[1], 0}, Rgb{0, 0, d[2]}};
}

Rgb asRgb(const Tristimulus& t) {
    return {t.X, t.Y, t.Z};
}

Tristimulus asXyz(const Rgb& v) {
    return {v[0], v[1], v[2]};
}

// Primaries (columns of xy chromaticities) scaled so that full drive gives `white`.
RgbToXyz normalisedToWhite(const std::array<ChromaticityPoint, 3>& primaries,
                           const Tristimulus& white) {
    Matrix3 p{};
    for (int c = 0; c < 3; ++c) {
        const Tristimulus xyz = xyzFromXy(primaries[c], 1.0);
        p[0][c] = xyz.X;
        p[1][c] = xyz.Y;
        p[2][c] = xyz.Z;
    }
    // inverse(p) times the white gives the amount of each primary that together make the white.
    // Scaling the columns by these amounts makes linear RGB (1, 1, 1) land on `white`, luminance
    // included.
    return multiply(p, diagonal(multiply(inverse(p), asRgb(white))));
}

// The chromaticities of the mode's primaries, as the engine's own target
// matrix holds them.
std::array<ChromaticityPoint, 3> modePrimaries(std::uint16_t mode) {
    // Only the direction of each column counts here, because xyFromXyz divides its length out;
    // normalisedToWhite sets the lengths anew for the wanted white.
    const Matrix m = targetRgbToXyz(mode, 6500.0f);
    std::array<ChromaticityPoint, 3> primaries{};
    for (std::uint32_t c = 0; c < 3; ++c) {
        primaries[c] = xyFromXyz({m(0, c), m(1, c), m(2, c)});
    }
    return primaries;
}

double srgbDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgbEncode(double l) {
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

double level(int code) {
    return code / 255.0;
}

// Bradford adaptation from white `from` to white `to`.
Matrix3 bradford(const Tristimulus& from, const Tristimulus& to) {
    const Matrix3 b{Rgb{0.8951, 0.2664, -0.1614}, Rgb{-0.7502, 1.7135, 0.0367},
                    Rgb{0.0389, -0.0685, 1.0296}};
    const Rgb coneFrom = multiply(b, asRgb(from));
    const Rgb coneTo = multiply(b, asRgb(to));
    const Rgb gain{coneTo[0] / coneFrom[0], coneTo[1] / coneFrom[1], coneTo[2] / coneFrom[2]};
    // Read from the right: XYZ to cone responses, each cone scaled by its gain, and back to XYZ.
    // `from` therefore lands exactly on `to`. A cone response of zero for `from` would make a gain
    // infinite, so `from` must be a real white.
    return multiply(inverse(b), multiply(diagonal(gain), b));
}

struct NamedCode {
    const char* name;
    CodeValue code;
};

// The classic 24-patch colour checker in its published sRGB values.
constexpr NamedCode kCheckerPatches[] = {
    {"dark skin", {115, 82, 68}},     {"light skin", {194, 150, 130}},
    {"blue sky", {98, 122, 157}},     {"foliage", {87, 108, 67}},
    {"blue flower", {133, 128, 177}}, {"bluish green", {103, 189, 170}},
    {"orange", {214, 126, 44}},       {"purplish blue", {80, 91, 166}},
    {"moderate red", {193, 90, 99}},  {"purple", {94, 60, 108}},
    {"yellow green", {157, 188, 64}}, {"orange yellow", {224, 163, 46}},
    {"blue", {56, 61, 150}},          {"green", {70, 148, 73}},
    {"red", {175, 54, 60}},           {"yellow", {231, 199, 31}},
    {"magenta", {187, 86, 149}},      {"cyan", {8, 133, 161}},
    {"white 9.5", {243, 243, 242}},   {"neutral 8", {200, 200, 200}},
    {"neutral 6.5", {160, 160, 160}}, {"neutral 5", {122, 122, 121}},
    {"neutral 3.5", {85, 85, 85}},    {"black 2", {52, 52, 52}},
};

// The checker's sRGB values as the target encodes the same colours.
CodeValue inTargetEncoding(const CodeValue& srgb, const TargetSpace& target,
                           const RgbToXyz& srgbToXyz, const Matrix3& adaptation,
                           const Matrix3& xyzToTarget) {
    const Rgb linear{srgbDecode(level(srgb[0])), srgbDecode(level(srgb[1])),
                     srgbDecode(level(srgb[2]))};
    // Read from the right: linear sRGB to XYZ under D65, adapted to the target's white, then to
    // the target's linear RGB. sRGB white goes through as (1, 1, 1) at each end, so it becomes
    // code 255, 255, 255 in every target.
    const Rgb rgb = multiply(xyzToTarget, multiply(adaptation, multiply(srgbToXyz, linear)));
    CodeValue code{};
    for (int c = 0; c < 3; ++c) {
        // The clamp has to come before encode: a colour outside the target's gamut has a negative
        // channel, and pow of a negative base with a fractional exponent is NaN. A channel of
        // -0.03 becomes code 0 and one of 1.02 becomes 255.
        code[c] = static_cast<int>(std::lround(target.encode(std::clamp(rgb[c], 0.0, 1.0)) * 255));
    }
    return code;
}

// Linear interpolation in a table whose entry i belongs to level i / (n - 1).
template <std::size_t N>
double lookUp(const std::array<float, N>& table, double x) {
    // With 256 entries, x = 0.5 gives position 127.5, the mean of entries 127 and 128. At x = 1
    // the position is the last index, which has no upper neighbour, hence the early return below.
    const double position = std::clamp(x, 0.0, 1.0) * static_cast<double>(N - 1);
    const auto below = static_cast<std::size_t>(position);
    if (below + 1 >= N) {
        return table[N - 1];
    }
    const double t = position - static_cast<double>(below);
    return table[below] * (1 - t) + table[below + 1] * t;
}

// `params` is taken by value because intelCustomRamp wants a non-const pointer; the caller's
// parameters stay as they were. The ramp is built once and then only read for each code.
DisplayPipeline intelPipeline(const ModeCorrection& correction, EngineColorParameter params,
                              bool withParams) {
    const vexgpu::GammaRamp ramp = vexgpu::intelCustomRamp(
        correction.transform.data(), correction.gamma.data(), correction.modeWord,
        withParams ? reinterpret_cast<float*>(&params) : nullptr);
    return [ramp](const CodeValue& code) {
        Rgb drive{};
        for (int c = 0; c < 3; ++c) {
            // The ramp holds 256 entries for red, then green, then blue, so a code outside 0-255
            // would read another channel's entry or leave the table. 65280 is 255 * 256, the entry
            // for full drive: an entry of 32768 gives 128 / 255, the drive of an uncorrected code
            // 128.
            drive[c] = ramp[static_cast<std::size_t>(c * 256 + code[c])] / 65280.0;
        }
        return drive;
    };
}

DisplayPipeline nvidiaPipeline(const ModeCorrection& correction,
                               const EngineColorParameter* params) {
    const auto tables =
        vexgpu::nvidiaCustomTables(correction.transform.data(), correction.gamma.data(),
                                   correction.modeWord, reinterpret_cast<const float*>(params));
    Matrix3 m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The transform is stored row by row: entry 5 is row 1, column 2, the share of blue in
            // the green output.
            m[r][c] = correction.transform[static_cast<std::size_t>(3 * r + c)];
        }
    }
    return [tables, m](const CodeValue& code) {
        Rgb linear{};
        for (int c = 0; c < 3; ++c) {
            // One input table serves all three channels, whereas the output tables are separate
            // per channel.
            linear[c] = lookUp(tables.input, level(code[c]));
        }
        // The matrix works on linear light; what leaves it is limited to
        // what the output table covers.
        const Rgb mixed = multiply(m, linear);
        Rgb drive{};
        for (int c = 0; c < 3; ++c) {
            drive[c] = lookUp(tables.output[c], std::clamp(mixed[c], 0.0, 1.0));
        }
        return drive;
    };
}

}  // namespace

double TargetSpace::decode(double code) const {
    return gamma ? std::pow(code, *gamma) : srgbDecode(code);
}

double TargetSpace::encode(double linear) const {
    return gamma ? std::pow(linear, 1.0 / *gamma) : srgbEncode(linear);
}

Tristimulus TargetSpace::whiteXyz() const {
    return xyzFromXy(white, 1.0);
}

Tristimulus TargetSpace::show(const CodeValue& code) const {
    const Rgb linear{decode(level(code[0])), decode(level(code[1])), decode(level(code[2]))};
    return asXyz(multiply(rgbToXyz, linear));
}

// The white must be set before the matrix, which is normalised to it. Visual parameters change two
// things for DciP3: the white becomes the daylight white at `kelvin`, and the gamma becomes
// theirs.
TargetSpace targetSpace(std::uint16_t mode, float kelvin, std::optional<float> visualGamma) {
    TargetSpace target;
    target.mode = mode;
    if (mode == DciP3 && !visualGamma) {
        target.white = {kDciWhite.x, kDciWhite.y};
    } else {
        const Chromaticity w = daylightWhite(fitTemperature(kelvin));
        target.white = {w.x, w.y};
    }
    target.rgbToXyz = normalisedToWhite(modePrimaries(mode), target.whiteXyz());
    // A visual gamma goes before the mode's own curve, even for sRGB, which then gets a plain
    // power curve. Without one, sRGB passes through all branches and leaves `gamma` empty, which
    // decode and encode take as the sRGB curve.
    if (visualGamma) {
        target.gamma = *visualGamma;
    } else if (mode == DciP3) {
        target.gamma = 2.6;
    } else if (mode == Rec709) {
        target.gamma = 2.4;
    } else if (mode != sRGB) {
        target.gamma = 2.2;
    }
    return target;
}

Tristimulus PanelModel::show(const Rgb& drive) const {
    Rgb light{};
    for (int c = 0; c < 3; ++c) {
        // A negative drive counts as no light, as pow would give NaN for it. Drives above 1 are
        // not cut here.
        light[c] = std::pow(std::max(drive[c], 0.0), gamma[c]);
    }
    return asXyz(multiply(rgbToXyz, light));
}

PanelModel panelModel(const CalibrationRecord& record) {
    const auto patches = record.measuredPatches();  // white, red, green, blue
    PanelModel panel;
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) {
            // The patches lie one after another as X, Y, Z, and c + 1 skips the white one: green's
            // Y (c = 1, row = 1) is element 7. The model's white is thus the sum of the three
            // primaries and not the measured white patch.
            panel.rgbToXyz[row][c] = patches[static_cast<std::size_t>(3 * (c + 1) + row)];
        }
    }
    const Xyz gamma = record.panelGamma();
    panel.gamma = {gamma[0], gamma[1], gamma[2]};
    return panel;
}

DisplayPipeline nativePipeline() {
    return [](const CodeValue& code) {
        return Rgb{level(code[0]), level(code[1]), level(code[2])};
    };
}

// Type 1 takes the NVIDIA path and every other value the Intel path. Without parameters the Intel
// path gets a default-made struct that it does not look at, since withParams is false.
DisplayPipeline correctedPipeline(const ModeCorrection& correction,
                                  const EngineColorParameter* params) {
    if (correction.graphicsType == 1) {
        return nvidiaPipeline(correction, params);
    }
    return intelPipeline(correction, params ? *params : EngineColorParameter{}, params != nullptr);
}

std::vector<TestPatch> testPatches(const TargetSpace& target) {
    std::vector<TestPatch> patches;
    const std::array<ChromaticityPoint, 3> srgbPrimaries = modePrimaries(sRGB);
    const Tristimulus d65 = xyzFromXy({0.3127, 0.3290}, 1.0);
    const RgbToXyz srgbToXyz = normalisedToWhite(srgbPrimaries, d65);
    const Matrix3 adaptation = bradford(d65, target.whiteXyz());
    const Matrix3 xyzToTarget = inverse(target.rgbToXyz);
    for (const NamedCode& patch : kCheckerPatches) {
        patches.push_back(
            {patch.name, "checker",
             inTargetEncoding(patch.code, target, srgbToXyz, adaptation, xyzToTarget)});
    }
    for (int percent = 0; percent <= 100; percent += 10) {
        // The percentages are shares of the code value, not of light: 20 % is code 51, which the
        // target's tone curve then turns into far less than 20 % of the white's light.
        const int v = static_cast<int>(std::lround(percent * 2.55));
        patches.push_back({"grey " + std::to_string(percent) + " %", "grey", {v, v, v}});
    }
    const std::pair<const char*, CodeValue> kColours[] = {
        {"red", {1, 0, 0}},  {"green", {0, 1, 0}},   {"blue", {0, 0, 1}},
        {"cyan", {0, 1, 1}}, {"magenta", {1, 0, 1}}, {"yellow", {1, 1, 0}}};
    for (const int percent : {100, 50}) {
        // 50 % is code 128, a drive of about 0.502. The unit triples above are multiplied by this
        // value, so cyan at 50 % is 0, 128, 128.
        const int v = percent == 100 ? 255 : 128;
        for (std::size_t i = 0; i < std::size(kColours); ++i) {
            const auto& [name, unit] = kColours[i];
            patches.push_back({std::string(name) + " " + std::to_string(percent) + " %",
                               i < 3 ? "primary" : "secondary",
                               {unit[0] * v, unit[1] * v, unit[2] * v}});
        }
    }
    return patches;
}

}  // namespace vexhue
