/*
 * Forwards both operations to functions in a separately loaded module, looked up again on each
 * call. If the lookup fails, its error text goes into the message and the status keeps its
 * default, Failed.
 */
#include "colord_bridge.h"

#include "colord_module.h"
#include "modules/own_module.h"

namespace vexa::colord {
namespace {

// The bus side, or null with `error` set.
const ColordModule* busSide(std::string& error) {
    void* entry = modules::ownModuleSymbol(kColordModuleFile, kColordModuleSymbol, error);
    // The symbol is a function, not the table itself; calling it yields the table's address.
    return entry == nullptr ? nullptr : reinterpret_cast<decltype(&vexa_colord_module)>(entry)();
}

}  // namespace

PublishResult publishDefaultProfile(const PanelIdentity& panel, const std::string& profilePath) {
    std::string error;
    if (const ColordModule* module = busSide(error)) {
        return module->publishDefaultProfile(panel, profilePath);
    }
    PublishResult result;
    result.message = "colord: not published: " + error;
    return result;
}

PanelProfiles queryPanelProfiles(const PanelIdentity& panel) {
    std::string error;
    if (const ColordModule* module = busSide(error)) {
        return module->queryPanelProfiles(panel);
    }
    PanelProfiles result;
    result.message = "colord: " + error;
    return result;
}

}  // namespace vexa::colord
