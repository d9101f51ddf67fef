/*
 * Checks how an accuracy report becomes one sentence for the window, and how the command for the
 * full report is put together. One sample report serves the first two tests, which change copies
 * of it by exact text search, so the sample's spelling and the searched strings must stay in step.
 * The last test needs no report, only a mode number and optional visual values.
 */
#include "accuracy_summary.h"

#include <gtest/gtest.h>

namespace vexa::settings {
namespace {

// The keys the summary reads, as the report carries them (abridged).
constexpr char kReport[] =
    R"({"mode":2,"record":{"path":"/x.bin","golden":false},"meetsThresholds":true,)"
    R"("deltaE2000":{"before":{"mean":2.39,"p95":5.28,"max":6.84},)"
    R"("after":{"mean":0.024,"p95":0.04,"max":0.126}},)"
    R"("gamut":{"coverageOfTarget":{"native":{"uvPercent":100.0,"xyPercent":100.0},)"
    R"("corrected":{"uvPercent":99.5,"xyPercent":98.76}}}})";

const ColorModeInfo& srgb() {
    return colorModes()[1];
}

TEST(AccuracySummary, TheFiguresAfterCorrectionInOneSentence) {
    // Pins the rounding: 0.024 becomes 0.02, 0.126 becomes 0.13 and 98.76 becomes 98.8. The
    // "before", "native" and uvPercent figures must not appear.
    EXPECT_EQ(describeAccuracy(srgb(), 0, kReport),
              "sRGB after correction: mean ΔE2000 0.02, max 0.13; covers 98.8 % of the target "
              "gamut (CIE 1931 xy). Meets the thresholds (mean ≤ 2, max ≤ 5).");
    std::string missed = kReport;
    // The counts 14 and 22 are the exact lengths of the searched texts. If a search finds nothing,
    // replace() throws and the test fails.
    missed.replace(missed.find("\"golden\":false"), 14, "\"golden\":true");
    missed.replace(missed.find("\"meetsThresholds\":true"), 22, "\"meetsThresholds\":false");
    const std::string text = describeAccuracy(srgb(), 4, missed);
    EXPECT_NE(text.find(", predicted from the model's golden record. Misses the thresholds"),
              std::string::npos)
        << text;
}

TEST(AccuracySummary, StatusesWithoutAReportAndReportsThatCannotBeRead) {
    const struct {
        std::int32_t status;
        const char* json;
        const char* text;
    } cases[] = {
        {1, "", "sRGB: the calibration record does not support this mode."},
        {2, "", "sRGB: the service does not know this mode."},
        {3, "", "sRGB: no usable calibration or golden record to predict from."},
        {-7, "", "sRGB: the service gave no report (reply -7)."},
        {0, "", "sRGB: the service's report cannot be read."},
        {0, "{\"deltaE2000\":{}}", "sRGB: the service's report cannot be read."},
        {0, "[1,2", "sRGB: the service's report cannot be read."},
    };
    // The cases with status 0 go on to the JSON: empty text, a report without its figures and
    // cut-off JSON all end in the same sentence.
    for (const auto& c : cases) {
        EXPECT_EQ(describeAccuracy(srgb(), c.status, c.json), c.text) << c.status << c.json;
    }
    std::string wrongType = kReport;
    // Only the mean after correction matches, since the one before is 2.39. A number given as a
    // string is refused, not converted.
    wrongType.replace(wrongType.find("\"mean\":0.024"), 12, "\"mean\":\"0.02\"");
    EXPECT_FALSE(parseAccuracySummary(wrongType));
}

TEST(AccuracySummary, TheFullReportIsVerifyWithTheSlidersAsAdjustOptions) {
    EXPECT_EQ(
        fullReportCommand("/p/vexacolor", {2, std::nullopt}, "/run/user/1000/r.svg"),
        (std::vector<std::string>{"/p/vexacolor", "verify", "2", "--svg", "/run/user/1000/r.svg"}));
    // The floats must come out in short form, 0.7f as "0.7" and not as 0.699999988. Without visual
    // values, as above, no adjust options follow.
    const VisualParameters warm{0.7f, 0.5f, 2.4f, 0.5f, 0.45f, 0.5f, 5000};
    EXPECT_EQ(
        fullReportCommand("vexacolor", {8, warm}, "r.svg"),
        (std::vector<std::string>{"vexacolor", "verify", "8", "--svg", "r.svg", "--brightness",
                                  "0.7", "--contrast", "0.5", "--gamma", "2.4", "--red", "0.5",
                                  "--green", "0.45", "--blue", "0.5", "--temperature", "5000"}));
}

}  // namespace
}  // namespace vexa::settings
