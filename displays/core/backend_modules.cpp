/*
 * Hands out the function table of each display module, loading the module on first use and
 * returning the kept pointer afterwards. The accessors differ only in table type, file name and
 * export.
 */
#include "backend_modules.h"

#include <atomic>

#include "modules/own_module.h"

namespace vexa::displays {

namespace {

// The module's table, from its one export `symbol`; kept once found (one
// for each kind of table), since a module once loaded stays (platform/modules).
template <typename Table>
const Table* loadModule(const char* file, const char* symbol, std::string& error) {
    // The static belongs to one instantiation, so each module needs its own Table type; two
    // modules sharing a type would share the slot and get each other's table.
    static std::atomic<const Table*> loaded{nullptr};
    if (const Table* table = loaded.load(std::memory_order_acquire)) {
        return table;
    }
    void* entry = modules::ownModuleSymbol(file, symbol, error);
    // A failure is not kept, so the next call tries to load again.
    if (entry == nullptr) {
        return nullptr;
    }
    const Table* table = reinterpret_cast<const Table* (*)()>(entry)();
    loaded.store(table, std::memory_order_release);
    return table;
}

}  // namespace

const X11Module* x11Module(std::string& error) {
    return loadModule<X11Module>("vexa-display-x11.so", "vexa_display_x11_module", error);
}

const DrmModule* drmModule(std::string& error) {
    return loadModule<DrmModule>("vexa-display-drm.so", "vexa_display_drm_module", error);
}

const DesktopModule* desktopModule(std::string& error) {
    return loadModule<DesktopModule>("vexa-display-desktop.so", "vexa_display_desktop_module",
                                     error);
}

const SessionModule* sessionModule(std::string& error) {
    return loadModule<SessionModule>("vexa-display-session.so", "vexa_display_session_module",
                                     error);
}

}  // namespace vexa::displays
