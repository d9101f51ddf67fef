/*
 * Builds the byte images exchanged with the Intel driver by storing each field at a fixed offset,
 * lowest byte first. A block starts zeroed with its request fields set, is filled by the driver's
 * read, and then has the write fields laid over it. The write setters must therefore run on the
 * block that was read, not on a fresh one.
 */
#include "intel_blocks.h"

#include <bit>
#include <cstddef>

namespace vexgpu {

namespace {

template <typename Unsigned, std::size_t N>
void putLittleEndian(std::array<std::uint8_t, N>& bytes, std::size_t offset, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        // Shifting makes the order independent of the host: the value 4 becomes 04 00 00 00.
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <std::size_t N>
void putU32(std::array<std::uint8_t, N>& bytes, std::size_t offset, std::uint32_t value) {
    putLittleEndian(bytes, offset, value);
}

template <std::size_t N>
void putF32(std::array<std::uint8_t, N>& bytes, std::size_t offset, float value) {
    // The bit pattern is stored, not a converted number: 1.0f is 0x3F800000, so the bytes are 00
    // 00 80 3F.
    putLittleEndian(bytes, offset, std::bit_cast<std::uint32_t>(value));
}

template <std::size_t N>
void putF64(std::array<std::uint8_t, N>& bytes, std::size_t offset, double value) {
    putLittleEndian(bytes, offset, std::bit_cast<std::uint64_t>(value));
}

}  // namespace

IntelCscBlock intelCscBlockForRead(std::uint32_t deviceId) {
    IntelCscBlock block{};
    putU32(block, 4, deviceId);
    putU32(block, 88, 4);
    return block;
}

void setIntelCscBlockWrite(IntelCscBlock& block, std::uint32_t deviceId, const float (&matrix)[9]) {
    putU32(block, 0, 0);
    putU32(block, 4, deviceId);
    // Nine floats fill bytes 8 to 43, so bytes 44 to 87 keep what the read left.
    for (std::size_t i = 0; i < 9; ++i) {
        putF32(block, 8 + 4 * i, matrix[i]);
    }
    putU32(block, 88, 4);
}

IntelCscExBlock intelCscExBlockForRead(std::uint32_t deviceId) {
    IntelCscExBlock block{};
    putU32(block, 0, 1);
    putU32(block, 8, 1);
    putU32(block, 12, 1);
    putU32(block, 16, deviceId);
    return block;
}

void setIntelCscExBlockWrite(IntelCscExBlock& block, std::uint32_t deviceId,
                             const double (&matrix)[9], const double (&offsets)[3]) {
    putU32(block, 0, 1);
    putU32(block, 8, 1);
    putU32(block, 12, 1);
    putU32(block, 16, deviceId);
    for (std::size_t i = 0; i < 3; ++i) {
        putF64(block, 40 + 8 * i, 0.0);
        putF64(block, 64 + 8 * i, offsets[i]);
    }
    for (std::size_t i = 0; i < 9; ++i) {
        putF64(block, 88 + 8 * i, matrix[i]);
    }
}

}  // namespace vexgpu
