// The graphics control object ("IgfxExt.CUIExternal") over a display colour
// backend: the slot table the graphics adapter calls, written once for the
// display shim and the simulated driver. The gamma-ramp slot loads the
// output's gamma table, the device-block slots its colour matrix; each block
// also goes along as sent, for a backend that keeps the driver's own blocks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "com/com_types.h"
#include "display_color_backend.h"

namespace vexa::displays {

struct IntelDisplayEntry {
    std::uint32_t deviceId = 0;
    std::uint32_t kind = 0;
    std::uint32_t flags = 0;
};

// What the object answers besides loading tables.
struct IntelControlSetup {
    // The outputs QueryDisplayDevice knows, by display name and index.
    std::map<std::tuple<std::string, std::uint32_t>, IntelDisplayEntry> displays;
    // Method name -> the HRESULT it answers instead of working.
    std::map<std::string, HRESULT> failures;
    // The folder whose calls.log gets one line per call; empty: none.
    std::string callLogFolder;
    // Keep what was loaded (for `vexacolor status`) and print why a load
    // failed on standard error.
    bool recordLoads = false;

    std::optional<HRESULT> failureOf(const std::string& method) const;
};

// A new object over `backend`, asked for interface `iid`.
HRESULT createIntelControl(IntelControlSetup setup, std::unique_ptr<DisplayColorBackend> backend,
                           const IID* iid, void** out);

}  // namespace vexa::displays
