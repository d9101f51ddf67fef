/*
 * Checks the colour arithmetic from a target white up to the finished correction. daylightWhite
 * turns a temperature into a chromaticity, targetRgbToXyz builds a colour space's matrix for a
 * white, fitModeMatrix fits measured patches to such a target, and buildModeTransform chooses
 * between that fit and the matrix stored in the record. Patches are twelve floats, the XYZ of
 * white, red, green and blue. A transform is twelve floats too, nine of matrix and then three
 * channel offsets.
 */
#include "color_transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitted_corrections.h"
#include "records/record_builder.h"

namespace vexhue {
namespace {

using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;

constexpr Chromaticity kDaylight6500{pinned::kDaylight6500X, pinned::kDaylight6500Y};

// ASSERT_EQ leaves only this helper, not the calling test, but that is enough to keep the loops
// from indexing a matrix of another size.
void expectMatrixNear(const Matrix& m, const std::array<std::array<float, 3>, 3>& expected,
                      float tolerance) {
    ASSERT_EQ(m.rows(), 3u);
    ASSERT_EQ(m.cols(), 3u);
    std::vector<float> actual, wanted;
    for (std::uint32_t i = 0; i < 3; ++i) {
        for (std::uint32_t j = 0; j < 3; ++j) {
            actual.push_back(m(i, j));
            wanted.push_back(expected[i][j]);
        }
    }
    EXPECT_THAT(actual, testing::Pointwise(testing::FloatNear(tolerance), wanted));
}

TEST(DaylightWhiteTest, LocusExamples) {
    struct Case {
        float kelvin;
        float x, y;
    };
    // Single-precision results, so equal to the last bit.
    for (const Case c :
         {Case{6500, 0.31277889f, 0.32918352f}, Case{6300, 0.31614470f, 0.33249289f},
          Case{4000, 0.38234362f, 0.38376623f}, Case{25000, 0.24985367f, 0.25479946f}}) {
        SCOPED_TRACE(c.kelvin);
        const Chromaticity w = daylightWhite(c.kelvin);
        // The y values follow from x as -3*x*x + 2.87*x - 0.275. At 6500 K, x = 0.31278 gives
        // -0.29349 + 0.89768 - 0.275 = 0.32919, within rounding of the value above.
        EXPECT_EQ(w.x, c.x);
        EXPECT_EQ(w.y, c.y);
    }
}

TEST(DaylightWhiteTest, BranchesMeetAt7000AndOutOfRangeIsClamped) {
    const Chromaticity at7000 = daylightWhite(7000);
    const Chromaticity above = daylightWhite(7000.5f);
    EXPECT_NEAR(at7000.x, above.x, 1e-4f) << "the two branches of the locus meet at 7000 K";

    for (const auto& [outside, edge] : {std::pair{1000.0f, 4000.0f}, std::pair{3999.0f, 4000.0f},
                                        std::pair{40000.0f, 25000.0f}}) {
        SCOPED_TRACE(outside);
        // A clamped temperature runs through the same calculation as the edge itself, so the
        // results must be equal and not just close.
        EXPECT_EQ(daylightWhite(outside).x, daylightWhite(edge).x);
        EXPECT_EQ(daylightWhite(outside).y, daylightWhite(edge).y);
    }
}

TEST(TargetRgbToXyzTest, KnownColourSpaces) {
    struct Case {
        std::uint16_t mode;
        std::array<std::array<float, 3>, 3> expected;
    };
    // Columns are the XYZ of red, green and blue; rows are X, Y and Z. The figures have four
    // decimals, hence the tolerance of 1.5e-4 below.
    const Case cases[] = {
        {sRGB,
         {{{0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}}}},
        {Rec709,
         {{{0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}}}},
        {AdobeRGB,
         {{{0.5767f, 0.1856f, 0.1882f}, {0.2973f, 0.6273f, 0.0753f}, {0.0270f, 0.0707f, 0.9913f}}}},
        {DciP3,
         {{{0.4452f, 0.2771f, 0.1723f}, {0.2095f, 0.7216f, 0.0689f}, {0.0f, 0.0471f, 0.9074f}}}},
        {SmpteC,
         {{{0.3935f, 0.3652f, 0.1917f}, {0.2124f, 0.7010f, 0.0866f}, {0.0187f, 0.1119f, 0.9584f}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        expectMatrixNear(targetRgbToXyz(c.mode, 6500), c.expected, 1.5e-4f);
    }
    const Matrix srgb = targetRgbToXyz(sRGB, 6500);
    // The tolerance is ten times finer than the gap between 0.99999 and 1, so a white with Y = 1
    // would fail here.
    EXPECT_NEAR(srgb(1, 0) + srgb(1, 1) + srgb(1, 2), 0.99999f, 1e-6f) << "D65 Y is 0.99999";
    EXPECT_EQ(targetRgbToXyz(sRGB, 6500), targetRgbToXyz(Rec709, 6500));
}

// Single and double precision exactly where the computation uses them.
TEST(TargetRgbToXyzTest, DciTargetToTheLastBit) {
    const Matrix m = targetRgbToXyz(DciP3, 6500);
    const float expected[3][3] = {{0.44516993f, 0.27713439f, 0.17228264f},
                                  {0.20949173f, 0.72159523f, 0.06891305f},
                                  {0.0f, 0.04706056f, 0.90735519f}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        for (std::uint32_t j = 0; j < 3; ++j) {
            // Floats between 0.5 and 1 lie about 6e-8 apart, so the largest elements may be off by
            // a single step.
            EXPECT_NEAR(m(i, j), expected[i][j], 6e-8f) << i << "," << j;
        }
    }
}

TEST(TargetRgbToXyzTest, WhiteTheRowsAddUpTo) {
    // Each row sums to the white the target is normalised to.
    auto rowSums = [](const Matrix& m) {
        return std::array<float, 3>{m(0, 0) + m(0, 1) + m(0, 2), m(1, 0) + m(1, 1) + m(1, 2),
                                    m(2, 0) + m(2, 1) + m(2, 2)};
    };
    const auto dci = rowSums(targetRgbToXyz(DciP3, 5000));
    // A row sum is the matrix applied to RGB (1, 1, 1). From the DCI white x = 0.314, y = 0.351
    // come X/Y = 0.314 / 0.351 = 0.89459 and Z/Y = 0.335 / 0.351 = 0.95442. The 5000 K passed in
    // has no part in it.
    EXPECT_NEAR(dci[0], 0.8945869f, 2e-6f) << "DCI white whatever the temperature";
    EXPECT_NEAR(dci[1], 1.0f, 2e-6f);
    EXPECT_NEAR(dci[2], 0.95441586f, 2e-6f);

    // The daylight white of 9300 K is (0.28314501, 0.29711289): X/Y and Z/Y
    // below, in double precision.
    const auto cool = rowSums(targetRgbToXyz(sRGB, 9300));
    EXPECT_NEAR(cool[0], 0.9529880f, 2e-6f);
    EXPECT_NEAR(cool[1], 1.0f, 2e-6f) << "a daylight white has Y = 1, unlike the D65 constant";
    EXPECT_NEAR(cool[2], 1.4127361f, 2e-6f);
}

TEST(TargetRgbToXyzTest, UnknownModeCannotBeInverted) {
    // 0 has no bit set, 3 has two, and 64 and 0x8000 are single bits without a colour space. They
    // get no error of their own: the failure surfaces in the inversion, whose message is compared
    // including its two spaces.
    for (const std::uint16_t mode : {0, 64, 3, 0x8000}) {
        SCOPED_TRACE(mode);
        try {
            targetRgbToXyz(mode, 6500);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't invert matrix  (determinant=0)");
        }
    }
}

// Patches that measure exactly the target's primaries at luminance L, with a
// white aimed at the sum of those primaries, need no correction.
TEST(FitModeMatrixTest, IdentityWhenThePanelMeasuresTheTarget) {
    const float luminance = 250.0f;
    for (const std::uint16_t mode : {sRGB, AdobeRGB, SmpteC, DciP3D65}) {
        SCOPED_TRACE(mode);
        const Matrix m = targetRgbToXyz(mode, 6500);
        std::array<float, 12> patches{};
        for (std::uint32_t row = 0; row < 3; ++row) {
            for (std::uint32_t col = 0; col < 3; ++col) {
                // Column col of the matrix becomes patch col + 1: green's Z, with col 1 and row 2,
                // lands at 3 + 3 + 2 = 8. The white patch is collected as the sum of the three
                // primaries.
                patches[3 + 3 * col + row] = m(row, col) * luminance;
                patches[row] += m(row, col) * luminance;
            }
        }
        const float sum = patches[0] + patches[1] + patches[2];
        const Chromaticity white{patches[0] / sum, patches[1] / sum};
        // This has to follow the chromaticity calculation. For sRGB the summed Y is 250 * 0.99999
        // = 249.9975, and the white aimed at must be derived from that sum, not from the rounded
        // 250.
        patches[1] = luminance;  // L is the measured white's Y
        const auto k = fitModeMatrix(patches, mode, white);
        const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (size_t i = 0; i < 9; ++i) {
            EXPECT_NEAR(k[i], identity[i], 2e-4f) << "element " << i;
        }
    }
}

// A panel with wider primaries than sRGB must pull its primaries in: the
// diagonal stays the largest entry of each row and the largest element is 1.
TEST(FitModeMatrixTest, WideGamutPanelIsPulledIn) {
    RecordFields fields;  // default patches: sRGB primaries at 300 cd/m2
    const Matrix adobe = targetRgbToXyz(AdobeRGB, 6500);
    for (std::uint32_t row = 0; row < 3; ++row) {
        fields.measuredPatches[row] = 0;
        for (std::uint32_t col = 0; col < 3; ++col) {
            fields.measuredPatches[3 + 3 * col + row] = adobe(row, col) * 300.0f;
            fields.measuredPatches[row] += adobe(row, col) * 300.0f;
        }
    }
    const auto k = fitModeMatrix(fields.measuredPatches, sRGB, kDaylight6500);
    // Indexes 0, 4 and 8 are the diagonal. The limit of 1.0001 leaves room for rounding above a
    // largest element of 1.
    EXPECT_GT(k[0], 0.6f);
    EXPECT_LT(k[4], 1.0001f);
    EXPECT_GT(k[4], k[3] + k[5]);
    EXPECT_LT(k[1], 0.5f);
    EXPECT_GT(k[8], 0.8f);
}

TEST(FitModeMatrixTest, DegeneratePatchesRaise) {
    // Red, green and blue with the same XYZ are linearly dependent, so the matrix of the patches
    // has no inverse.
    std::array<float, 12> equal;
    equal.fill(100.0f);
    EXPECT_THROW(fitModeMatrix(equal, sRGB, kDaylight6500), std::logic_error);
}

TEST(BuildModeTransformTest, StoredOrFittedMatrix) {
    RecordFields fields;
    fields.storedMatrix = {0.9f, 0.05f, 0.05f, 0.02f, 0.96f, 0.02f, 0.01f, 0.01f, 0.98f};
    fields.channelOffsets = {0.01f, 0.02f, 0.03f};
    struct Case {
        std::uint16_t calibratedMode;
        std::uint16_t mode;
        const pinned::Correction* fitted;  // null: the stored matrix
    };
    // The stored matrix serves when the calibrated mode equals the mode asked for, or is 0 or
    // 0xFFFF. The other pairs here are fitted from the measured patches. Mode 16 is expected to
    // give the sRGB correction.
    for (const Case c :
         {Case{2, 2, nullptr}, Case{0, 1, nullptr}, Case{0xFFFF, 32, nullptr},
          Case{2, 1, &pinned::kAdobeRgbAtDaylight6500}, Case{2, 16, &pinned::kSrgbAtDaylight6500},
          Case{1, 8, &pinned::kDciP3AtDciWhite}}) {
        SCOPED_TRACE(testing::Message() << c.calibratedMode << " / " << c.mode);
        fields.calibratedMode = c.calibratedMode;
        const auto bytes = buildRecord(fields);
        const CscMatrix t = buildModeTransform(CalibrationRecord(bytes), c.mode);
        if (c.fitted == nullptr) {
            EXPECT_TRUE(
                std::equal(fields.storedMatrix.begin(), fields.storedMatrix.end(), t.begin()));
        } else {
            EXPECT_TRUE(pinned::matchesCorrection(t, *c.fitted));
        }
        // Offsets come from the record in both cases; a fit replaces only the nine matrix
        // elements.
        EXPECT_EQ(t[9], 0.01f);
        EXPECT_EQ(t[11], 0.03f);
    }
}

// Mode DciP3 aims at the DCI white without parameters: fitting with the D65
// daylight white would give another matrix.
TEST(BuildModeTransformTest, DciModeAimsAtTheDciWhite) {
    RecordFields fields;
    fields.calibratedMode = 2;
    const auto bytes = buildRecord(fields);
    const CscMatrix t = buildModeTransform(CalibrationRecord(bytes), DciP3);
    EXPECT_TRUE(pinned::matchesCorrection(t, pinned::kDciP3AtDciWhite));
    // Without this check, a tolerance too wide to tell the two whites apart would go unnoticed.
    EXPECT_FALSE(pinned::matchesCorrection(t, pinned::kDciP3AtDaylight6500));
}

}  // namespace
}  // namespace vexhue
