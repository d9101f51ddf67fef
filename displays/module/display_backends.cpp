/*
 * Fetches the displays module's function table through modules::ownModuleSymbol and forwards to
 * it, so callers need no link to the backends. Each call looks the module up again; a failed
 * lookup becomes an ordinary failed result carrying the lookup's text.
 */
#include "display_backends.h"

#include "displays_module.h"
#include "modules/own_module.h"

namespace vexa::displays {

namespace {

const DisplaysModule* displaysModule(std::string& error) {
    void* entry = modules::ownModuleSymbol(kDisplaysModuleFile, kDisplaysModuleSymbol, error);
    // The symbol is a function, called here to get the table.
    return entry == nullptr ? nullptr : reinterpret_cast<decltype(&vexa_displays_module)>(entry)();
}

}  // namespace

BackendChoice chooseBackendFromModule() {
    std::string error;
    const DisplaysModule* module = displaysModule(error);
    return module != nullptr ? module->chooseBackend() : BackendChoice{nullptr, error};
}

Outcome publishProfileVcgtFromModule(const std::string& profilePath) {
    std::string error;
    const DisplaysModule* module = displaysModule(error);
    return module != nullptr ? module->publishProfileVcgt(profilePath) : Outcome::failure(error);
}

}  // namespace vexa::displays
