// The state one loaded copy of the library keeps between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vexgpu {

// The display identifier the NVIDIA path sends and the value InitialGraphic
// (and the NVIDIA re-initialisation) sets. A single 32-bit value written
// without a lock: two threads may race, the later write wins.
inline constexpr std::uint32_t nvidiaInternalDisplayId = 0x80061080;
extern std::atomic<std::uint32_t> nvDisplayId;

// The processor brand string, captured once, at the first call.
const std::string& brandString();

}  // namespace vexgpu
