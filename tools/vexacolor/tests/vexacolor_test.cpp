// vexacolor end to end: the real program, libvexhue, libvexgpu and the
// simulated Intel panel in a temporary simulated laptop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures/edid_builder.h"
#include "fixtures/simulated_machine.h"
#include "records/record_builder.h"
#include "sync_calls.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using vexa::recordgen::buildRecord;
using vexa::recordgen::RecordFields;

struct Result {
    int exitCode;
    std::string output;
};

class VexacolorTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* build = std::getenv("VEXA_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        build_ = build;
        root_ = folder_ / "root";
        // The program reads its records from its own folder: give it one.
        fs::create_directories(folder_ / "bin");
        fs::copy_file(build_ / "bin" / "vexacolor", folder_ / "bin" / "vexacolor");
        fs::create_directory_symlink(build_ / "lib", folder_ / "lib");

        vexa::fixtures::SimulatedMachine machine(root_.string());
        machine.addCard(0, "i915");
        machine.addConnector(0, "eDP-1", true, vexa::fixtures::buildEdid({}));
        machine.setProductName("Vexa Book 14");
        ASSERT_EQ(
            std::system(("VEXA_ROOT='" + root_.string() + "' '" +
                         (build_ / "bin" / "vexa-register-intel-sim").string() + "' >/dev/null")
                            .c_str()),
            0);
    }

    void writeBeside(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(folder_ / "bin" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    Result vexacolor(const std::string& arguments) {
        const std::string command = "VEXA_ROOT='" + root_.string() + "' '" +
                                    (folder_ / "bin" / "vexacolor").string() + "' " + arguments +
                                    " </dev/null 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string output;
        std::array<char, 4096> buffer;
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
            output.append(buffer.data(), n);
        }
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    // Runs the program with every call that flushes data to disk forbidden: it
    // ends with SIGSYS at the first one. The wait status.
    int vexacolorWithoutSync(const std::string& arguments) {
        const std::string command = "exec '" + (folder_ / "bin" / "vexacolor").string() + "' " +
                                    arguments + " </dev/null >/dev/null 2>&1";
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("VEXA_ROOT", root_.c_str(), 1);
            if (vexa::testsupport::trapSyncCalls()) {
                ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    std::vector<std::uint8_t> panelFile(const std::string& name) {
        std::ifstream in(root_ / "run/vexa/display-sim/intel" / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    vexa::testsupport::TemporaryFolder temporary_{"vexacolor"};
    const fs::path& folder_ = temporary_.path();
    fs::path build_, root_;
};

TEST_F(VexacolorTest, AppliesModesToThePanel) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    const Result applied = vexacolor("apply srgb");
    EXPECT_EQ(applied.exitCode, 0) << applied.output;
    EXPECT_NE(applied.output.find("colour mode applied"), std::string::npos);
    const auto srgbRamp = panelFile("gamma-ramp.bin");
    ASSERT_EQ(srgbRamp.size(), 1536u);

    const Result adjusted = vexacolor("adjust srgb --brightness 0.3 --temperature 5000");
    EXPECT_EQ(adjusted.exitCode, 0) << adjusted.output;
    const auto adjustedRamp = panelFile("gamma-ramp.bin");
    ASSERT_EQ(adjustedRamp.size(), 1536u);
    EXPECT_NE(adjustedRamp, srgbRamp) << "the adjustment reached the panel";

    const Result reset = vexacolor("reset");
    EXPECT_EQ(reset.exitCode, 0) << reset.output;
}

TEST_F(VexacolorTest, ExplainsTheGoldenFallback) {
    writeBeside("Golden_Vexa Book 14.bin", buildRecord({}));
    const Result r = vexacolor("apply srgb");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("golden record Golden_Vexa Book 14.bin used because the calibration "
                            "file is missing"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("status 0x1010002"), std::string::npos);
}

TEST_F(VexacolorTest, FailuresExitNonZero) {
    RecordFields f;
    f.supportedModes = 0x02;
    writeBeside("DisplayColorProfile.bin", buildRecord(f));
    EXPECT_EQ(vexacolor("apply adobe-rgb").exitCode, 1);
    EXPECT_EQ(vexacolor("apply 3").exitCode, 1);
    EXPECT_EQ(vexacolor("apply").exitCode, 2);
    EXPECT_EQ(vexacolor("bogus").exitCode, 2);
    EXPECT_EQ(vexacolor("apply srgb --week 300").exitCode, 2);
    EXPECT_EQ(vexacolor("create-profile srgb --week 1 --year 1").exitCode, 1) << "another panel";
    EXPECT_EQ(vexacolor("--help").exitCode, 0);
}

TEST_F(VexacolorTest, CreatesAndAssociatesAProfile) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    EXPECT_EQ(vexacolor("enable-management").exitCode, 0);
    const Result r = vexacolor("create-profile srgb --name Panel");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Create icc profile...Success!"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Switching color profile...Success!"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("profile written and made the panel's default"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(root_ / "usr/local/share/color/icc/Panel_sRGB.icc"));

    const Result accented = vexacolor(
        "create-profile rec709 --name '\xc3\x89"
        "cran'");
    EXPECT_EQ(accented.exitCode, 0) << accented.output;
    EXPECT_TRUE(fs::is_regular_file(root_ / "usr/local/share/color/icc/\xc3\x89"
                                            "cran_Rec 709..icc"));
}

TEST_F(VexacolorTest, AColourChangeNeverFlushesToDisk) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // Settings written before, as the service and the installer do.
    ASSERT_EQ(vexacolor("enable-management").exitCode, 0);
    for (const char* change : {"apply srgb", "adjust srgb --brightness 0.3 --temperature 5000",
                               "adjust srgb --gamma 2.4", "reset"}) {
        const auto before = panelFile("gamma-ramp.bin");
        const int status = vexacolorWithoutSync(change);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << change << ": " << (WIFSIGNALED(status) ? "ended by signal " : "exit status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        EXPECT_NE(panelFile("gamma-ramp.bin"), before) << change << " reached the panel";
    }
    // The same watch catches a program that writes the settings store.
    const int status = vexacolorWithoutSync("disable-per-user");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS);
}

TEST_F(VexacolorTest, ProfileThatWasNotAssociatedIsAFailure) {
    writeBeside("DisplayColorProfile.bin", buildRecord({}));
    // Calibration management is off: the profile is written, the association fails.
    const Result r = vexacolor("create-profile srgb");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Failed... return code : -4"), std::string::npos) << r.output;
}

}  // namespace
