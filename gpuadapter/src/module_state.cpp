#include "module_state.h"

#include "processor_probe.h"

namespace vexgpu {

std::atomic<std::uint32_t> nvDisplayId{0};

const std::string& brandString() {
    // Read once, at the first use, not when the library is loaded: loading
    // runs in every process of the system, and each CPUID leaf traps to the
    // hypervisor in a virtual machine, while only GetIntelGenCode reads the
    // string. The processor does not change under a running process, so the
    // string is the one a read at load would give. Freed at unload.
    static const std::string captured = readProcessorBrandString();
    return captured;
}

}  // namespace vexgpu
