/*
 * Prepares a test's library folder, resolves the double's state through the dynamic loader, and
 * re-executes the running test program for a single test. The parent and child of that
 * re-execution are told apart only by an environment variable, which the parent adds to the
 * child's copy and not to its own environment.
 */
#include "nvapi_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vexa::nvapitest {

namespace {
constexpr char freshMarker[] = "VEXA_FRESH_TEST_PROCESS";
}

void installNvapiLibrary(const std::string& root, const std::string& library) {
    namespace fs = std::filesystem;
    const fs::path link = fs::path(root) / "usr/lib/vexa/nvapi/libnvapi64.so";
    fs::create_directories(link.parent_path());
    // A missing link is no error here, while creating a link over an existing name would fail, so
    // repeated calls replace the earlier link.
    fs::remove(link);
    // A relative link target would be resolved from the link's own folder, so the path is made
    // absolute.
    fs::create_symlink(fs::absolute(library), link);
}

RecordingNvapi& recordingNvapi(const std::string& doublePath) {
    void* module = dlopen(doublePath.c_str(), RTLD_NOW);
    if (module == nullptr) {
        throw std::runtime_error(dlerror());
    }
    auto* stateOf = reinterpret_cast<RecordingNvapi* (*)()>(dlsym(module, "recordingNvapi"));
    if (stateOf == nullptr) {
        throw std::runtime_error("recording double without recordingNvapi");
    }
    return *stateOf();
}

bool freshTestProcess() {
    if (std::getenv(freshMarker) != nullptr) {
        return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string program = "/proc/self/exe";
    std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        variables.emplace_back(*e);
    }
    variables.push_back(std::string(freshMarker) + "=1");
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, because growing it could move the
    // strings.
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start a fresh test process";
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit status, so the way it ended is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed in its fresh process (its output is above)";
    return false;
}

}  // namespace vexa::nvapitest
