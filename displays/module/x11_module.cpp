// The X11 RandR backend as a module (vexa-display-x11.so), with xcb and its RandR extension.
#include "backend_modules.h"

extern "C" __attribute__((visibility("default"))) const vexa::displays::X11Module*
vexa_display_x11_module() {
    static const vexa::displays::X11Module module{vexa::displays::openX11Backend};
    return &module;
}
