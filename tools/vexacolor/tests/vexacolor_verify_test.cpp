// vexacolor verify end to end: the real program in a temporary simulated
// laptop, its exit codes, its files and its JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/record_builder.h"
#include "vexacolor_fixture.h"

namespace {

namespace fs = std::filesystem;
using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;
using vexa::testsupport::ProgramRun;
using vexa::vexacolor::fixture::VexacolorTest;

// The panel of the default record: week 12 of 2020.
const std::vector<std::string> kPanel = {"--week", "12", "--year", "2020"};

// A DCI-P3 panel with a D65 white (white, red, green, blue XYZ).
RecordFields wideGamut(std::uint16_t tableLength) {
    // The three primaries add up to the white, as on an additive display: for Y, 68.7 + 207.51 +
    // 23.79 = 300. The white's chromaticity is x = 285.15 / 911.85 = 0.3127 and y = 300 / 911.85 =
    // 0.3290, which is D65. Keep the sums intact when changing a patch.
    RecordFields f;
    f.tableLength = tableLength;
    f.calibratedMode = 4;
    f.measuredPatches = {285.15f, 300.0f,  326.7f, 145.98f, 68.7f,  0.0001f,
                         79.71f,  207.51f, 13.53f, 59.46f,  23.79f, 313.17f};
    return f;
}

// This fixture adds no panel and registers no driver: verify only predicts from the record, so it
// must work without either.
class VexacolorVerifyTest : public VexacolorTest {
  protected:
    ProgramRun verify(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "verify");
        // The week and year stand in for the EDID of a panel, which this laptop lacks. They go
        // last, so a test's own arguments directly follow the command.
        arguments.insert(arguments.end(), kPanel.begin(), kPanel.end());
        return vexacolor(arguments);
    }

    // Names in `folder`, to show that nothing (not even a temporary file) was left.
    static std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        // A directory is listed in no particular order, so the names are sorted to make two
        // listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(VexacolorVerifyTest, ExitCodesTellWhetherTheCorrectionMeetsTheThresholds) {
    RecordFields srgbOnly;
    srgbOnly.supportedModes = 0x02;
    RecordFields degenerate;  // four equal patches: no matrix can be fitted
    degenerate.calibratedMode = 0x02;
    // With equal patches the red, green and blue columns are the same, so their matrix has
    // determinant 0 and cannot be inverted.
    for (std::size_t i = 0; i < 12; ++i) {
        degenerate.measuredPatches[i] = 100.0f;
    }
    // The codes are 0 for a correction within the thresholds, 4 for one that misses them, 1 for a
    // mode the record cannot give and 2 for a wrong command line. The two wideGamut rows differ
    // only in table length, which selects the graphics path: with 1024 the same panel passes, with
    // 256 it fails.
    const struct {
        const char* what;
        RecordFields record;
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {"an sRGB panel", {}, {"srgb"}, 0, "meets the thresholds"},
        {"the NVIDIA path loads the matrix", wideGamut(1024), {"srgb"}, 0, "meets the thresholds"},
        {"the Intel path loads only row sums",
         wideGamut(256),
         {"srgb"},
         4,
         "misses the thresholds"},
        {"a target wider than the panel", {}, {"dci-p3-d65"}, 4, "misses the thresholds"},
        {"a mode as a number", {}, {"2"}, 0, "Colour accuracy of sRGB (mode 2)"},
        {"a visual-mode adjustment",
         {},
         {"srgb", "--gamma", "2.4"},
         0,
         "with visual-mode parameters"},
        {"a mode the record does not support",
         srgbOnly,
         {"adobe-rgb"},
         1,
         "does not support colour mode 1"},
        {"measurements that cannot give the mode",
         degenerate,
         {"adobe-rgb"},
         1,
         "does not support colour mode 1"},
        {"no such mode", {}, {"64"}, 2, "verify knows the colour modes"},
        {"an unknown mode name", {}, {"bogus"}, 2, "unknown colour mode bogus"},
        {"an adjustment out of range", {}, {"srgb", "--gamma", "9"}, 2, "--gamma takes a number"},
        {"another command's option", {}, {"srgb", "--name", "x"}, 2, "not an option of verify"},
        {"no mode", {}, {}, 2, "verify needs a MODE"},
    };
    for (const auto& c : cases) {
        // The record is written anew for every case, replacing the one before, so that no case
        // depends on its neighbour.
        writeBeside("DisplayColorProfile.bin", buildRecord(c.record));
        const ProgramRun r = verify(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.output();
        EXPECT_NE(r.output().find(c.says), std::string::npos) << c.what << "\n" << r.output();
    }
}

TEST_F(VexacolorVerifyTest, EveryColourModeHasAReport) {
    writeBeside("DisplayColorProfile.bin", buildRecord(wideGamut(1024)));
    const struct {
        const char* mode;
        int code;
        const char* name;
    } modes[] = {{"adobe-rgb", 1, "Adobe RGB"},     {"srgb", 2, "sRGB"},
                 {"dci-p3-d65", 4, "DCI-P3 (D65)"}, {"dci-p3", 8, "DCI-P3"},
                 {"rec709", 16, "Rec. 709"},        {"smpte-c", 32, "SMPTE-C"}};
    for (const auto& m : modes) {
        const ProgramRun r = verify({m.mode, "--json"});
        // Whether a mode meets the thresholds is not the point here, so both results are accepted.
        // Any other code ends the test before the parser throws on output that is not JSON.
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 4) << m.mode << "\n" << r.output();
        const auto report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report["mode"], m.code);
        EXPECT_EQ(report["modeName"], m.name);
        // The exit code and the JSON field must agree: 0 goes with true and 4 with false.
        EXPECT_EQ(r.exitCode == 0, report["meetsThresholds"].get<bool>()) << m.mode;
    }
}

TEST_F(VexacolorVerifyTest, WithoutAUsableRecordNothingIsPredictedOrWritten) {
    const fs::path svg = folder_ / "report.svg";
    const ProgramRun none = verify({"srgb", "--svg", svg.string()});
    EXPECT_EQ(none.exitCode, 3) << none.output();
    EXPECT_NE(none.err.find("nothing to predict from"), std::string::npos) << none.output();
    // The explanation goes to standard error alone, so a script that reads the report gets nothing
    // rather than a message it cannot parse.
    EXPECT_TRUE(none.out.empty()) << none.out;
    EXPECT_FALSE(fs::exists(svg));

    RecordFields otherPanel;
    // The record is intact but names week 40, while the command line asks for week 12, so it does
    // not count as this panel's record.
    otherPanel.panelWeek = 40;
    writeBeside("DisplayColorProfile.bin", buildRecord(otherPanel));
    EXPECT_EQ(verify({"srgb", "--svg", svg.string()}).exitCode, 3);
    EXPECT_FALSE(fs::exists(svg));

    // The model's golden record is what the engine would apply: the report uses it.
    writeBeside("Golden_Book.bin", buildRecord({}));
    // The record for week 40 is still beside the program, so this also shows that a record of
    // another panel does not block the golden one.
    const ProgramRun golden = verify({"srgb", "--model", "Book", "--svg", svg.string()});
    EXPECT_EQ(golden.exitCode, 0) << golden.output();
    EXPECT_NE(golden.out.find("Predicted from the golden record"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(svg));
    // With a golden record the temperature has no effect, and the report must say so. The exit
    // code therefore stays 0, whereas a 5000 K white applied to a panel's own record misses the
    // thresholds in JsonCarriesTheDocumentedKeys.
    const ProgramRun adjusted = verify({"srgb", "--model", "Book", "--temperature", "5000"});
    EXPECT_EQ(adjusted.exitCode, 0) << adjusted.output();
    EXPECT_NE(adjusted.out.find("applied without visual-mode parameters"), std::string::npos)
        << adjusted.out;
}

TEST_F(VexacolorVerifyTest, AnSvgThatCannotBeWrittenLeavesNoFile) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    const fs::path reports = folder_ / "reports";
    fs::create_directories(reports / "taken.svg");  // a folder where the file should go
    std::ofstream(reports / "plain-file") << "x";
    const std::vector<std::string> before = entries(reports);
    // The three targets fail for different reasons: the name belongs to a folder, the parent is a
    // plain file, and the parent does not exist.
    for (const fs::path& target :
         {reports / "taken.svg", reports / "plain-file" / "r.svg", reports / "missing" / "r.svg"}) {
        const ProgramRun r = verify({"srgb", "--svg", target.string()});
        EXPECT_EQ(r.exitCode, 1) << target << "\n" << r.output();
        EXPECT_NE(r.err.find("cannot write " + target.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no file was written"), std::string::npos) << r.err;
        EXPECT_EQ(entries(reports), before) << "no partial or temporary file";
    }
    // The listing above shows only the names in the reports folder, so the inside of taken.svg is
    // checked separately.
    EXPECT_TRUE(fs::is_empty(reports / "taken.svg"));
}

TEST_F(VexacolorVerifyTest, StandardOutputHoldsTheReportAlone) {
    // An unreadable calibration record (a folder in its place): the engine
    // says "QQQQQQ" and falls back to the golden record.
    fs::create_directories(laptop_.programFolder() / "DisplayColorProfile.bin");
    writeBeside("Golden_Book.bin", buildRecord({}));
    const ProgramRun r = verify({"srgb", "--json", "--model", "Book"});
    EXPECT_EQ(r.exitCode, 0) << r.output();
    EXPECT_NE(r.err.find("QQQQQQ"), std::string::npos) << r.err;
    // Parsing the whole of standard output is the real check: a stray "QQQQQQ" there would make it
    // throw.
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["record"]["golden"], true);
}

TEST_F(VexacolorVerifyTest, JsonCarriesTheDocumentedKeys) {
    writeBeside("DisplayColorProfile.bin", buildRecord(wideGamut(1024)));
    const ProgramRun r = verify({"srgb", "--json", "--temperature", "5000"});
    ASSERT_EQ(r.exitCode, 4) << r.output() << "a warm white moves the fit off its primaries";
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["mode"], 2);
    EXPECT_EQ(report["modeName"], "sRGB");
    EXPECT_EQ(report["graphicsPath"], "nvidia");
    EXPECT_EQ(report["record"]["golden"], false);
    EXPECT_EQ(report["visualParameters"]["colorTemperature"], 5000.0);
    EXPECT_EQ(report["thresholds"]["meanDeltaE2000"], 2.0);
    EXPECT_EQ(report["thresholds"]["maxDeltaE2000"], 5.0);
    EXPECT_EQ(report["meetsThresholds"], false);
    // The target white is computed from the temperature and its own temperature is then estimated
    // back, so a small tolerance is allowed.
    EXPECT_NEAR(report["whitePoint"]["target"]["cct"].get<double>(), 5000, 15);
    for (const char* side : {"before", "after"}) {
        for (const char* figure : {"mean", "p95", "max"}) {
            EXPECT_TRUE(report["deltaE2000"][side][figure].is_number()) << side << figure;
        }
        EXPECT_TRUE(report["whitePoint"][side]["duv"].is_number());
    }
    EXPECT_EQ(report["gamut"]["target"].size(), 3u);
    // The primaries of wideGamut are those of DCI-P3, so the panel covers nearly all of that
    // gamut; the limit leaves room for rounding.
    EXPECT_GT(report["gamut"]["nativeShareOf"]["DCI-P3"]["uvPercent"].get<double>(), 99.0);
    ASSERT_EQ(report["patches"].size(), 47u);
    const auto& first = report["patches"][0];
    EXPECT_EQ(first["name"], "dark skin");
    EXPECT_EQ(first["group"], "checker");
    EXPECT_TRUE(first["target"]["L"].is_number());
    EXPECT_TRUE(first["deltaE2000After"].is_number());
}

TEST_F(VexacolorVerifyTest, TheSvgRendersAt800Pixels) {
    const fs::path renderer = "/usr/bin/rsvg-convert";
    if (!fs::exists(renderer)) {
        GTEST_SKIP() << "rsvg-convert is not installed (Debian package librsvg2-bin)";
    }
    writeBeside("DisplayColorProfile.bin", buildRecord(wideGamut(256)));
    const fs::path svg = folder_ / "report.svg";
    // With 256 entries the correction misses the thresholds, hence 4. The drawing is written all
    // the same.
    ASSERT_EQ(verify({"srgb", "--svg", svg.string()}).exitCode, 4);
    const fs::path png = folder_ / "report.png";
    const ProgramRun render = vexa::testsupport::runProgram(
        {renderer.string(), "--width", "800", "--output", png.string(), svg.string()});
    ASSERT_EQ(render.exitCode, 0) << render.output();
    const auto bytes = vexa::testsupport::readFileBytes(png);
    // The checks below read up to byte 23, the end of the height.
    ASSERT_GT(bytes.size(), 24u);
    // PNG stores its integers with the highest byte first. Each byte is widened before the shift,
    // so that the top one is not shifted into the sign bit of an int.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    // A PNG starts with an 8-byte signature and the 4-byte length of its first chunk. The chunk's
    // type is therefore at 12, the width at 16 and the height at 20.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 800u);
    // 1320 * 800 / 900 is 1173.33, so the tolerance of 1 accepts a height rounded either way.
    EXPECT_NEAR(be32(20), 1320.0 * 800 / 900, 1.0) << "the aspect ratio kept";
}

}  // namespace
