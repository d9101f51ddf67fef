/*
 * Pins down modeCurve, which turns a step, the last step, a mode code and a gamma into a decoded
 * level. A table of codes runs through both variants, and separate tests cover the two sRGB
 * segments and the mode values whose high bits replace the code by the given gamma. Comparisons
 * are exact, so the expected values repeat the float and double steps of the calculation, not just
 * its formula.
 */
#include "mode_curve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vexgpu::CurveVariant;
using vexgpu::modeCurve;

struct CodeCase {
    // Codes without a curve of their own, here 0, 3 and 64, are expected to be linear in both
    // variants.
    std::uint32_t code;
    float intelExponent;  // 1.0 means linear
    float nvidiaExponent;
};

class ModeCurveCodes : public ::testing::TestWithParam<CodeCase> {};

// Each code decodes with its own exponent; the Intel variant leaves 16 and 32
// linear where the NVIDIA variant uses 2.4 and 2.2.
TEST_P(ModeCurveCodes, DecodeWithTheExponentOfTheCode) {
    const CodeCase c = GetParam();
    for (int i : {0, 1, 64, 128, 200, 255}) {
        const float x = static_cast<float>(i) / 255.0f;
        // No case has 9.0 as its exponent, so a code that wrongly used the gamma argument would
        // show at the steps between the two ends.
        EXPECT_EQ(modeCurve(i, 255, c.code, 9.0f, CurveVariant::intel),
                  std::pow(x, c.intelExponent))
            << "code " << c.code << " step " << i;
    }
    for (int i : {0, 1, 300, 512, 1023}) {
        const float x = static_cast<float>(i) / 1023.0f;
        EXPECT_EQ(modeCurve(i, 1023, c.code, 9.0f, CurveVariant::nvidia),
                  std::pow(x, c.nvidiaExponent))
            << "code " << c.code << " step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ModeCurveCodes,
                         ::testing::Values(CodeCase{1, 2.2f, 2.2f}, CodeCase{4, 2.2f, 2.2f},
                                           CodeCase{8, 2.6f, 2.6f}, CodeCase{16, 1.0f, 2.4f},
                                           CodeCase{32, 1.0f, 2.2f}, CodeCase{0, 1.0f, 1.0f},
                                           CodeCase{3, 1.0f, 1.0f}, CodeCase{64, 1.0f, 1.0f}));

TEST(ModeCurve, SrgbSwitchesSegmentsBetweenSteps10And11) {
    // 10/255 = 0.03921... is at most 0.03928: the linear segment.
    const float x10 = 10.0f / 255.0f;
    EXPECT_EQ(modeCurve(10, 255, 2, 2.2f, CurveVariant::intel), x10 / 12.92f);
    // 11/255 = 0.04313...: the power segment, quotient narrowed before the power.
    const float x11 = 11.0f / 255.0f;
    const float base = static_cast<float>((static_cast<double>(x11) + 0.055) / 1.0549999475479126);
    EXPECT_EQ(modeCurve(11, 255, 2, 2.2f, CurveVariant::intel), std::pow(base, 2.4f));
    EXPECT_NE(modeCurve(11, 255, 2, 2.2f, CurveVariant::intel), x11 / 12.92f);
    EXPECT_EQ(modeCurve(255, 255, 2, 2.2f, CurveVariant::nvidia), 1.0f);
    EXPECT_EQ(modeCurve(0, 1023, 2, 2.2f, CurveVariant::nvidia), 0.0f);
}

TEST(ModeCurve, HighBitsAskForThePlainExponent) {
    // The low bits hold codes 2, 16 and 1, which alone would give sRGB, linear and 2.2 here. The
    // exponent 1.7 matches none of them.
    for (std::uint32_t mode : {0x00010002u, 0x80000010u, 0x00FF0001u}) {
        for (int i : {5, 11, 128, 254}) {
            const float x = static_cast<float>(i) / 255.0f;
            EXPECT_EQ(modeCurve(i, 255, mode, 1.7f, CurveVariant::intel), std::pow(x, 1.7f))
                << std::hex << mode << " step " << std::dec << i;
        }
    }
}

}  // namespace
