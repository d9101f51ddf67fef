#include "process/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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
    chmod(plain.c_str(), 0644);
    const std::pair<std::vector<std::string>, vexa::win32::DWORD> cases[] = {
        {{"/nonexistent/program"}, vexa::win32::ERROR_FILE_NOT_FOUND},
        {{plain}, vexa::win32::ERROR_ACCESS_DENIED},
        {{""}, vexa::win32::ERROR_FILE_NOT_FOUND},
        {{}, vexa::win32::ERROR_FILE_NOT_FOUND},
    };
    for (const auto& [argv, expected] : cases) {
        pid_t pid = -1;
        EXPECT_EQ(startProcess({argv, {}, std::nullopt}, pid), expected);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";
}

TEST(ChildProcessTest, EnvironmentOverridesReplaceAndAdd) {
    setenv("VEXA_ENV_KEPT", "1", 1);
    setenv("VEXA_ENV_REPLACED", "old", 1);
    const auto environment = environmentWith({"VEXA_ENV_REPLACED=new", "VEXA_ENV_ADDED=x"});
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
