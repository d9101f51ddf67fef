// The NVAPI library over the display colour backend that display.conf
// chooses. Installed as R/usr/lib/vexa/nvapi/libnvapi64.so by
// vexa-register-display. Initialisation answers 0 when a backend can drive
// the internal panel; the colour function loads the block's input table,
// matrix and output table into it (folded into the gamma table where the
// output has no de-gamma stage and matrix).
#include <atomic>
#include <cstdio>
#include <mutex>

#include "backend_choice.h"
#include "last_loaded.h"
#include "nvapi/nvapi_types.h"
#include "vendor_translation.h"

namespace {

namespace nv = vexa::nvapi;
using namespace vexa::displays;

// The one display the graphics adapter addresses after initialising NVAPI.
constexpr std::uint32_t kPanelDisplayId = 0x80061080;
// NVAPI's "no NVIDIA display" status.
constexpr NvStatus kNoDisplay = -6;

std::atomic<bool> initialized{false};

void report(const std::string& line) {
    std::fprintf(stderr, "vexa display: %s\n", line.c_str());
}

NvStatus initialize() {
    const BackendChoice choice = chooseBackend();
    if (!choice.backend) {
        static std::once_flag reported;
        std::call_once(reported, [&] { report(choice.reason); });
        return kNoDisplay;
    }
    initialized = true;
    return nv::ok;
}

bool tablesInOneDataBlock(const NvColorBlock& block) {
    const auto* data = static_cast<const std::uint8_t*>(block.data);
    return data != nullptr && block.dataBytes == nv::colorDataBytes &&
           reinterpret_cast<const std::uint8_t*>(block.inputTable) == data &&
           reinterpret_cast<const std::uint8_t*>(block.outputTable) == data + nv::colorTableBytes;
}

NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block) {
    if (!initialized) {
        return nv::apiNotInitialized;
    }
    if (block == nullptr) {
        return nv::invalidArgument;
    }
    if (block->version != nv::colorBlockVersion) {
        return nv::incompatibleStructVersion;
    }
    if (displayId != kPanelDisplayId || !tablesInOneDataBlock(*block)) {
        return nv::invalidArgument;
    }
    BackendChoice choice = chooseBackend();
    if (!choice.backend) {
        report(choice.reason);
        return kNoDisplay;
    }
    const Outcome outcome =
        loadAndRecord(*choice.backend, loadFromNvBlock(*block, choice.backend->capabilities()));
    if (!outcome.ok) {
        report(outcome.error);
        return nv::error;
    }
    return nv::ok;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* nvapi_QueryInterface(std::uint32_t id) {
    switch (id) {
        case nv::initializeId:
            return reinterpret_cast<void*>(&initialize);
        case nv::colorControlId:
            return reinterpret_cast<void*>(&colorControl);
        default:
            return nullptr;
    }
}
