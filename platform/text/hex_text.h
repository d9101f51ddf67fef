// Bytes as lower-case hexadecimal text, two digits per byte, as ICC profile
// ids and colord's EDID checksums are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vexa {

std::string lowercaseHex(std::span<const std::uint8_t> bytes);

}  // namespace vexa
