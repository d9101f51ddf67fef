#include "backend_modules.h"

#include <atomic>

#include "modules/own_module.h"

namespace vexa::displays {

namespace {

// The module's table, from its one export `symbol`; kept once found, since
// a module once loaded stays (platform/modules).
template <typename Table>
const Table* loadModule(std::atomic<const Table*>& loaded, const char* file, const char* symbol,
                        std::string& error) {
    if (const Table* table = loaded.load(std::memory_order_acquire)) {
        return table;
    }
    void* entry = modules::ownModuleSymbol(file, symbol, error);
    if (entry == nullptr) {
        return nullptr;
    }
    const Table* table = reinterpret_cast<const Table* (*)()>(entry)();
    loaded.store(table, std::memory_order_release);
    return table;
}

}  // namespace

const X11Module* x11Module(std::string& error) {
    static std::atomic<const X11Module*> loaded{nullptr};
    return loadModule(loaded, "vexa-display-x11.so", "vexa_display_x11_module", error);
}

const DrmModule* drmModule(std::string& error) {
    static std::atomic<const DrmModule*> loaded{nullptr};
    return loadModule(loaded, "vexa-display-drm.so", "vexa_display_drm_module", error);
}

const DesktopModule* desktopModule(std::string& error) {
    static std::atomic<const DesktopModule*> loaded{nullptr};
    return loadModule(loaded, "vexa-display-desktop.so", "vexa_display_desktop_module", error);
}

const SessionModule* sessionModule(std::string& error) {
    static std::atomic<const SessionModule*> loaded{nullptr};
    return loadModule(loaded, "vexa-display-session.so", "vexa_display_session_module", error);
}

}  // namespace vexa::displays
