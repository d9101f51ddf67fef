/*
 * Looks up the module's entry function by name and calls the chooser in its table; a failed lookup
 * gives an empty choice carrying the error.
 */
#include "display_backends.h"

#include "displays_module.h"
#include "modules/own_module.h"

namespace vexa::displays {

BackendChoice chooseBackendFromModule() {
    std::string error;
    void* entry = modules::ownModuleSymbol(kDisplaysModuleFile, kDisplaysModuleSymbol, error);
    if (entry == nullptr) {
        return {nullptr, error};
    }
    return reinterpret_cast<decltype(&vexa_displays_module)>(entry)()->chooseBackend();
}

}  // namespace vexa::displays
