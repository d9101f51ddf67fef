// The launchers and the vexfw runs, against a fake logind on a private
// system bus, with the launch recorder as the child.
#include <sys/stat.h>

#include "controller_fixture.h"
#include "launch_record.h"
#include "text/wide_text.h"

namespace {

using tinto::LaunchToken;
using vexa::testsupport::LaunchRecord;

// A recorder program stands in for the real tools and writes down the arguments, identity,
// environment and descriptors it was started with. The tests steer it through environment
// variables, launch it through the controller, then compare its record and the service log with
// what was expected. Session launches also need a fake logind on the private bus, while the vexfw
// runs work without one.
constexpr char kLaunch[] = "ColorController::LaunchWithoutUIAndWait";

class ChildProgramsTest : public tinto::tests::ControllerTest {
  protected:
    ChildProgramsTest() {
        // The recorder may run as uid 65534 rather than as the test's own user, so the folder must
        // be writable by everyone for the record to be created.
        chmod(records_.path().c_str(), 0777);
        setenv("VEXA_LAUNCH_RECORD", recordPath().c_str(), 1);
    }
    // The variables belong to the whole test process, so an exit code left set here would carry
    // over into later tests.
    ~ChildProgramsTest() override {
        unsetenv("VEXA_LAUNCH_RECORD");
        unsetenv("VEXA_LAUNCH_EXIT");
    }
    std::string recordPath() const { return (records_.path() / "record").string(); }

    static std::wstring recorder() { return vexa::text::wideFromUtf8(LAUNCH_RECORDER); }

    vexa::testsupport::TemporaryFolder records_{"vexa-records"};
    vexa::testsupport::PrivateSystemBus bus_;
    // Declared after the bus, the controller is destroyed before it, so its destructor runs while
    // the bus still exists.
    tinto::ColorController controller_;
};

TEST_F(ChildProgramsTest, ChildRunsWithTheTokensIdentityAndItsExitCodeIsSignExtended) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing identity needs root";
    }
    vexa::testsupport::startFakeLogind(bus_, "2", 65534, "nobody", "x11", ":0");
    // An exit status is one byte, and 252 read as a signed byte is 252 - 256 = -4, which as a
    // DWORD is 0xFFFFFFFC.
    setenv("VEXA_LAUNCH_EXIT", "252", 1);
    const std::wstring commandLine =
        L"\"" + recorder() + L"\" \"18\" \"30\" \"3\" \"Vexa Book 14\"";
    EXPECT_EQ(controller_.LaunchWithoutUIAndWait(commandLine, LaunchToken::UserToken), 0xFFFFFFFCu);
    EXPECT_TRUE(logged(kLaunch, "CreateProcess succeed"));
    EXPECT_TRUE(logged(kLaunch, "CreateProcess exitCode: -4"));
    auto record = LaunchRecord::read(recordPath());
    EXPECT_EQ(record.arguments,
              (std::vector<std::string>{LAUNCH_RECORDER, "18", "30", "3", "Vexa Book 14"}));
    EXPECT_EQ(record.uid, 65534u);
    EXPECT_EQ(record.environment["DISPLAY"], ":0");

    unsetenv("VEXA_LAUNCH_EXIT");
    EXPECT_EQ(controller_.LaunchWithoutUIAndWait(L"\"" + recorder() + L"\" /E",
                                                 LaunchToken::WinlogonToken),
              0u);
    record = LaunchRecord::read(recordPath());
    // The system token changes the identity but not the session: the child runs as root, yet its
    // USER is still the person logged on.
    EXPECT_EQ(record.uid, 0u);
    EXPECT_EQ(record.environment["USER"], "nobody");
}

TEST_F(ChildProgramsTest, NobodyLoggedOnOrAProgramThatCannotRunGivesZero) {
    const std::wstring commandLine = L"\"" + recorder() + L"\" /RESET";
    // No logind on the bus.
    EXPECT_EQ(controller_.LaunchWithoutUIAndWait(commandLine, LaunchToken::UserToken), 0u);
    // Nobody at seat0.
    vexa::testsupport::startFakeLogind(bus_);
    EXPECT_EQ(controller_.LaunchWithoutUIAndWait(commandLine, LaunchToken::WinlogonToken), 0u);
    // No record at all shows that neither launch got as far as running the recorder, which the
    // returned 0 could not show by itself.
    EXPECT_FALSE(LaunchRecord::read(recordPath()).found);
    // Someone logged on, but the program is missing.
    bus_.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
              "AddSession", "ssusb", "3", "seat0", 0u, "root", 1);
    EXPECT_EQ(controller_.LaunchWithoutUIAndWait(L"\"/nonexistent/vexgpucmd\" /E",
                                                 LaunchToken::WinlogonToken),
              0u);
    EXPECT_TRUE(logged(kLaunch, "CreateProcess failed"));
    EXPECT_FALSE(logged(kLaunch, "CreateProcess succeed"));
}

TEST_F(ChildProgramsTest, FirmwareToolRunsWithItsOneArgumentAndReportsItsExitCode) {
    controller_.fwToolPath = recorder();
    setenv("VEXA_LAUNCH_EXIT", "252", 1);
    EXPECT_EQ(controller_.RefreshBinFile(), 0xFFFFFFFCu);
    EXPECT_TRUE(logged("ColorController::RefreshBinFile", "RefreshBinFile -GetbyDefault"));
    EXPECT_TRUE(logged("ColorController::RefreshBinFile", "RefreshBinFile exitCode: fffffffc"));
    auto record = LaunchRecord::read(recordPath());
    EXPECT_EQ(record.arguments, (std::vector<std::string>{LAUNCH_RECORDER, "-GetbyDefault"}));
    // This path does not switch user, so the child keeps the test's own identity and the test
    // needs no root.
    EXPECT_EQ(record.uid, geteuid());
    EXPECT_EQ(record.cwd, "/");
    // The comparison covers the whole map, so any further descriptor inherited from the parent
    // would fail it too.
    EXPECT_EQ(record.descriptors,
              (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));

    setenv("VEXA_LAUNCH_EXIT", "100", 1);
    controller_.CheckBinFile();
    EXPECT_EQ(LaunchRecord::read(recordPath()).arguments,
              (std::vector<std::string>{LAUNCH_RECORDER, "-CheckStatus"}));
    EXPECT_TRUE(logged("ColorController::CheckBinFile", "CheckBinFile -CheckStatus"));
    // The code is logged in hexadecimal, so 100 appears as 64.
    EXPECT_TRUE(logged("ColorController::CheckBinFile", "CheckBinFile exitCode: 64"));
}

TEST_F(ChildProgramsTest, MissingFirmwareToolIsNotStarted) {
    controller_.fwToolPath = L"/nonexistent/vexfw";
    EXPECT_EQ(controller_.RunElevatedAndWait(controller_.fwToolPath, L"-CheckStatus"), 9999u);
    controller_.CheckBinFile();
    // 270f is 9999 in hexadecimal, the value of kElevatedNotStarted: CheckBinFile logs a failed
    // start as if it were an exit code.
    EXPECT_TRUE(logged("ColorController::CheckBinFile", "CheckBinFile exitCode: 270f"));
    // A parameter is one argument, whatever it holds: nothing is interpreted.
    controller_.fwToolPath = recorder();
    // If a shell saw this text, the semicolon would split it and the quotes would vanish; the
    // record must show it unchanged as a single argument.
    EXPECT_EQ(controller_.RunElevatedAndWait(recorder(), L"-CheckStatus; rm -rf / \"x\""), 0u);
    EXPECT_EQ(LaunchRecord::read(recordPath()).arguments,
              (std::vector<std::string>{LAUNCH_RECORDER, "-CheckStatus; rm -rf / \"x\""}));
}

}  // namespace
