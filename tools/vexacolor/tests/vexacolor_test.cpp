// vexacolor end to end: the real program, libvexhue, libvexgpu and the
// simulated panel, behind the simulated Intel driver (and, where a test says
// so, the other drivers and shims), in a temporary simulated laptop.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "records/record_builder.h"
#include "vexacolor_fixture.h"

namespace {

namespace fs = std::filesystem;
using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;

using vexa::testsupport::ProgramRun;
using vexa::vexacolor::fixture::VexacolorLaptopTest;
using vexa::vexacolor::fixture::VexacolorTest;

// Each program run is a separate process, so the test sees the panel only through the file the
// simulated driver leaves behind. It keeps the ramp from the first run in memory, because the next
// run replaces the file.
TEST_F(VexacolorLaptopTest, AppliesModesToThePanel) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    const ProgramRun applied = vexacolor({"apply", "srgb"});
    EXPECT_EQ(applied.exitCode, 0) << applied.output();
    EXPECT_NE(applied.output().find("colour mode applied"), std::string::npos);
    const auto srgbRamp = panelFile("gamma-ramp.bin");
    ASSERT_EQ(srgbRamp.size(), 1536u);

    const ProgramRun adjusted =
        vexacolor({"adjust", "srgb", "--brightness", "0.3", "--temperature", "5000"});
    EXPECT_EQ(adjusted.exitCode, 0) << adjusted.output();
    const auto adjustedRamp = panelFile("gamma-ramp.bin");
    // The size is checked before the comparison, since an empty or cut-off ramp would also differ
    // from the sRGB one and the next expectation would then pass for the wrong reason.
    ASSERT_EQ(adjustedRamp.size(), 1536u);
    EXPECT_NE(adjustedRamp, srgbRamp) << "the adjustment reached the panel";

    const ProgramRun reset = vexacolor({"reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.output();
}

TEST_F(VexacolorLaptopTest, ExplainsTheGoldenFallback) {
    // Only a golden record is put beside the program. The model in its file name, "Vexa Book 14",
    // has to match the model the simulated laptop reports, as no --model option is given.
    writeBeside("Golden_Vexa Book 14.bin", buildRecord({}));
    const ProgramRun r = vexacolor({"apply", "srgb"});
    EXPECT_EQ(r.exitCode, 0) << r.output();
    EXPECT_NE(r.output().find("golden record Golden_Vexa Book 14.bin used because the calibration "
                              "file is missing"),
              std::string::npos)
        << r.output();
    // The fallback has a non-zero status but still counts as success: the exit code above is 0,
    // and the status is only reported in the text.
    EXPECT_NE(r.output().find("status 0x1010002"), std::string::npos);
}

TEST_F(VexacolorLaptopTest, FailuresExitNonZero) {
    RecordFields f;
    // The supported modes are a bit mask of mode codes. With 0x02 the record lists srgb (2) but
    // not adobe-rgb (1), as 0x02 & 0x01 is 0.
    f.supportedModes = 0x02;
    writeBeside("DisplayColorProfile.bin", buildRecord(f));
    // Exit code 1 means that a well-formed command could not be carried out. Exit code 2, further
    // down, means that the command line itself was wrong.
    EXPECT_EQ(vexacolor({"apply", "adobe-rgb"}).exitCode, 1);
    // A number is accepted as a MODE, so 3 passes the command line and is refused later, with 1
    // and not 2. It has two mode bits set (1 and 2), so it is not the code of one mode.
    EXPECT_EQ(vexacolor({"apply", "3"}).exitCode, 1);
    EXPECT_EQ(vexacolor({"apply"}).exitCode, 2);
    EXPECT_EQ(vexacolor({"bogus"}).exitCode, 2);
    EXPECT_EQ(vexacolor({"apply", "srgb", "--week", "300"}).exitCode, 2);
    // Both values are valid on the command line (1991 lies within 1990 to 2245), so this is exit
    // code 1 and not 2: the record describes week 12 of 2020, not this panel.
    EXPECT_EQ(vexacolor({"create-profile", "srgb", "--week", "1", "--year", "1991"}).exitCode, 1)
        << "another panel";
    EXPECT_EQ(vexacolor({"--help"}).exitCode, 0);
}

TEST_F(VexacolorLaptopTest, CreatesAndAssociatesAProfile) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // Associating a profile needs calibration management to be on. Without this run,
    // create-profile would still write the file but would exit with 1, as
    // ProfileThatWasNotAssociatedIsAFailure shows.
    EXPECT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    const ProgramRun r = vexacolor({"create-profile", "srgb", "--name", "Panel"});
    EXPECT_EQ(r.exitCode, 0) << r.output();
    EXPECT_NE(r.output().find("Create icc profile...Success!"), std::string::npos) << r.output();
    EXPECT_NE(r.output().find("Switching color profile...Success!"), std::string::npos)
        << r.output();
    EXPECT_NE(r.output().find("profile written and made the panel's default"), std::string::npos);
    // The file name is the given name, an underscore, the mode's label and ".icc". The label for
    // rec709 ends in a full stop, hence the two dots in "Rec 709..icc" below.
    EXPECT_TRUE(fs::is_regular_file(root_ / "usr/local/share/color/icc/Panel_sRGB.icc"));

    // The literal is split after \x89 because a hexadecimal escape takes in every hex digit that
    // follows, and the "c" of "cran" is one. The two bytes are the UTF-8 form of a capital E with
    // an acute accent, so this covers names outside ASCII.
    const ProgramRun accented = vexacolor({"create-profile", "rec709", "--name",
                                           "\xc3\x89"
                                           "cran"});
    EXPECT_EQ(accented.exitCode, 0) << accented.output();
    EXPECT_TRUE(fs::is_regular_file(root_ / "usr/local/share/color/icc/\xc3\x89"
                                            "cran_Rec 709..icc"));
}

TEST_F(VexacolorLaptopTest, AColourChangeNeverFlushesToDisk) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // Settings written before, as the service and the installer do.
    ASSERT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    // The order of the changes matters. Each one is compared with the ramp left by the one before
    // it, so two neighbours that give the same ramp would fail the test even if both were loaded.
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"apply", "srgb"},
          std::vector<std::string>{"adjust", "srgb", "--brightness", "0.3", "--temperature",
                                   "5000"},
          std::vector<std::string>{"adjust", "srgb", "--gamma", "2.4"},
          std::vector<std::string>{"reset"}}) {
        // The trace joins the first and last words of the command, such as "adjust 5000" and
        // "adjust 2.4", which tells the two adjustments apart. For reset, the one word appears
        // twice.
        SCOPED_TRACE(change.front() + " " + change.back());
        const auto before = panelFile("gamma-ramp.bin");
        // The launcher goes in front of the program's path, so it starts vexacolor and keeps watch
        // over it. The watch shows itself as a signal (SIGSYS in the check after the loop), which
        // is why the signal is tested apart from the exit code.
        const ProgramRun r = vexacolor(change, {WITHOUT_SYNC_PATH});
        EXPECT_EQ(r.signal, 0) << "ended by a signal";
        EXPECT_EQ(r.exitCode, 0) << r.output();
        EXPECT_NE(panelFile("gamma-ramp.bin"), before) << "the change reached the panel";
    }
    // The same watch catches a program that writes the settings store.
    EXPECT_EQ(vexacolor({"disable-per-user"}, {WITHOUT_SYNC_PATH}).signal, SIGSYS);
}

TEST_F(VexacolorLaptopTest, ProfileThatWasNotAssociatedIsAFailure) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // Calibration management is off: the profile is written, the association fails.
    const ProgramRun r = vexacolor({"create-profile", "srgb"});
    // Half a success counts as a failure: a script that relies on the exit code must not take the
    // profile to be in use when it was only written.
    EXPECT_EQ(r.exitCode, 1) << r.output();
    EXPECT_NE(r.output().find("Failed... return code : -4"), std::string::npos) << r.output();
}

// Status 0 also stands for "nothing usable, the native response was restored":
// the tool says so and exits 3.
TEST_F(VexacolorLaptopTest, SaysWhenThePanelShowsItsNativeResponse) {
    // The record is either absent or damaged, and both apply and adjust are run against each
    // state, because the two commands must report the fallback in the same way.
    struct Case {
        const char* name;
        bool damagedRecord;
        const char* expected;
    };
    for (const Case& c : {Case{"no record", false,
                               "no calibration record, and no golden record for model Vexa Book "
                               "14: the panel shows its native response"},
                          Case{"damaged record", true, "is damaged (its checksum is wrong)"}}) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps the cases independent of their order. With no file there,
        // as on the first pass, fs::remove returns false and does not throw.
        fs::remove(folder_ / "bin" / "DisplayColorProfile.bin");
        if (c.damagedRecord) {
            RecordFields f;
            // The builder leaves the checksum wrong and the other fields at their defaults, so the
            // checksum is what the message has to blame.
            f.fillRecordCrc = false;
            writeBeside("DisplayColorProfile.bin", buildRecord(f));
        }
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"apply", "srgb"},
              std::vector<std::string>{"adjust", "srgb", "--gamma", "2.4"}}) {
            const ProgramRun r = vexacolor(command);
            // Exit code 3 keeps this outcome apart from success (0) and from a failed command (1),
            // since the panel was changed but not to the mode asked for.
            EXPECT_EQ(r.exitCode, 3) << r.output();
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.output();
            EXPECT_NE(r.out.find("the panel shows its native response"), std::string::npos);
            // The usual success line must be missing as well, or the output would contradict
            // itself.
            EXPECT_EQ(r.out.find("colour mode applied"), std::string::npos) << r.output();
        }
    }
}

TEST_F(VexacolorLaptopTest, RefusesAdjustmentsOutsideTheirRanges) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    struct Case {
        const char* option;
        const char* value;
        const char* range;
    };
    // The values lie just outside a limit (3999, 25001, 1.01), far outside it (1e30), or are not
    // ordinary numbers. "nan" needs its own case because every ordered comparison with NaN is
    // false, so a check of the form "below the minimum or above the maximum" would let it through.
    for (const Case& c :
         {Case{"--gamma", "0", "from 1 to 3"}, Case{"--gamma", "-1", "from 1 to 3"},
          Case{"--gamma", "100", "from 1 to 3"}, Case{"--brightness", "-5", "from 0 to 1"},
          Case{"--contrast", "1e30", "from 0 to 1"}, Case{"--red", "nan", "from 0 to 1"},
          Case{"--blue", "inf", "from 0 to 1"}, Case{"--green", "1.01", "from 0 to 1"},
          Case{"--temperature", "3999", "from 4000 to 25000"},
          Case{"--temperature", "25001", "from 4000 to 25000"}}) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const ProgramRun r = vexacolor({"adjust", "srgb", c.option, c.value});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(
            r.err.find(std::string(c.option) + " takes a number " + c.range + ", not " + c.value),
            std::string::npos)
            << r.err;
        // This holds only because no earlier run in this test has loaded a ramp. The accepted
        // values therefore have to come after this loop, as they do write one.
        EXPECT_TRUE(panelFile("gamma-ramp.bin").empty()) << "nothing reached the panel";
    }
    // The limits belong to the ranges: 1 and 3 are valid for gamma, 0 for brightness, 1 for red
    // and 25000 for the temperature.
    for (const auto& [option, value] :
         {std::pair{"--gamma", "1"}, std::pair{"--gamma", "3"}, std::pair{"--brightness", "0"},
          std::pair{"--red", "1"}, std::pair{"--temperature", "25000"}}) {
        SCOPED_TRACE(std::string(option) + " " + value);
        EXPECT_EQ(vexacolor({"adjust", "srgb", option, value}).exitCode, 0);
    }
}

TEST_F(VexacolorLaptopTest, CommandLineMistakesSayWhatToDo) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    for (const Case& c : {
             // Each message is matched as a part of standard error, so text around it may change.
             // "--bogus=1" is reported without its value, and also when it stands before the
             // command. The year limits follow from EDID, which stores the year as one byte
             // counted from 1990: 1990 + 255 = 2245. A raw byte value such as 17 is therefore
             // refused and not read as 2007.
             Case{{"apply"}, "apply needs a MODE: vexacolor apply MODE"},
             Case{{"apply", "purple"}, "unknown colour mode purple: give adobe-rgb, srgb"},
             Case{{"apply", "srgb", "extra"}, "unexpected argument extra for apply"},
             Case{{"apply", "srgb", "--bogus"}, "unknown option --bogus (see vexacolor --help)"},
             Case{{"--bogus=1", "reset"}, "unknown option --bogus (see vexacolor --help)"},
             Case{{"apply", "srgb", "--gamma", "2"}, "--gamma is not an option of apply"},
             Case{{"apply", "srgb", "--week"}, "missing value after --week"},
             Case{{"apply", "srgb", "--year", "17"},
                  "--year takes a calendar year from 1990 to 2245, not 17"},
             Case{{"apply", "srgb", "--year", "2246"},
                  "--year takes a calendar year from 1990 to 2245, not 2246"},
             Case{{"frobnicate"}, "unknown command frobnicate (see vexacolor --help"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramRun r = vexacolor(c.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Help that was asked for is not a mistake: it exits with 0 and goes to standard output, while
    // the errors above go to standard error.
    const ProgramRun help = vexacolor({"adjust", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: vexacolor"), std::string::npos);
}

// The record names week 12 of 2020 (EDID year byte 30).
TEST_F(VexacolorLaptopTest, YearIsTheCalendarYear) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // The options stand before the command here, which the parser must accept too. The year is
    // given as 2020 and not as the byte 30 (2020 - 1990).
    const ProgramRun r = vexacolor({"--week", "12", "--year", "2020", "apply", "srgb"});
    EXPECT_EQ(r.exitCode, 0) << r.output();
    EXPECT_NE(r.out.find("colour mode applied"), std::string::npos) << r.output();
}

TEST_F(VexacolorLaptopTest, ExplainsAnUnreadableRecordAndAnUnsupportedMode) {
    // A folder in place of the file makes the record unreadable for every user. Taking away the
    // read permission would not do so when the tests run as root.
    fs::create_directory(folder_ / "bin" / "DisplayColorProfile.bin");
    const ProgramRun folder = vexacolor({"apply", "srgb"});
    EXPECT_EQ(folder.exitCode, 3) << folder.output();
    EXPECT_NE(folder.out.find("DisplayColorProfile.bin cannot be read (it is empty, not a regular "
                              "file, or not readable)"),
              std::string::npos)
        << folder.output();
    // The folder has to go before writeBeside can create a file of the same name. fs::remove
    // deletes it because it is empty.
    fs::remove(folder_ / "bin" / "DisplayColorProfile.bin");

    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // Management is turned on so that the failure below can only come from the mode and not from a
    // refused association.
    EXPECT_EQ(vexacolor({"enable-management"}).exitCode, 0);
    // 64 is the next bit after smpte-c (32) and has no name. create-profile still takes it as a
    // number, so the refusal comes from the calculation, with exit code 1, whereas verify rejects
    // it as a usage error with 2.
    const ProgramRun unsupported = vexacolor({"create-profile", "64"});
    EXPECT_EQ(unsupported.exitCode, 1) << unsupported.output();
    // Two lines are expected: the bare matrix error, and the sentence that tells the user what it
    // means.
    EXPECT_NE(unsupported.err.find("Can't invert matrix  (determinant=0)"), std::string::npos)
        << unsupported.output();
    EXPECT_NE(unsupported.err.find("colour mode 64 is not supported by the panel's calibration "
                                   "record"),
              std::string::npos)
        << unsupported.output();
}

// Each graphics driver the panel can be driven through, and what it loads.
struct DriverCase {
    const char* name;
    // The registration program's name, followed by its arguments.
    std::vector<std::string> registration;
    const char* backend;  // display.conf's choice for a shim; null for a simulated driver
    // The table length written into the record: 256 for the two Intel rows and 1024 for the two
    // NVAPI rows.
    std::uint16_t tableLength;
    const char* loadedFile;  // under R/run/vexa/display-sim/
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// DriverCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const DriverCase& c, std::ostream* out) {
    *out << c.name;
}

// Derives from VexacolorTest and not from VexacolorLaptopTest, whose SetUp would already have
// registered the default driver. The parameter decides which driver is registered, which record is
// written and which file loaded() reads.
class VexacolorDriverTest : public VexacolorTest, public ::testing::WithParamInterface<DriverCase> {
  protected:
    void SetUp() override {
        VexacolorTest::SetUp();
        const DriverCase& c = GetParam();
        laptop_.addPanel();
        if (c.backend != nullptr) {
            fs::create_directories(root_ / "etc/vexa");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the registration program runs.
            std::ofstream(root_ / "etc/vexa/display.conf") << "backend = " << c.backend << "\n";
        }
        laptop_.registerDriver(c.registration);
        RecordFields f;
        f.tableLength = c.tableLength;
        writeBeside("DisplayColorProfile.bin", buildRecord(f));
    }

    // Returns what the driver last loaded. A later run replaces the file, so a test that compares
    // two runs must call this after each of them.
    std::vector<std::uint8_t> loaded() {
        return vexa::testsupport::readFileBytes(
            (root_ / "run/vexa/display-sim" / GetParam().loadedFile).string());
    }
};

// Each simulated driver is paired with a shim set to the "sim" backend, and both must end in the
// same file. The last argument names the tests after the driver, so names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Drivers, VexacolorDriverTest,
    ::testing::Values(
        DriverCase{
            "SimulatedIntel", {"vexa-register-intel-sim"}, nullptr, 256, "intel/gamma-ramp.bin"},
        DriverCase{"IntelShim", {"vexa-register-display"}, "sim", 256, "intel/gamma-ramp.bin"},
        DriverCase{
            "SimulatedNvapi", {"vexa-install-nvapi-sim"}, nullptr, 1024, "nvapi/output-table.bin"},
        DriverCase{"NvapiShim",
                   {"vexa-register-display", "--nvapi-only"},
                   "sim",
                   1024,
                   "nvapi/output-table.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each run is a process of its own, so an adjustment is the first colour
// change of its process: it must reach the panel on either path, as a mode does.
TEST_P(VexacolorDriverTest, ModesAndAdjustmentsReachThePanel) {
    const ProgramRun applied = vexacolor({"apply", "srgb"});
    EXPECT_EQ(applied.exitCode, 0) << applied.output();
    EXPECT_NE(applied.out.find("colour mode applied (status 0)"), std::string::npos)
        << applied.output();
    const auto mode = loaded();
    // An empty result would mean that the driver loaded nothing, which would make the comparisons
    // below meaningless.
    ASSERT_FALSE(mode.empty());

    const ProgramRun adjusted = vexacolor({"adjust", "srgb", "--brightness", "0.3"});
    EXPECT_EQ(adjusted.exitCode, 0) << adjusted.output();
    EXPECT_NE(adjusted.out.find("colour mode applied (status 0)"), std::string::npos)
        << adjusted.output();
    const auto adjustment = loaded();
    ASSERT_EQ(adjustment.size(), mode.size());
    EXPECT_TRUE(adjustment != mode) << "the adjustment reached the panel";

    // The simulated NVAPI library logs every call: each colour call went to
    // the panel's display and was accepted.
    const std::string calls =
        vexa::testsupport::readFileText((root_ / "run/vexa/display-sim/nvapi/calls.log").string());
    for (const std::string& line : vexa::testsupport::linesOf(calls)) {
        // Other calls in the log are passed over. If the log has no ColorControl line, the loop
        // checks nothing, so the same test body serves the Intel rows too.
        if (line.starts_with("ColorControl")) {
            EXPECT_EQ(line, "ColorControl 0x80061080 -> 0");
        }
    }
}

// A machine without an internal panel and without a registered graphics driver.
TEST_F(VexacolorTest, HintsWhenThePanelOrTheDriverIsMissing) {
    const ProgramRun perUser = vexacolor({"disable-per-user"});
    EXPECT_EQ(perUser.exitCode, 1);
    EXPECT_NE(perUser.out.find("no internal monitor (eDP, LVDS or DSI connector with an EDID) was "
                               "found under " +
                               (root_ / "sys/class/drm").string()),
              std::string::npos)
        << perUser.output();

    // The panel is missing here as well, but reset names the missing driver, while apply below
    // names the missing panel. The hint must include a command that registers a driver.
    const ProgramRun reset = vexacolor({"reset"});
    EXPECT_EQ(reset.exitCode, 1);
    EXPECT_NE(reset.out.find("reset failed: no graphics driver is registered"), std::string::npos)
        << reset.output();
    EXPECT_NE(reset.out.find("vexa-register-intel-sim"), std::string::npos);

    const ProgramRun apply = vexacolor({"apply", "srgb"});
    EXPECT_EQ(apply.exitCode, 1);
    EXPECT_NE(apply.err.find("no internal panel with an EDID found under"), std::string::npos);
}

}  // namespace
