#include "module_state.h"

#include "processor_probe.h"

namespace vexgpu {

std::atomic<std::uint32_t> nvDisplayId{0};

namespace {
// Read when the library is loaded, before any export can run; freed when it
// is unloaded.
const std::string loadedBrandString = readProcessorBrandString();
}  // namespace

const std::string& brandString() {
    return loadedBrandString;
}

}  // namespace vexgpu
