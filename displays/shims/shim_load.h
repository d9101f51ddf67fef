// What the vendor shims share around a load: the display shims keep a record
// of what they loaded and say why a load failed; the simulated drivers do
// neither, as the vendors' drivers do not.
#pragma once

#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

// A failure, as a note (display_notes.h).
void reportDisplayProblem(const std::string& line);

// Loads `request`; with `recordLoads`, records the output's state for
// `vexacolor status` and reports where the correction went, what part of it
// the output could not hold, and a failure.
bool loadThroughShim(DisplayColorBackend& backend, const ColorLoad& request, bool recordLoads);

}  // namespace vexa::displays
