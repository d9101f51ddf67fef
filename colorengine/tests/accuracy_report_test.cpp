// The colour-accuracy report: its colour science on published cases and
// hand-checked geometry, and what it predicts for panels whose answer is
// known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accuracy_report.h"
#include "accuracy_svg.h"
#include "chromaticity.h"
#include "color_difference.h"
#include "records/record_builder.h"

namespace {

using namespace vexhue;
using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;

TEST(ColorDifferenceTest, SharmasPairsGiveThePublishedDifferences) {
    std::ifstream pairs(SHARMA_PAIRS_FILE);
    ASSERT_TRUE(pairs) << SHARMA_PAIRS_FILE;
    int count = 0;
    for (std::string line; std::getline(pairs, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream in(line);
        Lab a, b;
        double published = 0;
        in >> a.L >> a.a >> a.b >> b.L >> b.a >> b.b >> published;
        EXPECT_NEAR(deltaE2000(a, b), published, 1e-4) << line;
        EXPECT_NEAR(deltaE2000(b, a), published, 1e-4) << "symmetric: " << line;
        ++count;
    }
    EXPECT_EQ(count, 34);
}

TEST(ColorDifferenceTest, LabOfKnownColours) {
    const Tristimulus d65{0.95047, 1.0, 1.08883};
    const struct {
        Tristimulus xyz;
        Lab lab;
    } cases[] = {
        {d65, {100, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0.412456, 0.212673, 0.019334}, {53.2408, 80.0925, 67.2032}},    // sRGB red
        {{0.180437, 0.072175, 0.950304}, {32.2970, 79.1875, -107.8602}},  // sRGB blue
        // Below the CIE's threshold the linear segment applies: Y 0.001 is L* 0.9033.
        {{0.00095047, 0.001, 0.00108883}, {0.9033, 0, 0}},
    };
    for (const auto& c : cases) {
        const Lab lab = labFromXyz(c.xyz, d65);
        EXPECT_NEAR(lab.L, c.lab.L, 2e-3);
        EXPECT_NEAR(lab.a, c.lab.a, 2e-3);
        EXPECT_NEAR(lab.b, c.lab.b, 2e-3);
    }
}

TEST(ChromaticityTest, TemperatureOfStandardWhites) {
    const struct {
        ChromaticityPoint xy;
        double cct;
        double duv;
    } cases[] = {
        {{0.44757, 0.40745}, 2856, 0.0},     // illuminant A: on the Planckian locus
        {{0.3127, 0.3290}, 6504, 0.0032},    // D65: above it
        {{0.34567, 0.35850}, 5003, 0.0033},  // D50
    };
    for (const auto& c : cases) {
        const ColorTemperature t = colorTemperature(c.xy);
        EXPECT_NEAR(t.cct, c.cct, 0.002 * c.cct) << c.xy.x << ", " << c.xy.y;
        EXPECT_NEAR(t.duv, c.duv, 3e-4) << c.xy.x << ", " << c.xy.y;
    }
    EXPECT_LT(colorTemperature({0.30, 0.30}).duv, 0) << "below the locus: magenta";
}

TEST(ChromaticityTest, CoverageOfHandCheckedShapes) {
    const GamutPolygon unit{{0, 0}, {1, 0}, {0, 1}};
    const struct {
        GamutPolygon gamut;
        double coverage;
    } cases[] = {
        {unit, 1.0},
        {{{0, 1}, {1, 0}, {0, 0}}, 1.0},         // the other orientation
        {{{0, 0}, {0.5, 0}, {0, 0.5}}, 0.25},    // inside: a quarter
        {{{0.5, 0}, {1.5, 0}, {0.5, 1}}, 0.25},  // overlapping in a triangle of 0.125
        {{{-1, -1}, {3, -1}, {-1, 3}}, 1.0},     // around it
        {{{2, 2}, {3, 2}, {2, 3}}, 0.0},         // apart
        {{{0, 0}, {1, 1}, {0, 1}}, 0.5},         // the upper half
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(gamutCoverage(c.gamut, unit), c.coverage, 1e-12);
    }
}

TEST(ChromaticityTest, SpectralLocusEnclosesTheStandardGamuts) {
    const GamutPolygon locus = spectralLocus();
    ASSERT_EQ(locus.size(), 65u);
    const GamutPolygon rec2020{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
    // The locus is not convex near 500 nm, so only its convex red-to-blue part
    // is a fair clip: the primaries lie inside its area.
    EXPECT_GT(polygonArea(locus), polygonArea(rec2020));
    EXPECT_NEAR(polygonArea(rec2020), 0.21187, 1e-5);
}

// Measured patches (white, red, green, blue XYZ) of a DCI-P3 panel whose
// white is D65 at 300 cd/m2.
constexpr std::array<float, 12> kWideGamutPatches{285.15f, 300.0f,  326.7f, 145.98f,
                                                  68.7f,   0.0001f, 79.71f, 207.51f,
                                                  13.53f,  59.46f,  23.79f, 313.17f};

AccuracyReport reportOf(const RecordFields& fields, std::uint16_t mode,
                        const EngineColorParameter* params = nullptr,
                        std::uint16_t visualFlag = 0) {
    const auto bytes = buildRecord(fields);
    auto report = buildAccuracyReport(CalibrationRecord(bytes), mode, params, visualFlag);
    if (!report) {
        throw std::runtime_error("the record does not support the mode");
    }
    return *report;
}

double largestChroma(const AccuracyReport& r, const std::string& group, Lab PatchResult::*side) {
    double chroma = 0;
    for (const PatchResult& p : r.patches) {
        if (p.patch.group == group) {
            chroma = std::max(chroma, std::hypot((p.*side).a, (p.*side).b));
        }
    }
    return chroma;
}

TEST(AccuracyReportTest, HasTheTestColours) {
    const AccuracyReport r = reportOf({}, sRGB);
    ASSERT_EQ(r.patches.size(), 24u + 11u + 12u);
    EXPECT_EQ(r.patches.front().patch.name, "dark skin");
    EXPECT_EQ(r.patches.front().patch.code, (CodeValue{115, 82, 68})) << "sRGB keeps its values";
    EXPECT_EQ(r.patches[24].patch.code, (CodeValue{0, 0, 0}));
    EXPECT_EQ(r.patches[34].patch.code, (CodeValue{255, 255, 255}));
    EXPECT_EQ(r.patches[35].patch.name, "red 100 %");
    EXPECT_EQ(r.patches.back().patch.code, (CodeValue{128, 128, 0})) << "yellow 50 %";
}

// The record is exactly sRGB: sRGB primaries and a D65 white. Corrected, the
// panel shows sRGB; uncorrected only its plain 2.2 power differs from the
// sRGB curve, in the darkest greys.
TEST(AccuracyReportTest, AnSrgbPanelVerifiesToNoDifference) {
    for (const std::uint16_t tableLength : {256, 1024}) {
        RecordFields fields;
        fields.tableLength = tableLength;
        const AccuracyReport r = reportOf(fields, sRGB);
        EXPECT_LT(r.after.mean, 0.1) << tableLength;
        EXPECT_LT(r.after.max, 0.3) << tableLength;
        EXPECT_LT(r.before.mean, 0.5) << tableLength;
        EXPECT_LT(largestChroma(r, "grey", &PatchResult::before), 0.2);
        for (const PatchResult& p : r.patches) {
            if (p.deltaEBefore > 1.2) {
                EXPECT_TRUE(p.patch.name == "grey 10 %") << p.patch.name << " " << p.deltaEBefore;
            }
        }
        EXPECT_NEAR(r.gamut.nativeOfTarget.uv, 1.0, 1e-4);
        EXPECT_NEAR(r.gamut.correctedOfTarget.xy, 1.0, 1e-4);
        EXPECT_NEAR(r.correctedWhite.temperature.cct, r.targetWhite.temperature.cct, 10);
        EXPECT_TRUE(r.meetsThresholds());
    }
}

TEST(AccuracyReportTest, SrgbOnAWideGamutPanelIsFarBetterWithItsMatrix) {
    RecordFields fields;
    fields.tableLength = 1024;  // the NVIDIA path loads the matrix
    fields.calibratedMode = DciP3D65;
    fields.measuredPatches = kWideGamutPatches;
    const AccuracyReport r = reportOf(fields, sRGB);
    EXPECT_GT(r.before.max, 5.0);
    EXPECT_LT(r.after.mean, r.before.mean / 10);
    EXPECT_LT(r.after.max, r.before.max / 10);
    EXPECT_LT(largestChroma(r, "grey", &PatchResult::after), 0.5);
    EXPECT_NEAR(r.gamut.nativeOfDciP3.uv, 1.0, 0.01);
    EXPECT_NEAR(r.gamut.correctedOfTarget.uv, 1.0, 0.001);
    EXPECT_NEAR(polygonArea(r.gamut.corrected), polygonArea(r.gamut.target), 0.002)
        << "the corrected primaries are sRGB's";
    EXPECT_TRUE(r.meetsThresholds());
}

// The Intel path loads only the row sums of the matrix: the primaries stay the
// panel's, and the report says so rather than what the matrix would give.
TEST(AccuracyReportTest, TheIntelPathShowsOnlyWhatItsRowSumsGive) {
    RecordFields fields;
    fields.tableLength = 256;
    fields.calibratedMode = DciP3D65;
    fields.measuredPatches = kWideGamutPatches;
    const AccuracyReport r = reportOf(fields, sRGB);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.gamut.corrected[i].x, r.gamut.native[i].x, 1e-3);
        EXPECT_NEAR(r.gamut.corrected[i].y, r.gamut.native[i].y, 1e-3);
    }
    EXPECT_GT(r.after.max, 5.0);
    EXPECT_GT(r.after.mean, r.before.mean / 2);
    EXPECT_FALSE(r.meetsThresholds());
}

TEST(AccuracyReportTest, ANativeGamutInsideTheTargetCoversItHonestly) {
    // An sRGB panel asked for DCI-P3: its gamut covers about 80 % of the target
    // in u'v', and no correction can add to it.
    const AccuracyReport r = reportOf({}, DciP3D65);
    EXPECT_LT(r.gamut.nativeOfTarget.uv, 0.85);
    EXPECT_GT(r.gamut.nativeOfTarget.uv, 0.70);
    EXPECT_LT(r.gamut.nativeOfTarget.xy, r.gamut.nativeOfTarget.uv) << "xy favours green";
    EXPECT_LE(r.gamut.correctedOfTarget.uv, r.gamut.nativeOfTarget.uv + 1e-9);
    EXPECT_NEAR(r.gamut.nativeOfSrgb.uv, 1.0, 1e-4);
    EXPECT_FALSE(r.meetsThresholds());
}

// The fit aims the white at the daylight white of the temperature but keeps
// the primaries normalised to D65, so its least-squares step lands between
// the two: the report shows where, not where the white was aimed.
TEST(AccuracyReportTest, VisualParametersMoveTheTargetAndTheCorrection) {
    RecordFields fields;
    fields.tableLength = 1024;
    fields.calibratedMode = 0;  // fitted whenever parameters apply
    EngineColorParameter warm{0.0f, 1.0f, 2.4f, 1.0f, 1.0f, 1.0f, 5000.0f};
    const AccuracyReport r = reportOf(fields, sRGB, &warm, 0x8000);
    EXPECT_NEAR(r.targetWhite.temperature.cct, 5000, 15);
    EXPECT_NEAR(r.nativeWhite.temperature.cct, 6504, 10);
    EXPECT_GT(r.correctedWhite.temperature.cct, 5000);
    EXPECT_LT(r.correctedWhite.temperature.cct, 5600) << "moved most of the way";
    ASSERT_TRUE(r.target.gamma);
    EXPECT_NEAR(*r.target.gamma, 2.4, 1e-6) << "the user's gamma is the target's";
    EXPECT_LT(r.after.mean, r.before.mean / 2);

    EngineColorParameter bright = warm;
    bright.brightness = 0.2f;  // lifts black: the corrected black is no longer black
    const AccuracyReport lifted = reportOf(fields, sRGB, &bright, 0x8000);
    EXPECT_GT(lifted.patches[24].after.L, 10);
    EXPECT_GT(lifted.after.mean, r.after.mean);
}

TEST(AccuracyReportTest, EachModeAimsAtItsOwnWhiteAndToneCurve) {
    const struct {
        std::uint16_t mode;
        double cct;
        std::optional<double> gamma;
    } cases[] = {{AdobeRGB, 6500, 2.2}, {sRGB, 6500, std::nullopt}, {DciP3D65, 6500, 2.2},
                 {DciP3, 6300, 2.6},    {Rec709, 6500, 2.4},        {SmpteC, 6500, 2.2}};
    for (const auto& c : cases) {
        const AccuracyReport r = reportOf({}, c.mode);
        EXPECT_NEAR(r.targetWhite.temperature.cct, c.cct, 30) << c.mode;
        EXPECT_EQ(r.target.gamma, c.gamma) << c.mode;
        EXPECT_NEAR(r.patches[34].target.L, 100.0, 1e-9) << "white is the reference";
    }
    // DCI's white lies well above the Planckian locus.
    EXPECT_GT(reportOf({}, DciP3).targetWhite.temperature.duv, 0.01);
}

TEST(AccuracyReportTest, ModesTheRecordDoesNotSupportHaveNoReport) {
    RecordFields fields;
    fields.supportedModes = sRGB;
    const auto bytes = buildRecord(fields);
    EXPECT_FALSE(buildAccuracyReport(CalibrationRecord(bytes), AdobeRGB, nullptr, 0));
    EXPECT_TRUE(buildAccuracyReport(CalibrationRecord(bytes), sRGB, nullptr, 0));
}

TEST(AccuracyReportTest, TextAndJsonCarryTheSameFigures) {
    const AccuracyReport r = reportOf({}, AdobeRGB);
    const std::string text = accuracyReportText(r);
    const std::string json = accuracyReportJson(r);
    char mean[32];
    std::snprintf(mean, sizeof mean, "%8.2f", r.after.mean);
    EXPECT_NE(text.find(std::string("after     ") + mean), std::string::npos) << text;
    EXPECT_NE(text.find("misses the thresholds"), std::string::npos);
    for (const char* key : {"\"deltaE2000\"", "\"p95\"", "\"whitePoint\"", "\"cct\"", "\"duv\"",
                            "\"coverageOfTarget\"", "\"nativeShareOf\"", "\"Rec2020\"",
                            "\"deltaE2000After\"", "\"meetsThresholds\": false"}) {
        EXPECT_NE(json.find(key), std::string::npos) << key;
    }
    // Every line of the patch table, its heading included, has the same width.
    std::istringstream lines(text);
    std::size_t width = 0;
    std::size_t rows = 0;
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        inTable = (inTable || line.rfind("Patch ", 0) == 0) && line.rfind("(CIE", 0) != 0;
        if (inTable) {
            width = width == 0 ? line.size() : width;
            EXPECT_EQ(line.size(), width) << line;
            ++rows;
        }
    }
    EXPECT_EQ(rows, 2 + r.patches.size()) << "two heading lines";
}

TEST(AccuracyReportTest, SvgHasTheDiagramAndTheBars) {
    const std::string svg = accuracyReportSvg(reportOf({}, sRGB));
    for (const char* id : {"spectral-locus", "gamut-target", "gamut-native", "gamut-corrected",
                           "white-target", "white-native", "white-corrected", "bars-before",
                           "bars-after", "axis-x", "axis-y", "axis-delta-e"}) {
        EXPECT_NE(svg.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    }
    const auto bars = [&](const char* group) {
        const std::size_t start = svg.find(group);
        const std::size_t end = svg.find("</g>", start);
        std::size_t count = 0;
        for (std::size_t at = svg.find("<rect", start); at < end; at = svg.find("<rect", at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(bars("bars-before"), 47u);
    EXPECT_EQ(bars("bars-after"), 47u);
}

}  // namespace
