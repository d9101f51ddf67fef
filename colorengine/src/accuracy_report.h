// The colour-accuracy report of a mode: every test colour as the target
// defines it and as the panel shows it without and with the correction, the
// CIEDE2000 differences and their statistics, the white point and the
// gamut coverage; as an aligned text table and as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accuracy_prediction.h"
#include "calibration_record.h"
#include "chromaticity.h"
#include "color_difference.h"
#include "vexhue.h"

namespace vexhue {

struct PatchResult {
    TestPatch patch;
    Lab target;
    Lab before;  // the panel's native response
    Lab after;   // with the mode's correction loaded
    double deltaEBefore = 0;
    double deltaEAfter = 0;
};

struct DeltaEStatistics {
    double mean = 0;
    double p95 = 0;  // linear interpolation between the closest ranks
    double max = 0;
};

struct WhitePoint {
    ChromaticityPoint xy;
    ColorTemperature temperature;
};

// Shares of an area in the two diagrams, 0 to 1.
struct Coverage {
    double uv = 0;  // CIE 1976 u'v'
    double xy = 0;  // CIE 1931 xy
};

struct GamutResult {
    GamutPolygon target;     // xy of the target's red, green and blue
    GamutPolygon native;     // the panel's measured primaries
    GamutPolygon corrected;  // the primaries as the correction shows them
    Coverage nativeOfTarget;
    Coverage correctedOfTarget;
    // The panel's native gamut as a share of the standard spaces.
    Coverage nativeOfSrgb;
    Coverage nativeOfDciP3;
    Coverage nativeOfRec2020;
};

// The report passes when the corrected mean CIEDE2000 is at most 2 and the
// largest at most 5.
inline constexpr double kMeanDeltaELimit = 2.0;
inline constexpr double kMaxDeltaELimit = 5.0;

struct AccuracyReport {
    std::uint16_t mode = 0;
    std::string recordPath;
    bool goldenRecord = false;
    std::uint8_t graphicsType = 2;  // 1 NVIDIA tables and matrix, 2 Intel gamma ramp
    // The engine's parameters when visual-mode parameters were applied.
    std::optional<EngineColorParameter> parameters;
    // Visual-mode parameters were asked for, but the golden record the engine
    // falls back to is applied without them.
    bool parametersIgnored = false;
    TargetSpace target;
    std::vector<PatchResult> patches;
    DeltaEStatistics before;
    DeltaEStatistics after;
    WhitePoint targetWhite;
    WhitePoint nativeWhite;
    WhitePoint correctedWhite;
    GamutResult gamut;

    bool meetsThresholds() const {
        return after.mean <= kMeanDeltaELimit && after.max <= kMaxDeltaELimit;
    }
};

// The report of `mode` (one of the six codes) for `record`, with the
// correction applyMode would load: `params` null for the mode alone.
// Nothing when the record does not support the mode.
std::optional<AccuracyReport> buildAccuracyReport(const CalibrationRecord& record,
                                                  std::uint16_t mode,
                                                  const EngineColorParameter* params,
                                                  std::uint16_t visualFlag);

// The mode's name in the report ("sRGB", "DCI-P3 (D65)", ...).
std::string modeDisplayName(std::uint16_t mode);

std::string accuracyReportText(const AccuracyReport& report);
// Indented by two spaces, or on one line when `compact`.
std::string accuracyReportJson(const AccuracyReport& report, bool compact = false);

}  // namespace vexhue
