// What the display backends module (vexa-displays.so) hands its loader.
#pragma once

#include "backend_choice.h"

namespace vexa::displays {

struct DisplaysModule {
    BackendChoice (*chooseBackend)();
    Outcome (*publishProfileVcgt)(const std::string& profilePath);
};

inline constexpr const char* kDisplaysModuleFile = "vexa-displays.so";
inline constexpr const char* kDisplaysModuleSymbol = "vexa_displays_module";

}  // namespace vexa::displays

// The module's one export.
extern "C" const vexa::displays::DisplaysModule* vexa_displays_module();
