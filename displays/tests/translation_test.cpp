// How the vendor interfaces' blocks become backend requests, the state file
// and display.conf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "backend_choice.h"
#include "color_tables.h"
#include "last_loaded.h"
#include "state_file.h"
#include "temporary_folder.h"
#include "vendor_translation.h"

namespace {

using namespace vexa::displays;

TEST(IntelRamp, FullScaleMapsToTheOutputsFullScaleAtAnySize) {
    std::uint16_t ramp[768];
    for (int i = 0; i < 768; ++i) {
        ramp[i] = static_cast<std::uint16_t>((i % 256) * 256);  // the linear reset
    }
    const ColorLoad at256 = loadFromIntelRamp(ramp, {256, 0, false});
    ASSERT_TRUE(at256.gamma);
    for (int i = 0; i < 256; ++i) {
        // The reset ramp ends at 255 * 256 = 65280, which must come out as 65535. Scaling by 65535
        // / 65280 = 257 / 256 turns entry i from i * 256 into exactly i * 257.
        ASSERT_EQ(at256.gamma->red[i], i * 257) << i;
    }
    EXPECT_FALSE(at256.degamma) << "no de-gamma stage to switch off";
    EXPECT_FALSE(at256.matrix) << "the matrix is the device blocks' business";

    const ColorLoad at1024 = loadFromIntelRamp(ramp, {1024, 33, true});
    EXPECT_EQ(at1024.gamma, linearRamp(1024));
    ASSERT_TRUE(at1024.degamma);
    // An empty ramp inside the optional means "switch this stage off", while an empty optional, as
    // in the first case, means the request says nothing about it. Callers must keep the two apart.
    EXPECT_TRUE(at1024.degamma->red.empty()) << "de-gamma switched off";

    ramp[255] = 0xFFFF;  // beyond the ramp's full scale
    // Scaled like the rest, 65535 would become about 65791, which wraps round to 255 in 16 bits: a
    // near-black entry at the white end. The result has to stop at 65535.
    EXPECT_EQ(loadFromIntelRamp(ramp, {256, 0, false}).gamma->red[255], 65535);
}

TEST(IntelBlocks, CarryTheMatrixAndTheExtendedBlocksOffsets) {
    std::uint8_t csc[92] = {};
    const float m[9] = {0.5f, 0.25f, 0, 0, 1, 0, 0, 0, 2};
    // In the 92-byte block the matrix is nine floats in bytes 8 to 43. The values used are exact
    // in binary, so they can be compared with doubles without a tolerance.
    std::memcpy(csc + 8, m, sizeof m);
    const auto single = matrixFromIntelBlock(csc, 92);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->coefficients[1], 0.25);
    EXPECT_EQ(single->coefficients[8], 2.0);
    EXPECT_EQ(single->offsets, (std::array<double, 3>{0, 0, 0}));

    std::uint8_t ex[160] = {};
    const double offsets[3] = {0.1, 0.2, 0.3};
    const double md[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    // The 160-byte block holds doubles: three offsets in bytes 64 to 87, then nine coefficients in
    // bytes 88 to 159, right up to its end.
    std::memcpy(ex + 64, offsets, sizeof offsets);
    std::memcpy(ex + 88, md, sizeof md);
    const auto extended = matrixFromIntelBlock(ex, 160);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->offsets, (std::array<double, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(extended->coefficients[8], -1.0);

    // A size that is neither 92 nor 160 gives no matrix, rather than a guess at the layout.
    EXPECT_FALSE(matrixFromIntelBlock(ex, 100));
}

// Builds a block whose two table pointers lead into the object's own vector, so the object must
// outlive each use of the block, and a copy's block would still point into the original. Both
// tables hold 1024 interleaved red, green, blue triples, the output table starting at float 3072:
// green of its entry 2 is data[3072 + 2 * 3 + 1].
struct NvTables {
    std::vector<float> data = std::vector<float>(2 * 1024 * 3);
    NvColorBlock block{};

    NvTables(float (*input)(int, double), float (*output)(int, double),
             const std::array<float, 9>& matrix) {
        for (int i = 0; i < 1024; ++i) {
            for (int c = 0; c < 3; ++c) {
                data[i * 3 + c] = input(c, i / 1023.0);
                data[3072 + i * 3 + c] = output(c, i / 1023.0);
            }
        }
        block.inputTable = data.data();
        block.outputTable = data.data() + 3072;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                block.matrix[r][c] = matrix[r * 3 + c];
            }
        }
    }
};

TEST(NvBlock, GoesToDegammaMatrixAndGammaWhereTheOutputHasThem) {
    const NvTables tables([](int, double x) { return float(x * x); },
                          [](int c, double x) { return float(x / (c + 1)); },
                          {0.8f, 0.2f, 0, 0, 1, 0, 0.1f, 0, 0.9f});
    const ColorLoad request = loadFromNvBlock(tables.block, {1024, 33, true});
    ASSERT_TRUE(request.degamma && request.matrix && request.gamma);
    EXPECT_EQ(request.degamma->size(), 33u);
    // Entry 16 of 33 lies at 16 / 32 = 0.5, where the input curve x^2 gives 0.25.
    EXPECT_EQ(request.degamma->green[16], tableEntry(0.25));
    // The expected value is the float 0.2f widened, which is not the double 0.2.
    EXPECT_EQ(request.matrix->coefficients[1], double(0.2f));
    EXPECT_EQ(request.gamma->blue[1023], tableEntry(1.0 / 3.0));
}

TEST(NvBlock, IsFoldedAlongTheGreyAxisIntoTheGammaTableElsewhere) {
    // Input x^2, a matrix that halves green, output sqrt: red and blue come
    // back linear, green as sqrt(x^2 / 2).
    const NvTables tables([](int, double x) { return float(x * x); },
                          [](int, double x) { return float(std::sqrt(x)); },
                          {1, 0, 0, 0, 0.5f, 0, 0, 0, 1});
    const ColorLoad request = loadFromNvBlock(tables.block, {256, 0, false});
    ASSERT_TRUE(request.gamma);
    EXPECT_FALSE(request.matrix);
    EXPECT_FALSE(request.degamma);
    for (const int i : {0, 64, 128, 255}) {
        const double x = i / 255.0;
        // For i = 64 the expected red is 64 * 257 = 16448, and green is that divided by sqrt(2),
        // about 11631. The tolerance of 40 steps in 65535 leaves room for resampling the
        // 1024-entry tables.
        EXPECT_NEAR(request.gamma->red[i], x * 65535, 40) << i;
        EXPECT_NEAR(request.gamma->green[i], std::sqrt(x * x / 2) * 65535, 40) << i;
    }
    // An output with a matrix but no de-gamma stage: folded, matrix set to
    // the identity so that an earlier one does not stay.
    const ColorLoad withMatrix = loadFromNvBlock(tables.block, {256, 0, true});
    EXPECT_EQ(withMatrix.matrix, ColorMatrix{});
}

TEST(StateFile, RoundTripsAndRejectsDamagedBytes) {
    ColorState state{linearRamp(4), rampFromCurve(3, [](int, double x) { return x * x; }),
                     ColorMatrix{{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0}}};
    const auto bytes = encodeState(state);
    EXPECT_EQ(decodeState(bytes), state);

    std::vector<std::uint8_t> shortened(bytes.begin(), bytes.end() - 1);
    auto longer = bytes;
    longer.push_back(0);
    auto absurd = bytes;
    // Read in little-endian order these four bytes are 0x7FFFFFFF, far more than the few bytes
    // that follow could back up.
    absurd[0] = 0xFF, absurd[1] = 0xFF, absurd[2] = 0xFF, absurd[3] = 0x7F;
    auto sizeOne = bytes;
    sizeOne[0] = 1;
    for (const std::vector<std::uint8_t>* damaged : {&shortened, &longer, &absurd, &sizeOne}) {
        EXPECT_FALSE(decodeState(*damaged));
    }
    EXPECT_FALSE(decodeState({}));
}

TEST(LastLoaded, DescribesWhatDiffers) {
    const ColorState recorded{linearRamp(256), std::nullopt, std::nullopt};
    EXPECT_EQ(describeDifference(recorded, recorded), "");
    ColorState changed = recorded;
    changed.gamma.blue[10] = 1;
    changed.gamma.blue[20] = 2;
    EXPECT_EQ(describeDifference(recorded, changed),
              "blue gamma: 2 of 256 entries differ (first at 10)");
    // The recorded state has no matrix at all, so even an identity matrix counts as a change.
    changed.matrix = ColorMatrix{};
    EXPECT_NE(describeDifference(recorded, changed).find("the colour matrix changed"),
              std::string::npos);
}

TEST(DisplayConf, ChoosesTheBackend) {
    vexa::testsupport::TemporarySystemRoot root;
    std::filesystem::create_directories(root.path() / "etc/vexa");
    const struct {
        std::optional<std::string> text;
        std::optional<BackendSetting> setting;
    } cases[] = {
        {std::nullopt, BackendSetting::automatic},
        {"# nothing set\n", BackendSetting::automatic},
        {"backend = drm\n", BackendSetting::drm},
        {"  backend=x11   # the desktop\n", BackendSetting::x11},
        {"backend = sim", BackendSetting::sim},
        {"backend = auto\n", BackendSetting::automatic},
        {"backend = kms\n", std::nullopt},
        {"backend =\n", std::nullopt},
        {"backend = drm\r\nbackend = desktop\r\n", BackendSetting::desktop},
        {"# " + std::string(70000, '-') + "\nbackend = x11\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts without the previous one's file, which the "(no file)" case depends on.
        std::filesystem::remove(root.path() / "etc/vexa/display.conf");
        if (c.text) {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the setting is read.
            std::ofstream(root.path() / "etc/vexa/display.conf") << *c.text;
        }
        const std::string shown = c.text ? c.text->substr(0, 40) : "(no file)";
        std::string error;
        EXPECT_EQ(readBackendSetting(error), c.setting) << shown;
        // An error text comes exactly with a missing result. A file that sets nothing is no error,
        // but an unknown or empty value is, and when the key is given twice the last one counts.
        EXPECT_EQ(error.empty(), c.setting.has_value()) << error;
    }
}

}  // namespace
