// Reading little-endian fields out of the byte images the graphics drivers
// were handed (ramps, device blocks, colour blocks, state files).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t u32At(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

inline float f32At(const Bytes& b, std::size_t at) {
    return std::bit_cast<float>(u32At(b, at));
}

inline double f64At(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return std::bit_cast<double>(v);
}
