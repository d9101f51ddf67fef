/*
 * Looks up the ICC module's entry symbol on each call and hands the arguments on to the writer in
 * the table it returns.
 */
#include "icc_profile_module.h"

#include <cstdio>

#include "modules/own_module.h"

namespace vexhue {

bool writeIccProfileFile(const std::string& path, const std::string& description,
                         const std::string& copyright, const AbsolutePrimaries& primaries,
                         const std::array<float, 3>& gamma, const VideoCardGamma* vcgt) {
    std::string error;
    void* entry = vexa::modules::ownModuleSymbol(kIccModuleFile, kIccModuleSymbol, error);
    if (entry == nullptr) {
        std::fprintf(stderr, "ICC profile not written: %s\n", error.c_str());
        return false;
    }
    // The lookup yields an untyped address; taking the type from the declared export keeps this
    // cast in step with its signature.
    const IccProfileModule* module = reinterpret_cast<decltype(&vexa_icc_module)>(entry)();
    return module->writeIccProfile(path, description, copyright, primaries, gamma, vcgt);
}

}  // namespace vexhue
