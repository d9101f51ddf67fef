// The simulated NVAPI library: the NVAPI library over the simulated panel,
// configured by nvapi.conf.
#include "nvapi_sim.h"

#include "nvapi_adapter.h"
#include "simulated_drivers.h"
#include "simulated_panel.h"

namespace {

using namespace vexa::displays;

std::unique_ptr<DisplayColorBackend> openPanel(std::string&) {
    return openSimulatedPanel();
}

NvapiLibrary library{simulatedNvapiSetup, openPanel};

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
