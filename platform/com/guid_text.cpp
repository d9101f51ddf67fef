// GUIDs in their registry text form.
#include <cstdint>

#include "com.h"

namespace vexa::com {

namespace {

// Positions of the 32 hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr std::size_t textLength = 38;

// Index 0 is the opening brace and digits fill 1 to 8, so the first hyphen sits at 9; three groups
// of four digits put the others at 14, 19 and 24.
bool isHyphenPosition(std::size_t i) {
    return i == 9 || i == 14 || i == 19 || i == 24;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string formatGuid(const GUID& g) {
    // By hand rather than snprintf: every object creation formats its class.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(textLength);
    // Writes the highest digit first and keeps leading zeros: put(0x0C, 2) shifts by 4, then by 0,
    // and appends "0C".
    const auto put = [&text](std::uint32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            text.push_back(kDigits[(value >> shift) & 0xF]);
        }
    };
    text.push_back('{');
    put(g.Data1, 8);
    text.push_back('-');
    put(g.Data2, 4);
    text.push_back('-');
    put(g.Data3, 4);
    text.push_back('-');
    for (int i = 0; i < 8; ++i) {
        // The first two bytes of Data4 form the fourth group, the other six the last one.
        if (i == 2) {
            text.push_back('-');
        }
        put(g.Data4[i], 2);
    }
    text.push_back('}');
    return text;
}

std::optional<GUID> parseGuid(std::string_view text) {
    // The size is tested first, because front() and back() need a non-empty view and the loop
    // indexes up to 36.
    if (text.size() != textLength || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    std::uint8_t bytes[16] = {};
    std::size_t digit = 0;
    for (std::size_t i = 1; i + 1 < textLength; ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Two digits share a byte: for "5F" the first leaves 0x05, the second makes it 0x5F.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
        ++digit;
    }
    GUID g{};
    // The bytes are in text order, so the fields are assembled by shifting, independent of the
    // machine's byte order: 5F 0E 6C 2A becomes 0x5F0E6C2A.
    g.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
              std::uint32_t{bytes[2]} << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        g.Data4[i] = bytes[8 + i];
    }
    return g;
}

}  // namespace vexa::com
