/*
 * Checks the two functions behind a gamma ramp: encodeRampValue, which turns a fraction of full
 * scale into a 16-bit ramp entry, and linearRamp. Chosen values pin the limits and the odd inputs,
 * a sweep over half steps pins the rounding, and the last test pins the channel layout. Full scale
 * is 65280, which is 255 * 256, so the encoder's top value and the last entry of the linear ramp
 * agree.
 */
#include "gamma_ramp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using vexgpu::encodeRampValue;

struct EncodeCase {
    float value;
    std::uint16_t expected;
};

class RampEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(RampEncoding, EncodesOfFullScale) {
    EXPECT_EQ(encodeRampValue(GetParam().value), GetParam().expected) << GetParam().value;
}

// Values above 1 and positive infinity stop at 65280; negative values, negative infinity and NaN
// give 0.
INSTANTIATE_TEST_SUITE_P(
    Values, RampEncoding,
    ::testing::Values(EncodeCase{0.0f, 0}, EncodeCase{1.0f, 65280}, EncodeCase{1.5f, 65280},
                      EncodeCase{-0.2f, 0}, EncodeCase{-0.0f, 0},
                      EncodeCase{0.3f, 19584},  // 19584.0007...
                      // 0.5 / 65280 of full scale rounds half away from zero
                      EncodeCase{2.5f / 65280.0f, 3}, EncodeCase{100.4f / 65280.0f, 100},
                      EncodeCase{std::numeric_limits<float>::infinity(), 65280},
                      EncodeCase{-std::numeric_limits<float>::infinity(), 0},
                      EncodeCase{std::numeric_limits<float>::quiet_NaN(), 0}));

// Every half step of full scale and the floats on either side of it: the
// encoding rounds exactly as std::round does.
TEST(RampEncodingRounding, MatchesStdRoundAroundEveryHalfStep) {
    for (int halfSteps = 0; halfSteps <= 2 * 65280; ++halfSteps) {
        const float scaled = static_cast<float>(halfSteps) / 2.0f;
        float below = scaled;
        float above = scaled;
        for (int ulp = 0; ulp < 3; ++ulp) {
            for (const float x : {below, above}) {
                const float v = x / 65280.0f;
                // The division may round, so the expectation starts again from v rather than from
                // x, and is limited because the last steps pass 65280.
                const float expectedScaled = std::min(v * 65280.0f, 65280.0f);
                ASSERT_EQ(vexgpu::encodeRampValue(v),
                          static_cast<std::uint16_t>(std::round(expectedScaled)))
                    << "v = " << v;
            }
            // At 0 this stays at 0, so no negative input arises.
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 70000.0f);
        }
    }
}

TEST(LinearRamp, IsLevelTimes256InEveryChannel) {
    const vexgpu::GammaRamp ramp = vexgpu::linearRamp();
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(ramp[c * 256 + i], i * 256) << "channel " << c << " level " << i;
        }
    }
}

}  // namespace
