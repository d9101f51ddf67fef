// The ICC profile writer as a module (vexa-icc.so in the library folder), so
// LittleCMS and the MD5 library load when a profile is first written, not at
// the start of every program that links the engine.
#pragma once

#include "icc_profile.h"

namespace vexhue {

struct IccProfileModule {
    bool (*writeIccProfile)(const std::string& path, const std::string& description,
                            const std::string& copyright, const AbsolutePrimaries& primaries,
                            const std::array<float, 3>& gamma, const VideoCardGamma* vcgt);
};

inline constexpr const char* kIccModuleFile = "vexa-icc.so";
inline constexpr const char* kIccModuleSymbol = "vexa_icc_module";

// writeIccProfile() of the module; false, with the reason on standard error,
// when the module cannot be loaded.
bool writeIccProfileFile(const std::string& path, const std::string& description,
                         const std::string& copyright, const AbsolutePrimaries& primaries,
                         const std::array<float, 3>& gamma, const VideoCardGamma* vcgt = nullptr);

}  // namespace vexhue

// The module's one export.
extern "C" const vexhue::IccProfileModule* vexa_icc_module();
