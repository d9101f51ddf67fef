// BSTR strings: [4-byte byte count][UTF-16 units][zero unit]; the pointer
// handed out points at the first unit.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "com.h"

namespace {

constexpr std::size_t prefixSize = sizeof(std::uint32_t);

// Valid only for a non-null pointer that came from the allocators below; callers check for null
// first.
std::uint32_t* prefixOf(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - prefixSize);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    // The byte count must fit its 32-bit prefix.
    if (length > (std::numeric_limits<std::uint32_t>::max() - 16) / sizeof(OLECHAR)) {
        return nullptr;
    }
    // Cannot wrap: the largest accepted length, 2147483639 units, gives 4294967278 bytes.
    const std::uint32_t bytes = length * sizeof(OLECHAR);
    // Twelve units take 4 + 24 + 2 = 30 bytes.
    auto* block = static_cast<char*>(std::malloc(prefixSize + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &bytes, prefixSize);
    auto* units = reinterpret_cast<OLECHAR*>(block + prefixSize);
    if (text != nullptr) {
        // Copies by count, so zero units inside the text survive.
        std::memcpy(units, text, bytes);
    } else {
        std::memset(units, 0, bytes);
    }
    // The terminator is not part of the byte count in the prefix.
    units[length] = u'\0';
    return units;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::uint32_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        // malloc returned the address of the prefix, not that of the first unit, so the prefix
        // address is the one to free.
        std::free(prefixOf(text));
    }
}

std::uint32_t SysStringByteLen(BSTR text) {
    return text == nullptr ? 0 : *prefixOf(text);
}

std::uint32_t SysStringLen(BSTR text) {
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
