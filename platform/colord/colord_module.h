// What the colord module (vexa-colord.so, the sd-bus side of the bridge)
// hands the bridge: its operations, so only callers that publish or list
// profiles load libsystemd.
#pragma once

#include "colord_bridge.h"

namespace vexa::colord {

struct ColordModule {
    PublishResult (*publishDefaultProfile)(const PanelIdentity& panel,
                                           const std::string& profilePath);
    PanelProfiles (*queryPanelProfiles)(const PanelIdentity& panel);
};

inline constexpr const char* kColordModuleFile = "vexa-colord.so";
inline constexpr const char* kColordModuleSymbol = "vexa_colord_module";

}  // namespace vexa::colord

// The module's one export.
extern "C" const vexa::colord::ColordModule* vexa_colord_module();
