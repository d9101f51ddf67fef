// The display shim of NVAPI: the NVAPI library over the display colour
// backend that display.conf chooses. Installed as
// R/usr/lib/vexa/nvapi/libnvapi64.so by vexa-register-display.
// Initialisation answers 0 when a backend can drive the internal panel.
#include "backend_choice.h"
#include "nvapi_adapter.h"

namespace {

using namespace vexa::displays;

NvapiSetup displaySetup() {
    NvapiSetup setup;
    setup.recordLoads = true;
    return setup;
}

std::unique_ptr<DisplayColorBackend> openChosenBackend(std::string& why) {
    BackendChoice choice = chooseBackend();
    why = choice.reason;
    return std::move(choice.backend);
}

NvapiLibrary library{displaySetup, openChosenBackend};

NvStatus initialize() {
    return library.initialize();
}

NvStatus colorControl(std::uint32_t displayId, NvColorBlock* block) {
    return library.colorControl(displayId, block);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* nvapi_QueryInterface(std::uint32_t id) {
    return nvapiFunction(id, initialize, colorControl);
}
