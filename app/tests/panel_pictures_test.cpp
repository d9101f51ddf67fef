/*
 * Checks the data behind the panel's pictures: the measured gamut, the target gamut of a mode and
 * the correction curves. Records come from the record builder, whose defaults describe a usable
 * sRGB panel, and each refusal case changes one field or passes bytes that are no record.
 * Functions that cannot answer return an empty optional, so results are asserted before they are
 * read.
 */
#include "panel_pictures.h"

#include <gtest/gtest.h>

#include "records/record_builder.h"

namespace vexa::settings {
namespace {

constexpr double kTolerance = 0.002;

void expectNear(const Chromaticity& c, double x, double y, const char* what) {
    EXPECT_NEAR(c.x, x, kTolerance) << what;
    EXPECT_NEAR(c.y, y, kTolerance) << what;
}

TEST(PanelPictures, NativeGamutIsTheMeasuredPatches) {
    // The default record measures sRGB primaries and a D65 white.
    const auto gamut = nativeGamut(recordgen::buildRecord({}));
    ASSERT_TRUE(gamut);
    expectNear(gamut->red, 0.64, 0.33, "red");
    expectNear(gamut->green, 0.30, 0.60, "green");
    expectNear(gamut->blue, 0.15, 0.06, "blue");
    expectNear(gamut->white, 0.3127, 0.3290, "white");
}

TEST(PanelPictures, TargetGamutOfEachMode) {
    const struct {
        std::uint16_t mode;
        double redX, greenY, whiteX, whiteY;
    } cases[] = {
        {1, 0.64, 0.71, 0.3127, 0.3290},  // Adobe RGB
        {2, 0.64, 0.60, 0.3127, 0.3290},  // sRGB
        {8, 0.68, 0.69, 0.314, 0.351},    // DCI-P3 with the DCI white
    };
    // The numbers are colour-mode codes, not profile numbers: 8 is the fourth mode. Only red x,
    // green y and the white are compared.
    for (const auto& c : cases) {
        const auto gamut = targetGamut(c.mode, std::nullopt);
        ASSERT_TRUE(gamut) << c.mode;
        EXPECT_NEAR(gamut->red.x, c.redX, kTolerance) << c.mode;
        EXPECT_NEAR(gamut->green.y, c.greenY, kTolerance) << c.mode;
        expectNear(gamut->white, c.whiteX, c.whiteY, "white");
    }
    // A warmer white moves the white point, not the primaries.
    const auto warm = targetGamut(2, 5000);
    ASSERT_TRUE(warm);
    EXPECT_GT(warm->white.x, 0.33);
    EXPECT_NEAR(warm->red.x, 0.64, kTolerance);
}

TEST(PanelPictures, CurvesFollowTheVisualModeValues) {
    const auto record = recordgen::buildRecord({});
    const auto plain = correctionCurves(record, 2, std::nullopt);
    ASSERT_TRUE(plain);
    VisualParameters brighter;
    brighter.brightness = 0.9f;
    const auto bright = correctionCurves(record, 2, brighter);
    ASSERT_TRUE(bright);
    // The curves lie one after another, 256 entries each, in the order red, green, blue. For
    // green, the middle entry is 1 * 256 + 128 = 384.
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 1; i < 256; ++i) {
            // Equal neighbours are allowed, a falling step is not.
            EXPECT_GE((*plain)[channel * 256 + i], (*plain)[channel * 256 + i - 1]);
        }
        EXPECT_GT((*bright)[channel * 256 + 128], (*plain)[channel * 256 + 128]);
    }
    VisualParameters redder;
    redder.red = 1.0f;
    redder.blue = 0.0f;
    const auto tinted = correctionCurves(record, 2, redder);
    ASSERT_TRUE(tinted);
    // Entry 128 is the middle of red and 512 + 128 the middle of blue, so full red gain must lie
    // above zero blue gain.
    EXPECT_GT((*tinted)[128], (*tinted)[512 + 128]);
}

TEST(PanelPictures, NoCurvesWhereTheRecordCannotServe) {
    recordgen::RecordFields onlySrgb;
    // The field is a set of mode bits: 2 holds sRGB alone, so asking for mode 1 must give nothing.
    onlySrgb.supportedModes = 2;
    EXPECT_FALSE(correctionCurves(recordgen::buildRecord(onlySrgb), 1, std::nullopt));
    recordgen::RecordFields nvidia;
    nvidia.tableLength = 1024;
    EXPECT_FALSE(correctionCurves(recordgen::buildRecord(nvidia), 2, std::nullopt));
    EXPECT_FALSE(correctionCurves(std::vector<std::uint8_t>(50, 0), 2, std::nullopt));
    EXPECT_FALSE(nativeGamut(std::vector<std::uint8_t>(50, 0)));
}

TEST(PanelPictures, BlackHasNoChromaticity) {
    // Chromaticity divides by X + Y + Z, which is 0 for black. For 1, 1, 1 the result is 1/3 in
    // both coordinates.
    EXPECT_FALSE(chromaticityOf(0, 0, 0));
    expectNear(*chromaticityOf(1, 1, 1), 1.0 / 3, 1.0 / 3, "equal energy");
}

}  // namespace
}  // namespace vexa::settings
