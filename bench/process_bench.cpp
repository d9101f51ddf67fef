// `vexacolor apply srgb` as a whole process: its wall time against a trivial
// C program. The peak resident memory of a process that loads both libraries
// and applies a colour mode once (vexa-bench-library-caller, as an outside
// caller of the engine) against a process that builds the LittleCMS
// reference once. For information, the other figure of each, and both of
// `vexacolor --help` (starting alone) and of a program that only loads the
// C++ runtime and SQLite, which every program of the system needs, and then
// also reads the settings store once: what part of the ratios is ours to
// reduce.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_sandbox.h"
#include "program_run.h"
#include "registry/registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vexa::bench;

constexpr int kTurns = 150;
constexpr int kWarmUpTurns = 10;
constexpr int kMemoryRuns = 9;

// Runs the program to its end with output discarded; false when it did not
// start or did not succeed.
bool runProcess(const std::vector<std::string>& arguments) {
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
        return false;
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program's peak resident set in KiB, measured by the small helper that
// runs it: the median of several runs, since where the loader places each
// library changes how much of it the kernel maps around the pages touched.
// -1 when a run did not succeed.
double peakMemory(const fs::path& benchFolder, const std::vector<std::string>& arguments) {
    std::vector<std::string> helper = {(benchFolder / "vexa-bench-peak-memory").string()};
    helper.insert(helper.end(), arguments.begin(), arguments.end());
    std::vector<double> peaks;
    for (int run = 0; run < kMemoryRuns; ++run) {
        const vexa::testsupport::ProgramRun measured = vexa::testsupport::runProgram(helper);
        if (measured.exitCode != 0) {
            return -1;
        }
        peaks.push_back(std::atof(measured.out.c_str()));
    }
    return median(std::move(peaks));
}

// A program measured against the references: the figure's name, its command
// line and the targets of its time and memory ratios.
struct Measured {
    std::string figure;
    std::vector<std::string> arguments;
    std::string timeTarget;
    std::string memoryTarget;
};

// The median wall time of each command line in microseconds, run in turns
// (one run of each, again and again) so that a change of the machine's load
// falls on all of them alike.
std::vector<double> medianTimesInTurns(const std::vector<std::vector<std::string>>& commands) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> samples(commands.size());
    for (int turn = -kWarmUpTurns; turn < kTurns; ++turn) {
        for (size_t i = 0; i < commands.size(); ++i) {
            const auto start = Clock::now();
            runProcess(commands[i]);
            if (turn >= 0) {
                samples[i].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& times : samples) {
        medians.push_back(median(std::move(times)));
    }
    return medians;
}

int measure(const fs::path& folder) {
    const fs::path benchFolder = fs::read_symlink(folder / "lib").parent_path() / "bench";
    const std::string vexacolor = (folder / "bin/vexacolor").string();
    const std::string runtimeFloor = (benchFolder / "vexa-bench-runtime-floor").string();
    const std::vector<std::string> trivial = {(benchFolder / "vexa-bench-trivial").string()};
    const std::vector<std::string> reference = {
        (benchFolder / "vexa-bench-lcms-reference").string()};
    // The engine reads the calibration record beside the calling program.
    const fs::path libraryCaller = folder / "bin/vexa-bench-library-caller";
    fs::copy_file(benchFolder / libraryCaller.filename(), libraryCaller,
                  fs::copy_options::overwrite_existing);
    // Beside the colour change: how much of it is starting the program
    // (loading the C++ runtime, SQLite and the system's libraries), and how
    // much any C++ program that reads the settings store pays. The apply's
    // goal is against xrandr on a real X server (xrandr_apply_bench); against
    // a trivial program it is shown for information.
    const std::vector<Measured> programs = {
        {"vexacolor apply srgb", {vexacolor, "apply", "srgb"}, "information", "information"},
        {"both libraries, apply once", {libraryCaller.string()}, "information", "<= 1.50"},
        {"vexacolor --help", {vexacolor, "--help"}, "information", "information"},
        {"C++ runtime + SQLite only", {runtimeFloor}, "information", "information"},
        {"... and one read of the store",
         {runtimeFloor, vexa::registry::databasePath()},
         "information",
         "information"},
    };

    const double referenceMemory = peakMemory(benchFolder, reference);
    std::vector<double> memory;
    std::vector<std::vector<std::string>> commands = {trivial};
    for (const Measured& program : programs) {
        memory.push_back(peakMemory(benchFolder, program.arguments));
        commands.push_back(program.arguments);
        if (memory.back() < 0) {
            std::fprintf(stderr, "process_bench: %s failed\n", program.figure.c_str());
            return 1;
        }
    }
    if (referenceMemory < 0 || !runProcess(trivial)) {
        std::fprintf(stderr, "process_bench: a reference program failed\n");
        return 1;
    }
    const std::vector<double> times = medianTimesInTurns(commands);
    for (size_t i = 0; i < programs.size(); ++i) {
        report(programs[i].figure + ", wall p50", times[i + 1], "trivial C program", times[0], "us",
               programs[i].timeTarget);
        report("peak RSS, " + programs[i].figure, memory[i], "peak RSS, LittleCMS reference once",
               referenceMemory, "KiB", programs[i].memoryTarget);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runInSandbox(argc, argv, {"vexacolor"}, measure);
}
