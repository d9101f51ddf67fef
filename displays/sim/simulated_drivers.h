// The simulated vendor drivers' configuration, read afresh for every object
// and call, one entry a line, '#' starts a comment; numbers are decimal
// (negative allowed) or 0x-hex; lines that cannot be read are skipped.
//
// R/etc/vexa/display-sim/intel-graphics.conf (the graphics control object):
//   display <name> <index> <device id> <device kind> <status flags>
//   fail <CreateInstance|QueryDisplayDevice|LoadGammaRamp|GetDeviceBlock|SetDeviceBlock> <HRESULT>
// Without the file the display table is the default panel: "\\.\Display1"
// index 0, device id 0x00001100, kind 2, flags 0.
//
// R/etc/vexa/display-sim/nvapi.conf (the NVAPI library):
//   display <id>                       the panel's display identifier (default 0x80061080)
//   fail Initialize <status>           initialisation answers <status>
//   answer ColorControl <status>...    the first colour calls of the process answer
//                                      these in turn; 0 in the list means "work normally"
//
// Both drivers load the simulated panel and write one line per call to
// calls.log in their register folder (simulated_panel.h).
#pragma once

#include "intel_control_adapter.h"
#include "nvapi_adapter.h"

namespace vexa::displays {

IntelControlSetup simulatedIntelSetup();
NvapiSetup simulatedNvapiSetup();

}  // namespace vexa::displays
