// The NVAPI library's initialise and colour functions over a display colour
// backend, written once for the display shim and the simulated driver. The
// colour function checks the block as NVAPI does and loads its input table,
// matrix and output table into the backend (vendor_translation.h); the
// block and its tables also go along as sent, for a backend that keeps the
// driver's own blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display_color_backend.h"
#include "nvapi/nvapi_types.h"

namespace vexa::displays {

// The display the graphics adapter addresses after initialising NVAPI.
inline constexpr std::uint32_t nvapiPanelDisplayId = 0x80061080;

// What the library answers besides loading tables.
struct NvapiSetup {
    std::uint32_t panelId = nvapiPanelDisplayId;
    std::optional<NvStatus> initializeFailure;
    // The first colour calls of the process answer these in turn; 0 means
    // "work normally".
    std::vector<NvStatus> colorAnswers;
    // The folder whose calls.log gets one line per call; empty: none.
    std::string callLogFolder;
    // Keep what was loaded (for `vexacolor status`) and print why a load or
    // the panel failed on standard error.
    bool recordLoads = false;
};

// One NVAPI library: its setup (read afresh on every call), how it reaches
// the panel, and NVAPI's state in the process.
class NvapiLibrary {
  public:
    using SetupReader = NvapiSetup (*)();
    // The panel's backend, or null with `why` set.
    using PanelOpener = std::unique_ptr<DisplayColorBackend> (*)(std::string& why);

    NvapiLibrary(SetupReader setup, PanelOpener open) : setup_(setup), open_(open) {}

    // 0 once a backend can drive the panel.
    NvStatus initialize();
    NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block);

  private:
    SetupReader setup_;
    PanelOpener open_;
    std::atomic<bool> initialized_{false};
    std::atomic<std::size_t> colorCalls_{0};
    std::once_flag unsupportedReported_;
};

// What nvapi_QueryInterface answers: the two functions, else null.
void* nvapiFunction(std::uint32_t id, NvInitializeFn initialize, NvColorControlFn colorControl);

}  // namespace vexa::displays
