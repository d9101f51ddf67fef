// The NVIDIA path on a system without an NVAPI loader: NVAPI cannot be loaded,
// so its initialisation reports a failure status, every colour call fails
// before reaching a driver and every type-1 operation returns its failure
// value. The NVAPI-backed builders replace this file.
#include "nvidia_path.h"

namespace vexgpu::nvidia {

namespace {
// NVAPI's status for a library that cannot be found or loaded.
constexpr std::int32_t libraryNotFound = -2;
}  // namespace

std::int32_t initialize() {
    return libraryNotFound;
}

std::uint8_t setCustom(const float*, const float*, std::uint32_t, const float*) {
    return 0;
}

std::uint8_t setGraphic(const float*, float, float, float, std::uint8_t) {
    return 0;
}

std::uint8_t modifyGraphic(const float*, const float*) {
    return 0;
}

std::uint8_t reset() {
    return 0;
}

std::uint8_t automaticReset() {
    return 0;
}

}  // namespace vexgpu::nvidia
