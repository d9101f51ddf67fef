/*
 * Gives benchmarks a place to run and does their timing arithmetic. runInSandbox is passed through
 * by two processes: the first builds the laptop and starts the copy with a flag and the folder,
 * and the second sees the flag and goes straight to the measurement. runInBuildTree measures in
 * the calling process instead. The timing and report functions depend on neither.
 */
#include "bench_sandbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fixtures/simulated_laptop.h"
#include "program_run.h"
#include "temporary_folder.h"

namespace vexa::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSandboxedFlag = "--sandboxed";

void buildLaptop(const fs::path& folder, const fs::path& build,
                 const std::vector<std::string>& programs) {
    const fixtures::SimulatedLaptop laptop(folder, build);
    laptop.installFile(fs::read_symlink("/proc/self/exe"));
    laptop.installPrograms(programs);
    laptop.addCalibratedPanel(kPanelWeek, kPanelYear);
    laptop.registerDriver();
    // The measuring run, started from here, works in the laptop.
    ::setenv("VEXA_ROOT", laptop.root().c_str(), 1);
}

}  // namespace

int runInSandbox(int argc, char** argv, const std::vector<std::string>& programs,
                 const std::function<int(const fs::path& folder)>& measure) {
    // The second process: argv[2] is the folder the first one passed on.
    if (argc == 3 && std::string(argv[1]) == kSandboxedFlag) {
        return measure(argv[2]);
    }
    // The build tree: this program lives in <build>/bench.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    // Declared outside the try block because the copy works in this folder until runProgram
    // returns.
    testsupport::TemporaryFolder folder("vexa-bench");
    try {
        buildLaptop(folder.path(), build, programs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: cannot set up the simulated laptop: %s\n", argv[0], e.what());
        return 1;
    }
    const fs::path copy = folder.path() / "bin" / fs::path(argv[0]).filename();
    const testsupport::ProgramRun run =
        testsupport::runProgram({copy.string(), kSandboxedFlag, folder.path().string()});
    // The copy's output was collected while it ran, so the figures appear only after it ends,
    // standard output first.
    std::fputs(run.out.c_str(), stdout);
    std::fputs(run.err.c_str(), stderr);
    // A process cannot exit with a negative status, so such a code becomes a plain failure.
    return run.exitCode < 0 ? 1 : run.exitCode;
}

int runInBuildTree(const char* name,
                   const std::function<int(const fs::path& benchFolder)>& measure) {
    const fs::path benchFolder = fs::read_symlink("/proc/self/exe").parent_path();
    ::setenv("VEXA_BUILD_DIR", benchFolder.parent_path().c_str(), 0);
    try {
        return measure(benchFolder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

double medianMicroseconds(int count, const std::function<void()>& body) {
    using Clock = std::chrono::steady_clock;
    // Untimed warm-up of a tenth of the runs, at least one: 400 gives 40, 5 gives 1.
    for (int i = 0; i < std::max(1, count / 10); ++i) {
        body();
    }
    std::vector<double> samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        body();
        // The clock is read before the sample is stored, so storing it is not timed.
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return median(std::move(samples));
}

// Takes a copy because nth_element reorders it. An even count yields the upper middle value, not a
// mean: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Goes to standard error, so a benchmark may silence standard output. The target is only printed,
// never compared; 150 against 100 shows ratio 1.50.
void report(const std::string& figure, double value, const std::string& reference,
            double referenceValue, const std::string& unit, const std::string& target) {
    std::fprintf(stderr, "%-34s %10.1f %-5s | %-34s %10.1f %-5s | ratio %6.2f (target %s)\n",
                 figure.c_str(), value, unit.c_str(), reference.c_str(), referenceValue,
                 unit.c_str(), value / referenceValue, target.c_str());
}

}  // namespace vexa::bench
