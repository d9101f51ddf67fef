// Byte images of the two Intel device-data blocks (little-endian). Each block
// is first filled with the values the driver's read starts from, read, then
// given the fields of the write; the fields not set here keep what the read left.
#pragma once

#include <array>
#include <cstdint>

namespace vexgpu {

// IntelCscBlock, 92 bytes: 0 zero, 4 device id, 8 3x3 float matrix, 44 kept, 88 the value 4.
using IntelCscBlock = std::array<std::uint8_t, 92>;
IntelCscBlock intelCscBlockForRead(std::uint32_t deviceId);
void setIntelCscBlockWrite(IntelCscBlock& block, std::uint32_t deviceId, const float (&matrix)[9]);

// IntelCscExBlock, 160 bytes: 0, 8, 12 the value 1; 4 kept; 16 device id; 20 kept;
// 40 three zero doubles; 64 the three offsets; 88 the 3x3 matrix, all doubles.
using IntelCscExBlock = std::array<std::uint8_t, 160>;
IntelCscExBlock intelCscExBlockForRead(std::uint32_t deviceId);
void setIntelCscExBlockWrite(IntelCscExBlock& block, std::uint32_t deviceId,
                             const double (&matrix)[9], const double (&offsets)[3]);

}  // namespace vexgpu
