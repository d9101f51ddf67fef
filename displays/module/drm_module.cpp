// The DRM/KMS backend as a module (vexa-display-drm.so), with libdrm.
#include "backend_modules.h"

extern "C" __attribute__((visibility("default"))) const vexa::displays::DrmModule*
vexa_display_drm_module() {
    static const vexa::displays::DrmModule module{vexa::displays::openDrmBackend};
    return &module;
}
