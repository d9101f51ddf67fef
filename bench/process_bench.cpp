// `vexacolor apply srgb` as a whole process: its wall time against a trivial
// C program, and its peak resident memory (both libraries loaded, one colour
// change applied) against a process that builds the LittleCMS reference once.
// For information, the same figures of `vexacolor --help` (starting alone) and
// of a program that only loads the C++ runtime and SQLite, which every
// program of the system needs: what part of the ratio is ours to reduce.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vexa::bench;

constexpr int kRuns = 40;

// Runs the program to its end with output discarded; its peak resident set in
// KiB, or -1 when it did not start or did not succeed.
long runProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

int measure(const fs::path& folder) {
    const fs::path benchFolder = fs::read_symlink(folder / "lib").parent_path() / "bench";
    const std::vector<std::string> apply = {(folder / "bin/vexacolor").string(), "apply", "srgb"};
    const std::vector<std::string> trivial = {(benchFolder / "vexa-bench-trivial").string()};
    const std::vector<std::string> reference = {
        (benchFolder / "vexa-bench-lcms-reference").string()};
    const std::vector<std::string> runtimeFloor = {
        (benchFolder / "vexa-bench-runtime-floor").string()};
    const long applyMemory = runProcess(apply);
    const long referenceMemory = runProcess(reference);
    const long floorMemory = runProcess(runtimeFloor);
    if (applyMemory < 0 || referenceMemory < 0 || floorMemory < 0 || runProcess(trivial) < 0) {
        std::fprintf(stderr, "process_bench: a program failed\n");
        return 1;
    }
    const std::vector<std::string> startOnly = {(folder / "bin/vexacolor").string(), "--help"};
    const double trivialTime = medianMicroseconds(kRuns, [&] { runProcess(trivial); });
    const double applyTime = medianMicroseconds(kRuns, [&] { runProcess(apply); });
    // How much of it is starting the program (loading the C++ runtime, SQLite
    // and the system's libraries) rather than the colour change, and how much
    // of that start any C++ program with SQLite pays.
    const double startTime = medianMicroseconds(kRuns, [&] { runProcess(startOnly); });
    const double floorTime = medianMicroseconds(kRuns, [&] { runProcess(runtimeFloor); });
    report("vexacolor apply srgb, wall p50", applyTime, "trivial C program", trivialTime, "us",
           "<= 3.00");
    report("vexacolor --help, wall p50", startTime, "trivial C program", trivialTime, "us",
           "information");
    report("C++ runtime + SQLite only, wall p50", floorTime, "trivial C program", trivialTime, "us",
           "information");
    report("peak RSS, load both and apply", static_cast<double>(applyMemory),
           "peak RSS, LittleCMS reference once", static_cast<double>(referenceMemory), "KiB",
           "<= 1.50");
    report("peak RSS, C++ runtime + SQLite only", static_cast<double>(floorMemory),
           "peak RSS, LittleCMS reference once", static_cast<double>(referenceMemory), "KiB",
           "information");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runInSandbox(argc, argv, {"vexacolor"}, measure);
}
