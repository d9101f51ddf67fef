// The simulated panel's configuration file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "com/com_types.h"

namespace vexa::intelsim {

struct DisplayEntry {
    std::uint32_t deviceId = 0;
    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
};

struct SimConfig {
    // Keyed by display name and index.
    std::map<std::tuple<std::string, std::uint32_t>, DisplayEntry> displays;
    // Method name -> the HRESULT it answers instead of working.
    std::map<std::string, HRESULT> failures;

    std::optional<HRESULT> failureOf(const std::string& method) const;
};

// The configuration under the system root; the default panel when the file
// does not exist. Lines that cannot be read are skipped.
SimConfig loadSimConfig();

// The folder that receives the panel's state.
std::string simStateFolder();

}  // namespace vexa::intelsim
