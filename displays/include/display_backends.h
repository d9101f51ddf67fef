// The display backends for programs that drive a real output only now and
// then (vexacolor's backend, status and publish commands): the backends live
// in the module vexa-displays.so of the library folder, loaded on first use,
// so such a program does not load X11, libdrm and sd-bus at every start.
#pragma once

#include "backend_choice.h"
#include "last_loaded.h"

namespace vexa::displays {

// chooseBackend() of the module; no backend, with the reason, when the
// module cannot be loaded.
BackendChoice chooseBackendFromModule();

// publishProfileVcgt() of the module.
Outcome publishProfileVcgtFromModule(const std::string& profilePath);

}  // namespace vexa::displays
