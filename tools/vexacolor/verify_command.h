// vexacolor verify: the colour-accuracy report of a mode, as a table, as
// JSON, and optionally drawn into an SVG file.
#pragma once

#include <string>

#include "vexhue_accuracy_report.h"

namespace vexa::vexacolor {

// Exit codes of verify beyond vexacolor's 0, 1 and 2.
inline constexpr int kExitNoRecord = 3;          // nothing to predict from
inline constexpr int kExitMissesThresholds = 4;  // the report was made; the correction misses

// Prints the report of `request` (JSON when `json`) and writes the SVG to
// `svgPath` when it is not empty. 0 when the corrected mean dE2000 <= 2
// and max <= 5, 4 when not, 1 failed, 2 unknown mode, 3 no usable record.
int verifyColorMode(vexhue::AccuracyRequest request, bool json, const std::string& svgPath);

}  // namespace vexa::vexacolor
