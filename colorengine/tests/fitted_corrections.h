// Corrections fitted from the record builder's default measured patches (the
// sRGB primaries of a 300 cd/m2 white), pinned as numbers. They were computed
// once in double precision, apart from the engine, from what the fit means:
// the least-squares map from measured XYZ to panel RGB over the four patches,
// the target's primaries normalised to its white (the D65 constant 0.95046,
// 0.99999, 1.08906; for DCI-P3 the DCI white), the white column aimed at the
// given chromaticity, scaled so the largest panel value is 1, and the
// least-squares map from target RGB to panel RGB. The engine works in single
// precision and agrees to within 5e-6; a change to the fit moves them by far
// more than kFitTolerance.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace vexhue::pinned {

using Correction = std::array<float, 9>;

// The daylight white of 6500 K (0.31277888, 0.32918350 in double precision).
inline constexpr float kDaylight6500X = 0.31277889f;
inline constexpr float kDaylight6500Y = 0.32918352f;

inline constexpr Correction kSrgbAtDaylight6500{0.9995875f,  -0.0000669f, -0.0001334f,
                                                0.0001447f,  0.9997270f,  0.0000669f,
                                                -0.0003520f, -0.0003761f, 0.9993951f};
inline constexpr Correction kAdobeRgbAtDaylight6500{0.9999521f,  -0.2849100f, -0.0000975f,
                                                    0.0001273f,  0.7151639f,  0.0000480f,
                                                    -0.0002450f, -0.0309788f, 0.7456531f};
inline constexpr Correction kSmpteCAtDaylight6500{0.9337736f,  0.0498078f,  0.0100809f,
                                                  0.0178043f,  0.9600032f,  0.0164031f,
                                                  -0.0019635f, -0.0047164f, 0.9996260f};
inline constexpr Correction kDciP3AtDaylight6500{1.0253602f,  -0.1840095f, 0.0253035f,
                                                 -0.0450327f, 0.9592092f,  -0.0107753f,
                                                 0.0161001f,  -0.0411001f, 0.8839857f};
inline constexpr Correction kDciP3AtDciWhite{1.0000000f,  -0.2093697f, -0.0000566f,
                                             -0.0342527f, 0.9699893f,  0.0000047f,
                                             -0.0160096f, -0.0732098f, 0.8518760f};

inline constexpr float kFitTolerance = 1e-5f;

// The first nine elements of `matrix` (a correction, or a CscMatrix with its
// offsets after them) match `expected` within kFitTolerance.
template <typename Matrix>
testing::AssertionResult matchesCorrection(const Matrix& matrix, const Correction& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const float difference = matrix[i] - expected[i];
        if (!(difference <= kFitTolerance && difference >= -kFitTolerance)) {
            return testing::AssertionFailure()
                   << "element " << i << " is " << matrix[i] << ", expected " << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace vexhue::pinned
