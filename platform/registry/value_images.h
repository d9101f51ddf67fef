// The byte images in which the registry stores its common value types, the
// same as on Windows: REG_DWORD 4 bytes little-endian, REG_QWORD 8 bytes
// little-endian, REG_SZ UTF-16LE with a terminator, REG_MULTI_SZ every string
// with its terminator followed by one more terminator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32_errors.h"

namespace vexa::registry {

using Bytes = std::vector<std::uint8_t>;

Bytes dwordImage(win32::DWORD value);
Bytes qwordImage(std::uint64_t value);

// UTF-8 text as UTF-16LE with its terminator; "" gives the 2-byte terminator.
Bytes stringImage(std::string_view utf8);
Bytes stringImage(std::wstring_view wide);

// An empty list is the single final terminator (2 bytes).
Bytes multiStringImage(const std::vector<std::string>& strings);

// The little-endian number in the first 4 (8) bytes; missing bytes count as 0.
win32::DWORD dwordFromImage(const Bytes& image);
std::uint64_t qwordFromImage(const Bytes& image);

// The text of a UTF-16LE image up to its first terminator (the whole image
// when it has none; an odd last byte is ignored).
std::string stringFromImage(const Bytes& image);
std::wstring wideStringFromImage(const Bytes& image);

// The strings of a REG_MULTI_SZ image, up to the first empty one.
std::vector<std::string> multiStringFromImage(const Bytes& image);

}  // namespace vexa::registry
