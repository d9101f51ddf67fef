// The display backends as a module: the DRM and X11 backends with the
// choice among them, and the libraries they need.
#include "displays_module.h"

#include "desktop_backend.h"

extern "C" __attribute__((visibility("default"))) const vexa::displays::DisplaysModule*
vexa_displays_module() {
    static const vexa::displays::DisplaysModule module{vexa::displays::chooseBackend,
                                                       vexa::displays::publishProfileVcgt};
    return &module;
}
