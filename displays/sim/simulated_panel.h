// The simulated panel as a display colour backend: an output with a
// 1024-entry de-gamma table, a colour matrix and a 1024-entry gamma table,
// whose state lives in R/run/vexa/display-sim/panel/color-state.bin (the
// layout of state_file.h, replaced atomically on each load). A machine
// without the file shows the linear response.
#pragma once

#include <memory>

#include "display_color_backend.h"

namespace vexa::displays {

inline constexpr std::size_t simulatedPanelTableSize = 1024;

std::unique_ptr<DisplayColorBackend> openSimulatedPanel();

}  // namespace vexa::displays
