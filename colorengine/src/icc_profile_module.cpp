#include "icc_profile_module.h"

#include <atomic>
#include <cstdio>

#include "modules/own_module.h"

namespace vexhue {

namespace {

// The module's interface, or null with `error` set. Found once: the module
// stays loaded for the process's life, so its interface does too. A failure
// is looked for again at the next call.
const IccProfileModule* iccModule(std::string& error) {
    static std::atomic<const IccProfileModule*> found{nullptr};
    if (const IccProfileModule* module = found.load(std::memory_order_acquire)) {
        return module;
    }
    void* entry = vexa::modules::ownModuleSymbol(kIccModuleFile, kIccModuleSymbol, error);
    if (entry == nullptr) {
        return nullptr;
    }
    const IccProfileModule* module = reinterpret_cast<decltype(&vexa_icc_module)>(entry)();
    found.store(module, std::memory_order_release);
    return module;
}

}  // namespace

bool writeIccProfileFile(const std::string& path, const std::string& description,
                         const std::string& copyright, const AbsolutePrimaries& primaries,
                         const std::array<float, 3>& gamma, const VideoCardGamma* vcgt) {
    std::string error;
    const IccProfileModule* module = iccModule(error);
    if (module == nullptr) {
        std::fprintf(stderr, "ICC profile not written: %s\n", error.c_str());
        return false;
    }
    return module->writeIccProfile(path, description, copyright, primaries, gamma, vcgt);
}

}  // namespace vexhue
