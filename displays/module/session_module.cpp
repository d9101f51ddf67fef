// logind's active session as a module (vexa-display-session.so), with the
// system bus: asked only by a process without a display of its own.
#include "backend_modules.h"

extern "C" __attribute__((visibility("default"))) const vexa::displays::SessionModule*
vexa_display_session_module() {
    static const vexa::displays::SessionModule module{vexa::session::activeSeatSession};
    return &module;
}
