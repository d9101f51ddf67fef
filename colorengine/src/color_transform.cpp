#include "color_transform.h"

#include <algorithm>
#include <cmath>

namespace vexhue {
namespace {

// Chromaticities x, y, z of the red, green and blue primaries; z is a
// constant of its own, not recomputed from x and y.
struct Primaries {
    std::array<float, 3> x;
    std::array<float, 3> y;
    std::array<float, 3> z;
};

constexpr Primaries kAdobeRgb{{0.64f, 0.21f, 0.15f}, {0.33f, 0.71f, 0.06f}, {0.03f, 0.08f, 0.79f}};
constexpr Primaries kSrgb{{0.64f, 0.30f, 0.15f}, {0.33f, 0.60f, 0.06f}, {0.03f, 0.10f, 0.79f}};
constexpr Primaries kDciP3{{0.68f, 0.265f, 0.15f}, {0.32f, 0.69f, 0.06f}, {0.0f, 0.045f, 0.79f}};
constexpr Primaries kSmpteC{
    {0.63f, 0.31f, 0.155f}, {0.34f, 0.595f, 0.07f}, {0.03f, 0.095f, 0.775f}};

constexpr std::array<float, 3> kD65White{0.95046f, 0.99999f, 1.08906f};

// The primaries as the columns of a 3x3 matrix with rows x, y, z; the zero
// matrix for a code the engine does not know.
Matrix primariesMatrix(std::uint16_t mode) {
    const Primaries* p = nullptr;
    switch (mode) {
        case AdobeRGB:
            p = &kAdobeRgb;
            break;
        case sRGB:
        case Rec709:
            p = &kSrgb;
            break;
        case DciP3D65:
        case DciP3:
            p = &kDciP3;
            break;
        case SmpteC:
            p = &kSmpteC;
            break;
        default:
            return Matrix(3, 3, 0.0f);
    }
    return Matrix{
        {p->x[0], p->x[1], p->x[2]}, {p->y[0], p->y[1], p->y[2]}, {p->z[0], p->z[1], p->z[2]}};
}

// White XYZ with Y = 1 from a chromaticity: x / y and y / y in single
// precision, (1 - x - y) / y in double from the single-precision x and y.
Matrix whiteFromChromaticity(Chromaticity c) {
    const float z = static_cast<float>((1.0 - static_cast<double>(c.x) - static_cast<double>(c.y)) /
                                       static_cast<double>(c.y));
    return Matrix{{c.x / c.y}, {c.y / c.y}, {z}};
}

// The DCI white the DciP3 target is always normalised to.
Matrix dciWhite() {
    const float z = static_cast<float>(
        (1.0 - static_cast<double>(kDciWhite.x) - static_cast<double>(kDciWhite.y)) /
        static_cast<double>(kDciWhite.y));
    return Matrix{{0.8945869207382202f}, {1.0f}, {z}};
}

Matrix diagonal(const Matrix& column) {
    Matrix d(3, 3, 0.0f);
    for (std::uint32_t i = 0; i < 3; ++i) {
        d(i, i) = column(i, 0);
    }
    return d;
}

}  // namespace

Chromaticity daylightWhite(float kelvin) {
    const float t = std::clamp(kelvin, kMinDaylightKelvin, kMaxDaylightKelvin);
    const double t2 = std::pow(t, 2.0f);
    const double t3 = std::pow(t, 3.0f);
    const double td = t;
    double x;
    if (t <= 7000.0f) {
        x = ((2967800.0 / t2) - (4607000000.0 / t3)) + 99.11 / td + 0.244063;
    } else {
        x = ((1901800.0 / t2) - (2006400000.0000002 / t3)) + 247.48000000000002 / td + 0.23704;
    }
    const float xs = static_cast<float>(x);
    const double x2 = std::pow(xs, 2.0f);
    const float ys = static_cast<float>((2.87 * xs - 3.0 * x2) - 0.275);
    return {xs, ys};
}

Matrix targetRgbToXyz(std::uint16_t mode, float kelvin) {
    Matrix white = (kelvin != 6500.0f) ? whiteFromChromaticity(daylightWhite(kelvin))
                                       : Matrix{{kD65White[0]}, {kD65White[1]}, {kD65White[2]}};
    const Matrix p = primariesMatrix(mode);
    if (mode == DciP3) {
        white = dciWhite();
    }
    const Matrix s = product(inverse(p), white);
    return product(p, diagonal(s));
}

std::array<float, 9> fitModeMatrix(const std::array<float, 12>& patches, std::uint16_t mode,
                                   Chromaticity white) {
    // Measured XYZ, one column per patch: red, green, blue, white. The block
    // stores white first.
    Matrix measured(3, 4, 0.0f);
    for (std::uint32_t row = 0; row < 3; ++row) {
        measured(row, 0) = patches[3 + row];
        measured(row, 1) = patches[6 + row];
        measured(row, 2) = patches[9 + row];
        measured(row, 3) = patches[row];
    }
    // RGB of the four patches; the same unit patches serve as target RGB below.
    const Matrix patchRgb{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    const Matrix xyzToPanel = leastSquaresFit(patchRgb, measured);

    // The target's primaries and white at the panel's measured luminance.
    const Matrix target = targetRgbToXyz(mode, 6500.0f);
    const float luminance = patches[1];
    Matrix targetXyz(3, 4, 0.0f);
    for (std::uint32_t row = 0; row < 3; ++row) {
        for (std::uint32_t col = 0; col < 3; ++col) {
            targetXyz(row, col) = target(row, col) * luminance;
        }
    }
    targetXyz(0, 3) = (white.x / white.y) * luminance;
    targetXyz(1, 3) = (white.y / white.y) * luminance;
    targetXyz(2, 3) = ((1.0f - white.x - white.y) / white.y) * luminance;

    // The panel RGB that reproduces them, scaled so the largest is 1.
    const Matrix needed = product(xyzToPanel, targetXyz);
    float largest = 0.0f;
    for (std::uint32_t row = 0; row < 3; ++row) {
        for (std::uint32_t col = 0; col < 4; ++col) {
            largest = std::max(largest, needed(row, col));
        }
    }
    const Matrix normalised = scale(needed, 1.0f / largest);

    const Matrix k = leastSquaresFit(normalised, patchRgb);
    std::array<float, 9> elements{};
    for (std::uint32_t row = 0; row < 3; ++row) {
        for (std::uint32_t col = 0; col < 3; ++col) {
            elements[row * 3 + col] = k(row, col);
        }
    }
    return elements;
}

CscMatrix buildModeTransform(const CalibrationRecord& record, std::uint16_t mode) {
    const std::uint16_t calibrated = record.calibratedMode();
    std::array<float, 9> matrix;
    if (mode == calibrated || calibrated == 0 || calibrated == 0xFFFF) {
        matrix = record.storedMatrix();
    } else {
        const Chromaticity white = (mode == DciP3) ? kDciWhite : daylightWhite(6500.0f);
        matrix = fitModeMatrix(record.measuredPatches(), mode, white);
    }
    CscMatrix transform{};
    std::copy(matrix.begin(), matrix.end(), transform.begin());
    const Xyz offsets = record.channelOffsets();
    std::copy(offsets.begin(), offsets.end(), transform.begin() + 9);
    return transform;
}

}  // namespace vexhue
