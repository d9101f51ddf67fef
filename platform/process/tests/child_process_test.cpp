/*
 * Exercises process launching with real children, mostly small shell scripts whose exit codes
 * carry the result. The failure cases check both the error code and that no child is left behind.
 * The identity case needs root and compares the user IDs of the parent's threads before and after
 * a launch, while a second thread is kept alive.
 */
#include "process/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "temporary_folder.h"

namespace {

using namespace vexa::process;

std::int32_t runShell(const std::string& script) {
    pid_t pid = -1;
    EXPECT_EQ(startProcess({{"/bin/sh", "-c", script}, environmentWith({}), std::nullopt}, pid),
              0u);
    return waitForExit(pid);
}

TEST(ChildProcessTest, ExitStatusIsSignExtended) {
    // 252 read as a signed 8-bit value is 252 - 256 = -4, while 127 is the largest status that
    // stays positive. In the last case the shell kills itself, so the code comes from the signal:
    // 137.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"exit 0", 0},    {"exit 30", 30},  {"exit 100", 100},       {"exit 127", 127},
        {"exit 252", -4}, {"exit 255", -1}, {"kill -9 $$", 128 + 9},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(runShell(script), expected) << script;
    }
}

TEST(ChildProcessTest, ProgramsThatCannotRunAreReportedAndReaped) {
    vexa::testsupport::TemporaryFolder folder("vexa-child");
    const std::string plain = (folder.path() / "not-executable").string();
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    // With no execute bit set, execve fails with EACCES even for root.
    chmod(plain.c_str(), 0644);
    const std::pair<std::vector<std::string>, vexa::win32::DWORD> cases[] = {
        {{"/nonexistent/program"}, vexa::win32::ERROR_FILE_NOT_FOUND},
        {{plain}, vexa::win32::ERROR_ACCESS_DENIED},
        {{""}, vexa::win32::ERROR_FILE_NOT_FOUND},
        {{}, vexa::win32::ERROR_FILE_NOT_FOUND},
    };
    // The first two cases fail in the child's exec and come back through the error pipe; the two
    // with an empty program are refused before a child exists.
    for (const auto& [argv, expected] : cases) {
        pid_t pid = -1;
        EXPECT_EQ(startProcess({argv, {}, std::nullopt}, pid), expected);
    }
    // waitpid returns -1 only when the process has no children; a child still running would give
    // 0, and an unreaped one its process ID.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";
}

TEST(ChildProcessTest, EnvironmentOverridesReplaceAndAdd) {
    setenv("VEXA_ENV_KEPT", "1", 1);
    setenv("VEXA_ENV_REPLACED", "old", 1);
    const auto environment = environmentWith({"VEXA_ENV_REPLACED=new", "VEXA_ENV_ADDED=x"});
    // The result holds copies of the entries, so the variables can go before the checks.
    unsetenv("VEXA_ENV_KEPT");
    unsetenv("VEXA_ENV_REPLACED");
    auto count = [&](const std::string& entry) {
        return std::count(environment.begin(), environment.end(), entry);
    };
    EXPECT_EQ(count("VEXA_ENV_KEPT=1"), 1);
    EXPECT_EQ(count("VEXA_ENV_REPLACED=new"), 1);
    EXPECT_EQ(count("VEXA_ENV_REPLACED=old"), 0);
    EXPECT_EQ(count("VEXA_ENV_ADDED=x"), 1);
}

}  // namespace

namespace {

// The real, effective and saved user IDs of every thread of this process.
std::vector<std::string> threadUserIds() {
    std::vector<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // The whole line is kept, so a change to any one of the thread's user IDs makes the
            // later comparison fail.
            if (line.rfind("Uid:", 0) == 0) {
                ids.push_back(line);
            }
        }
    }
    return ids;
}

}  // namespace

// The child takes another identity while it shares the parent's memory; the
// parent's threads keep theirs, and the child still gets its own.
TEST(ChildProcessTest, AChildsNewIdentityLeavesEveryThreadOfTheParentAsItWas) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing identity needs root";
    }
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // A second thread has to exist during the launch, since the C library's setuid applies to
    // every thread of a process. The predicate also covers a notification sent before the wait
    // begins.
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return done; });
    });
    const auto before = threadUserIds();
    ASSERT_EQ(before.size(), 2u);

    vexa::testsupport::TemporaryFolder folder("vexa-child");
    // The shell opens the record file after it has become user 65534, who could not otherwise
    // create it in a folder owned by root.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const std::string record = (folder.path() / "uid").string();
    pid_t pid = -1;
    ASSERT_EQ(startProcess({{"/bin/sh", "-c", "id -u >" + record},
                            environmentWith({}),
                            Account{65534, 65534, "nobody"}},
                           pid),
              0u);
    EXPECT_EQ(waitForExit(pid), 0);
    // Compared while the second thread is still waiting, so both threads are listed again.
    EXPECT_EQ(threadUserIds(), before);
    {
        const std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    changed.notify_all();
    other.join();
    std::ifstream in(record);
    std::string uid;
    in >> uid;
    EXPECT_EQ(uid, "65534");
}
