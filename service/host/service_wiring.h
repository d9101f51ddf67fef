// What TintoSvc's service object works with: the colour controllers of the
// power and session handling and the pipe's command handlers.
#pragma once

#include "color_controller_slot.h"
#include "pipe_server.h"

namespace tinto {

ColorControllerFactory colorControllerFactory();
brenwick::BwCommandTable serviceCommandTable();
// Who may run each command: logind's seat0 decides for those that change
// something.
brenwick::BwCommandGate serviceCommandGate();

}  // namespace tinto
