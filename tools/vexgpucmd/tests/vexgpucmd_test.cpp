// The vexgpucmd stand-in end to end: the real program, libvexhue, libvexgpu
// and the simulated Intel panel in a temporary simulated laptop, compared
// with what vexacolor loads for the same mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/simulated_laptop.h"
#include "program_run.h"
#include "records/record_builder.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// Outcome of one program run. The output has to include standard error as well as standard output,
// because the usage-error cases below look for text that vexgpucmd prints to stderr.
struct Result {
    int exitCode;
    std::string output;
};

class VexgpucmdTest : public testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so a record rewritten or a ramp changed in
    // one test doesn't carry over to the next.
    void SetUp() override {
        // A session's user must reach the programs beside the service.
        chmod(folder_.c_str(), 0755);
        laptop_.installPrograms({"vexgpucmd", "vexacolor"});
        laptop_.writeCalibrationRecord();
        laptop_.addPanel();
        laptop_.registerDriver();
    }

    // Runs a program beside the service, as root or through setpriv as the
    // session's user.
    Result run(const std::string& program, std::vector<std::string> arguments,
               bool asUser = false) {
        // Both inserts go at the front, so the program path must go in first: the final order is
        // setpriv with its options, the program, then its own arguments.
        arguments.insert(arguments.begin(), laptop_.program(program).string());
        if (asUser) {
            arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=65534",
                                                 "--regid=65534", "--init-groups"});
        }
        const auto run =
            vexa::testsupport::runProgram(arguments, {{"VEXA_ROOT", laptop_.root().string()}});
        return {run.exitCode, run.output()};
    }

    // Reads the simulated panel's current gamma ramp from its file. Each call is a fresh snapshot,
    // so take it after the program whose effect is being checked has finished.
    std::vector<std::uint8_t> ramp() {
        return vexa::testsupport::readFileBytes(laptop_.root() /
                                                "run/vexa/display-sim/intel/gamma-ramp.bin");
    }

    // Declaration order matters: folder_ refers into temporary_ and laptop_ is built from folder_.
    // Destruction runs in reverse, so the laptop goes before its folder.
    vexa::testsupport::TemporaryFolder temporary_{"vexgpucmd"};
    const fs::path& folder_ = temporary_.path();
    vexa::fixtures::SimulatedLaptop laptop_{folder_, vexa::testsupport::buildTree()};
};

TEST_F(VexgpucmdTest, ProfileAppliesItsColourModeAndResetRestoresTheNativeRamp) {
    ASSERT_EQ(run("vexacolor", {"apply", "srgb"}).exitCode, 0);
    const auto srgb = ramp();
    ASSERT_EQ(run("vexacolor", {"reset"}).exitCode, 0);
    const auto native = ramp();
    // These two checks keep the later comparisons meaningful: empty ramps would compare equal, and
    // if sRGB matched the native ramp, a vexgpucmd that did nothing would still pass.
    ASSERT_EQ(srgb.size(), 1536u);
    ASSERT_NE(srgb, native);

    // Profile 2 selects the table's second entry, colour mode 2, which is sRGB. The panel is at
    // its native ramp here, so a match proves that this run changed it.
    Result r = run("vexgpucmd", {"12", "30", "2", "Vexa Book 14"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ramp(), srgb);
    r = run("vexgpucmd", {"/RESET"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ramp(), native);
}

TEST_F(VexgpucmdTest, TheSessionsUserCanDriveThePanel) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running as another user needs root";
    }
    ASSERT_EQ(run("vexacolor", {"apply", "dci-p3"}).exitCode, 0);
    const auto p3 = ramp();
    ASSERT_EQ(run("vexacolor", {"reset"}).exitCode, 0);
    const auto native = ramp();

    // Profile 4 is colour mode 8, plain DCI-P3; profile 3 is the separate D65-white variant, mode
    // 4.
    Result r = run("vexgpucmd", {"12", "30", "4", "Vexa Book 14"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ramp(), p3) << r.output;
    r = run("vexgpucmd", {"/RESET"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ramp(), native);
}

TEST_F(VexgpucmdTest, EngineStatusIsTheExitCode) {
    // A panel date that is not the record's and no golden record: the engine
    // falls back to the native response and reports 0; a mode the record
    // does not support is -3, which exits 253.
    Result r = run("vexgpucmd", {"1", "2", "2", "Vexa Book 14"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    vexa::recordgen::RecordFields fields;
    // Only bit 1 is set, so sRGB (mode 2) is the sole supported mode. Profile 1 below asks for
    // mode 1, and 1 & 2 is 0.
    fields.supportedModes = 0x02;
    laptop_.writeCalibrationRecord(fields);
    r = run("vexgpucmd", {"12", "30", "1", "Vexa Book 14"});
    EXPECT_EQ(r.exitCode, 253) << r.output;
}

TEST_F(VexgpucmdTest, OtherCommandsAndUsage) {
    const auto before = ramp();
    // Each output is matched as a substring, so the empty string for /E and /D checks nothing
    // beyond the exit code. Options are case-sensitive, and only the first argument is tested for
    // being one: --bogus is rejected despite the valid count of four, while -1 as a profile fails
    // the 1 to 6 range check instead.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output;
    } cases[] = {
        {{"/E"}, 0, ""},
        {{"/D"}, 0, ""},
        {{"/ALL", "Vexa Book 14"}, 0, "  2  sRGB (colour mode 2)"},
        {{"--help"}, 0, "usage: vexgpucmd"},
        {{"/?"}, 0, "usage: vexgpucmd"},
        {{}, 2, "vexgpucmd: unknown command line\nusage: vexgpucmd"},
        {{"/e"}, 2, "vexgpucmd: unknown option /e\nusage: vexgpucmd"},
        {{"--bogus", "12", "30", "2"}, 2, "vexgpucmd: unknown option --bogus\nusage: vexgpucmd"},
        {{"/ALL"}, 2, "usage: vexgpucmd"},
        {{"/RESET", "now"}, 2, "vexgpucmd: unknown command line\nusage: vexgpucmd"},
        {{"12", "30", "0", "model"}, 2, "usage: vexgpucmd"},
        {{"12", "30", "7", "model"}, 2, "usage: vexgpucmd"},
        {{"12", "30", "-1", "model"}, 2, "usage: vexgpucmd"},
        {{"12", "30", "32769", "model"}, 2, "usage: vexgpucmd"},
        {{"256", "30", "2", "model"}, 2, "usage: vexgpucmd"},
        {{"12", "x", "2", "model"}, 2, "usage: vexgpucmd"},
        {{"12", "30", "2"}, 2, "usage: vexgpucmd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Result r = run("vexgpucmd", c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    }
    // Compared once after the loop, so a failure here doesn't tell which command line changed the
    // ramp.
    EXPECT_EQ(ramp(), before) << "nothing reached the panel";
}

}  // namespace
