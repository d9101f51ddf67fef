// The desktop backend as a module (vexa-display-desktop.so), with the colord
// client on the system bus, LittleCMS for its profiles and libmd.
#include "backend_modules.h"

extern "C" __attribute__((visibility("default"))) const vexa::displays::DesktopModule*
vexa_display_desktop_module() {
    using namespace vexa::displays;
    static const DesktopModule module{describePanel, joinColordApply, probeColord,
                                      openDesktopBackend, publishProfileVcgt};
    return &module;
}
