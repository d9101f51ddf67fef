/*
 * Checks the colour-mode table and the visual-mode parameters, from their ranges through clamping
 * to the two forms they are sent in. The tables of expected values are written out here instead of
 * being taken from the code under test, so a changed range, order or factor shows up as a failure.
 * The record and the engine values both depend on the field order of VisualParameters.
 */
#include "visual_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vexa::settings {
namespace {

TEST(ColorModes, ProfilesOneToSixApplyTheSixModes) {
    const struct {
        std::uint32_t profile;
        std::uint16_t code;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 32}};
    // Profile n goes with the code 1 << (n - 1), so profile 4 has code 8. The lookup is checked in
    // both directions.
    for (const auto& c : cases) {
        ASSERT_TRUE(modeOfProfile(c.profile)) << c.profile;
        EXPECT_EQ(modeOfProfile(c.profile)->code, c.code) << c.profile;
        EXPECT_EQ(modeOfCode(c.code)->profile, c.profile) << c.code;
    }
    // A profile number that carries the visual-mode flag is not looked up by its low bits: 0x8002
    // finds nothing, although 2 is sRGB.
    for (const std::uint32_t none : {0u, 7u, 0x8002u}) {
        EXPECT_FALSE(modeOfProfile(none)) << none;
    }
    EXPECT_FALSE(modeOfCode(3));  // two bits: no mode
}

TEST(VisualParameters, RangesAndNeutralValues) {
    const struct {
        Parameter parameter;
        double minimum, maximum, neutral;
    } cases[] = {
        {Parameter::Brightness, 0, 1, 0.5},
        {Parameter::Contrast, 0, 1, 0.5},
        {Parameter::Gamma, 1, 3, 2.2},
        {Parameter::Red, 0, 1, 0.5},
        {Parameter::Green, 0, 1, 0.5},
        {Parameter::Blue, 0, 1, 0.5},
        {Parameter::Temperature, 4000, 25000, 6500},
    };
    const VisualParameters neutral;
    for (const auto& c : cases) {
        const ParameterRange& range = rangeOf(c.parameter);
        EXPECT_EQ(range.parameter, c.parameter);
        EXPECT_DOUBLE_EQ(range.minimum, c.minimum) << range.label;
        EXPECT_DOUBLE_EQ(range.maximum, c.maximum) << range.label;
        EXPECT_DOUBLE_EQ(range.neutral, c.neutral) << range.label;
        // The fields are floats, and 2.2f widened to double is not exactly 2.2, hence the
        // tolerance.
        EXPECT_NEAR(neutral.get(c.parameter), c.neutral, 1e-6) << range.label;
    }
}

TEST(VisualParameters, SetKeepsValuesInTheirRange) {
    const struct {
        Parameter parameter;
        double given;
        double kept;
    } cases[] = {
        {Parameter::Brightness, 1.7, 1.0},
        {Parameter::Contrast, -0.2, 0.0},
        {Parameter::Gamma, 0.5, 1.0},
        {Parameter::Gamma, 3.5, 3.0},
        {Parameter::Blue, NAN, 0.5},
        {Parameter::Temperature, 30000, 25000},
        {Parameter::Temperature, 6549.6, 6550},
        {Parameter::Temperature, 100, 4000},
    };
    // Each case starts from neutral values. For NAN the expected 0.5 is therefore both the neutral
    // value and the one held before; what matters is that NAN is not stored.
    for (const auto& c : cases) {
        VisualParameters values;
        values.set(c.parameter, c.given);
        EXPECT_NEAR(values.get(c.parameter), c.kept, 1e-6) << rangeOf(c.parameter).label;
    }
}

TEST(VisualParameters, RecordIsSixFloatsThenTheTemperature) {
    VisualParameters values;
    values.brightness = 0.25f;
    values.temperature = 5000;
    const auto bytes = encodeRecord(values);
    ASSERT_EQ(bytes.size(), 28u);
    float first = 0;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, 0.25f);
    float gamma = 0;
    // Gamma is the third float, so it starts at byte 2 * 4 = 8.
    std::memcpy(&gamma, bytes.data() + 8, 4);
    EXPECT_EQ(gamma, 2.2f);
    // Put together from the lowest byte up: 5000 is 0x1388, stored as 0x88, 0x13, 0, 0.
    EXPECT_EQ(bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24, 5000);
}

TEST(VisualParameters, EngineConversion) {
    const struct {
        float input;
        float brightness;
        float gain;
    } cases[] = {{0.0f, -0.25f, 0.75f}, {0.5f, 0.0f, 1.0f}, {1.0f, 0.25f, 1.25f}};
    // The inputs and factors are exact in binary, which allows exact comparison: 1.0 gives 1.0 *
    // 0.5 - 0.25 = 0.25 for brightness and 1.0 * 0.5 + 0.75 = 1.25 for a gain.
    for (const auto& c : cases) {
        VisualParameters v{c.input, c.input, 1.8f, c.input, c.input, c.input, 5000};
        const auto engine = engineParameters(v);
        EXPECT_EQ(engine[0], c.brightness) << c.input;
        // Contrast is field 1 and the red, green and blue gains are 3 to 5; gamma sits between
        // them at 2 and passes unchanged.
        for (const int gain : {1, 3, 4, 5}) {
            EXPECT_EQ(engine[gain], c.gain) << c.input << " field " << gain;
        }
        EXPECT_EQ(engine[2], 1.8f);
        EXPECT_EQ(engine[6], 5000.0f);
    }
}

TEST(VisualParameters, NeutralOnlyWhenEveryValueIs) {
    VisualParameters values;
    EXPECT_TRUE(values.neutral());
    values.set(Parameter::Temperature, 6600);
    EXPECT_FALSE(values.neutral());
}

}  // namespace
}  // namespace vexa::settings
