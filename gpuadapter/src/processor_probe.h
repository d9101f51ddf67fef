// The processor generation probe, judged from the CPUID brand string.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexgpu {

// The 48-byte brand string of CPUID leaves 0x80000002-0x80000004 up to its
// first zero byte; empty when the processor has no such leaves.
std::string readProcessorBrandString();

// The brand string in EAX, EBX, ECX, EDX of the three leaves in order (each
// register's bytes little-endian), up to its first zero byte.
std::string brandFromRegisters(const std::array<std::uint32_t, 12>& registers);

// 2 up to generation 10, 8 for generation 11, 16 from generation 12 on, from
// the model token ("i5-", "i7-", "i9-") or else the last token of the brand.
std::uint8_t intelGenCodeFromBrand(std::string_view brand);

}  // namespace vexgpu
