// The service's visual-mode record in the engine's terms.
#pragma once

#include "vexhue.h"

namespace vexhue {

// brightness x 0.5 - 0.25; contrast and gains x 0.5 + 0.75, each step in
// single precision. Gamma and temperature are only read when `applied`
// (they stay 0 otherwise).
EngineColorParameter convertParameters(const VisualModeColorParameter& p, bool applied);

}  // namespace vexhue
