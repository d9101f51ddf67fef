// The colour-accuracy report of the chosen mode as the window shows it: the
// service's report (pipe command 5) cut down to one sentence, and the
// vexacolor command line that draws the full report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visual_mode.h"

namespace vexa::settings {

// What a report is asked for: a colour mode, with the visual-mode values when
// they apply.
struct AccuracyQuery {
    std::uint16_t mode = 0;
    std::optional<VisualParameters> visual;
    friend bool operator==(const AccuracyQuery&, const AccuracyQuery&) = default;
};

// The report's figures after correction.
struct AccuracySummary {
    double meanDeltaE = 0;
    double maxDeltaE = 0;
    double targetCoverageXy = 0;  // percent of the target gamut, CIE 1931 xy
    bool meetsThresholds = false;
    bool golden = false;  // predicted from the model's golden record
};

// Reads the summary out of the report's JSON; nothing when it is not a
// report (a key missing or of another type).
std::optional<AccuracySummary> parseAccuracySummary(std::string_view json);

// The sentence for the report's status and JSON (status 0 and 4 carry one),
// e.g. "sRGB after correction: mean ΔE2000 0.02, max 0.13; covers 100.0 % of
// the target gamut (CIE 1931 xy). Meets the thresholds (mean ≤ 2, max ≤ 5)."
std::string describeAccuracy(const ColorModeInfo& mode, std::int32_t status, std::string_view json);

// `vexacolor verify CODE --svg FILE`, with the visual-mode values as
// adjust's options when they apply.
std::vector<std::string> fullReportCommand(const std::string& vexacolor, const AccuracyQuery& query,
                                           const std::string& svgPath);

}  // namespace vexa::settings
