// The colour-accuracy report drawn as SVG: a CIE 1931 xy diagram with the
// spectral locus, the target, native and corrected gamuts and white points,
// and a bar chart of every patch's CIEDE2000 before and after the correction.
#pragma once

#include <string>

#include "accuracy_report.h"

namespace vexhue {

// A standalone SVG document 900 px wide, readable when scaled to 800 px.
std::string accuracyReportSvg(const AccuracyReport& report);

}  // namespace vexhue
