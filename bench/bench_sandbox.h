// What every benchmark shares: a simulated laptop to run in, and figures
// printed as ratios against a reference measured in the same run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexa::bench {

// Runs `measure` inside a simulated laptop: a temporary folder with bin/ (a
// copy of this program and of `programs` from the build's bin/, beside a
// calibration record, since the colour engine reads it beside the executable),
// lib/ (the build's libraries), and root/ (VEXA_ROOT: the panel in sysfs and
// the simulated Intel driver registered). The program copies itself there and
// runs again; call this first thing in main(). The exit code.
int runInSandbox(int argc, char** argv, const std::vector<std::string>& programs,
                 const std::function<int(const std::filesystem::path& folder)>& measure);

// For benchmarks that run the real TintoSvc from the build tree: sets
// VEXA_BUILD_DIR to the build this program lives in (<build>/bench) unless it
// is set, runs `measure` with this program's folder, and reports an exception
// as a failure named `name`. The exit code.
int runInBuildTree(const char* name,
                   const std::function<int(const std::filesystem::path& benchFolder)>& measure);

// The panel date of the sandbox's calibration record and EDID.
inline constexpr int kPanelWeek = 12;
inline constexpr int kPanelYear = 30;

// The median of `count` runs of `body`, in microseconds (after a warm-up).
double medianMicroseconds(int count, const std::function<void()>& body);

// The median of `values` (not empty).
double median(std::vector<double> values);

// One line of the report: the figure, its reference, their ratio and the
// target, e.g. "SetColor p50  41.2 us | LittleCMS reference 980.1 us | ratio
// 0.04 (target <= 0.20)".
void report(const std::string& figure, double value, const std::string& reference,
            double referenceValue, const std::string& unit, const std::string& target);

}  // namespace vexa::bench
