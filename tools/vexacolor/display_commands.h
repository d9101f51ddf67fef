// vexacolor's display commands: which colour backend drives the internal
// panel, and whether what the system last loaded is still in effect.
#pragma once

namespace vexa::vexacolor {

// "backend": the chosen backend and why, or why there is none (exit 1).
int showBackend();

// "status": reads the output back and compares it with the record of the
// last load; exit 0 when it is in effect, 1 otherwise.
int showStatus();

}  // namespace vexa::vexacolor
