// The display backends as a module: the choice among them, which loads the
// backend modules it needs.
#include "displays_module.h"

#include "backend_modules.h"

namespace {

vexa::displays::Outcome publishThroughDesktopModule(const std::string& profilePath) {
    std::string error;
    const vexa::displays::DesktopModule* desktop = vexa::displays::desktopModule(error);
    return desktop == nullptr ? vexa::displays::Outcome::failure(error)
                              : desktop->publish(profilePath);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const vexa::displays::DisplaysModule*
vexa_displays_module() {
    static const vexa::displays::DisplaysModule module{vexa::displays::chooseBackend,
                                                       publishThroughDesktopModule};
    return &module;
}
