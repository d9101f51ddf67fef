/*
 * Launches a recorder program through startInActiveSession, with a fake logind on a private bus,
 * and checks what the child received. A test sets up the fake session it needs, calls Launch, and
 * reads the record file whose path the fixture puts in VEXA_LAUNCH_RECORD. That variable reaches
 * the child because the launch environment includes the caller's own. The two tests that check the
 * child's identity need root and are skipped without it.
 */
#include "session/session_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launch_record.h"
#include "process/child_process.h"
#include "text/wide_text.h"

namespace {

using vexa::session::SessionIdentity;
using vexa::session::startInActiveSession;
using vexa::testsupport::LaunchRecord;

constexpr uid_t kNobody = 65534;

// Children of this process that have ended but were not reaped (the bus
// daemon and the fake logind are children, too, so waitpid(-1) cannot tell).
int zombieChildren() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // The program name in stat stands in parentheses and may itself contain ')' or spaces, so
        // parsing starts after the last ')'. Entries in /proc without such a file are passed over.
        if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) {
            continue;
        }
        // The 2 skips ')' and the space after it: "42 (a) b) Z 7" leaves "Z 7", the state and then
        // the parent's process ID.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        zombies += parent == getpid() && state == 'Z';
    }
    return zombies;
}

class SessionLaunchTest : public ::testing::Test {
  protected:
    SessionLaunchTest() {
        // The child may run as another user: it must be able to write here.
        chmod(folder_.path().c_str(), 0777);
        setenv("VEXA_LAUNCH_RECORD", recordPath().c_str(), 1);
    }
    ~SessionLaunchTest() override {
        unsetenv("VEXA_LAUNCH_RECORD");
        unsetenv("VEXA_LAUNCH_EXIT");
    }

    std::string recordPath() const { return (folder_.path() / "record").string(); }

    // Runs the recorder with `arguments` appended to its quoted path.
    vexa::win32::DWORD Launch(const std::wstring& arguments, SessionIdentity identity,
                              std::int32_t* exitCode = nullptr) {
        // The quotes keep a recorder path with spaces together as the first item.
        const std::wstring commandLine =
            L"\"" + vexa::text::wideFromUtf8(LAUNCH_RECORDER) + L"\" " + arguments;
        pid_t pid = -1;
        const auto error = startInActiveSession(commandLine, identity, pid);
        // A pid is waited for only after a successful start. The wait also means the child has
        // ended before a test reads its record.
        if (error == 0) {
            const std::int32_t code = vexa::process::waitForExit(pid);
            if (exitCode != nullptr) {
                *exitCode = code;
            }
        }
        return error;
    }

    vexa::testsupport::TemporaryFolder folder_{"vexa-launch"};
    vexa::testsupport::PrivateSystemBus bus_;
};

TEST_F(SessionLaunchTest, SessionUserGetsTheUsersIdentityAndTheSessionEnvironment) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing identity needs root";
    }
    vexa::testsupport::startFakeLogind(bus_, "c7", kNobody, "nobody", "x11", ":5");
    setenv("VEXA_SERVICE_OWN", "kept", 1);
    // The two variables check opposite rules: HOME must be replaced by the account's own folder,
    // while VEXA_SERVICE_OWN must pass through unchanged.
    setenv("HOME", "/root-home-replaced", 1);
    // A descriptor of the caller without close-on-exec must not reach the child.
    const int leaked = open("/dev/zero", O_RDONLY);
    // Once the C++ escapes are resolved, the last item is a\\"b\"c". The two backslashes before a
    // quote give one backslash and the quote opens a quoted part, \" is a literal quote, and the
    // final quote closes it, which leaves a\b"c. The trailing blank adds no argument.
    ASSERT_EQ(Launch(L"\"3\" \"Vexa Book 14\" /ALL a\\\\\"b\\\"c\" ", SessionIdentity::SessionUser),
              0u);
    close(leaked);
    unsetenv("VEXA_SERVICE_OWN");

    const auto record = LaunchRecord::read(recordPath());
    ASSERT_TRUE(record.found);
    EXPECT_EQ(record.arguments,
              (std::vector<std::string>{LAUNCH_RECORDER, "3", "Vexa Book 14", "/ALL", "a\\b\"c"}));
    EXPECT_EQ(record.uid, kNobody);
    EXPECT_EQ(record.euid, kNobody);
    EXPECT_EQ(record.gid, 65534u);
    EXPECT_EQ(record.egid, 65534u);
    // The caller's supplementary groups must be gone, leaving just the user's own.
    EXPECT_EQ(record.groups, std::vector<gid_t>{65534});
    EXPECT_EQ(record.cwd, "/");
    // The whole map is compared, so the descriptor opened above would show up as an extra entry.
    EXPECT_EQ(record.descriptors,
              (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    const std::map<std::string, std::string> expected = {
        {"HOME", "/nonexistent"},
        {"USER", "nobody"},
        {"LOGNAME", "nobody"},
        {"SHELL", "/usr/sbin/nologin"},
        {"XDG_RUNTIME_DIR", "/run/user/65534"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus"},
        {"XDG_SESSION_ID", "c7"},
        {"XDG_SESSION_TYPE", "x11"},
        {"DISPLAY", ":5"},
        {"VEXA_SERVICE_OWN", "kept"},
    };
    for (const auto& [name, value] : expected) {
        // at() throws on a missing name, so an absent variable is turned into a text that fails
        // the comparison and is reported by name.
        EXPECT_EQ(record.environment.count(name) ? record.environment.at(name) : "<absent>", value)
            << name;
    }
}

TEST_F(SessionLaunchTest, RootIdentityKeepsRootWithTheSessionEnvironment) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the root identity needs root";
    }
    vexa::testsupport::startFakeLogind(bus_, "4", kNobody, "nobody", "wayland", "");
    // The child also gets the caller's variables, so a DISPLAY set where the tests run would spoil
    // the last check.
    unsetenv("DISPLAY");
    ASSERT_EQ(Launch(L"/E", SessionIdentity::Root), 0u);
    const auto record = LaunchRecord::read(recordPath());
    ASSERT_TRUE(record.found);
    EXPECT_EQ(record.arguments, (std::vector<std::string>{LAUNCH_RECORDER, "/E"}));
    EXPECT_EQ(record.uid, 0u);
    EXPECT_EQ(record.environment.at("USER"), "nobody");
    EXPECT_EQ(record.environment.at("XDG_SESSION_ID"), "4");
    EXPECT_EQ(record.environment.at("XDG_SESSION_TYPE"), "wayland");
    EXPECT_EQ(record.environment.count("DISPLAY"), 0u) << "a session without a display";
}

TEST_F(SessionLaunchTest, NoActiveSessionNoLogindOrNoAccountFailsWithoutStarting) {
    // No logind on the bus at all.
    EXPECT_EQ(Launch(L"x", SessionIdentity::SessionUser), vexa::win32::ERROR_NO_TOKEN);
    // A seat nobody is logged on at.
    vexa::testsupport::startFakeLogind(bus_);
    EXPECT_EQ(Launch(L"x", SessionIdentity::SessionUser), vexa::win32::ERROR_NO_TOKEN);
    EXPECT_EQ(Launch(L"x", SessionIdentity::Root), vexa::win32::ERROR_NO_TOKEN);
    // A user without an account entry.
    bus_.call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
              "AddSession", "ssusb", "9", "seat0", 3999999u, "ghost", 1);
    // Here the session is found, and the failure comes from the account lookup for uid 3999999.
    EXPECT_EQ(Launch(L"x", SessionIdentity::SessionUser), vexa::win32::ERROR_NO_TOKEN);
    // One check covers the launches above: had the recorder run in one of them, its record would
    // be there.
    EXPECT_FALSE(LaunchRecord::read(recordPath()).found);
}

TEST_F(SessionLaunchTest, AProgramThatCannotRunIsNotStartedAndLeavesNoChild) {
    vexa::testsupport::startFakeLogind(bus_, "2", 0, "root");
    pid_t pid = -1;
    EXPECT_EQ(startInActiveSession(L"\"/nonexistent/vexgpucmd\" /E", SessionIdentity::Root, pid),
              vexa::win32::ERROR_FILE_NOT_FOUND);
    // A blank line splits into no items and is refused before the session is looked up, with the
    // same error as a missing program.
    EXPECT_EQ(startInActiveSession(L"   ", SessionIdentity::Root, pid),
              vexa::win32::ERROR_FILE_NOT_FOUND);
    // The test never waits for a child itself, so one left behind by the failed start would be
    // counted here.
    EXPECT_EQ(zombieChildren(), 0) << "no child left to reap";
}

TEST_F(SessionLaunchTest, ExitCodesAreSignExtended) {
    vexa::testsupport::startFakeLogind(bus_, "2", 0, "root");
    // An exit status carries 8 bits, read here as a signed value: 100 is below 128 and stays 100,
    // while 252 becomes 252 - 256 = -4.
    for (const auto& [status, expected] :
         {std::pair{"0", 0}, std::pair{"30", 30}, std::pair{"100", 100}, std::pair{"252", -4},
          std::pair{"255", -1}}) {
        setenv("VEXA_LAUNCH_EXIT", status, 1);
        // No 8-bit status can give 12345, so a code that was never written would be noticed.
        std::int32_t code = 12345;
        ASSERT_EQ(Launch(L"", SessionIdentity::Root, &code), 0u);
        EXPECT_EQ(code, expected) << status;
    }
}

}  // namespace
