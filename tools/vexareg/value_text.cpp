/*
 * Converts registry data between command-line text and stored bytes, keeping no state between
 * calls. On the way in, a type name is resolved to a number, and that number selects how the data
 * text is parsed. On the way out, the number selects both the printed name and the form of the
 * data. The registry library's image functions lay out strings, lists and little-endian numbers,
 * while big-endian order and raw bytes are handled here.
 */
#include "value_text.h"

#include <charconv>
#include <cstdio>

#include "text/case_folding.h"

namespace vexareg {
namespace {

using namespace vexa::registry;

struct NamedType {
    const char* name;
    DWORD type;
};

// Names printed for each type; the /t names are these plus one alias.
constexpr NamedType kTypeNames[] = {
    {"REG_NONE", REG_NONE},
    {"REG_SZ", REG_SZ},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},
    {"REG_DWORD", REG_DWORD},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},
    {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_RESOURCE_LIST", 8},
    {"REG_FULL_RESOURCE_DESCRIPTOR", 9},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10},
    {"REG_QWORD", REG_QWORD},
};

// The buffer holds two digits and the terminating zero. The width of 2 keeps the leading zero, so
// 0x0A gives "0A" and byte borders stay readable.
std::string hexBytes(const Bytes& image) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : image) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

std::string hexNumber(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// A whole decimal or 0x-prefixed hex number no larger than `max`.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t max) {
    // "0x" alone is too short for the prefix test and is parsed as decimal, where it fails at the
    // x.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so "12abc" is caught by
    // comparing the end. "-1" fails because an unsigned parse takes no sign, and 4294967296 fits
    // 64 bits but exceeds a DWORD's max.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<Bytes> parseHexBytes(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes image;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // Both digits must be consumed: "1g" parses as 1 without an error but stops one character
        // early.
        if (ec != std::errc() || end != text.data() + i + 2) {
            return std::nullopt;
        }
        image.push_back(byte);
    }
    return image;
}

// The separator must not be empty, because find would then match at start each time and the loop
// would not advance. Empty text means an empty list, not a list with one empty string.
std::optional<Bytes> parseMultiString(std::string_view text, std::string_view separator) {
    std::vector<std::string> strings;
    if (!text.empty()) {
        size_t start = 0;
        while (true) {
            const size_t end = text.find(separator, start);
            // For the last item end is npos, and substr cuts the oversized length down to the rest
            // of the text.
            strings.emplace_back(text.substr(start, end - start));
            if (end == std::string_view::npos) {
                break;
            }
            start = end + separator.size();
        }
        // An empty item would end the list early and lose the ones after it.
        for (const std::string& s : strings) {
            if (s.empty()) {
                return std::nullopt;
            }
        }
    }
    return multiStringImage(strings);
}

}  // namespace

std::string typeName(DWORD type) {
    for (const NamedType& named : kTypeNames) {
        if (named.type == type) {
            return named.name;
        }
    }
    return hexNumber(type);
}

std::optional<DWORD> typeFromName(std::string_view name) {
    const std::string folded = vexa::text::foldCase(name);
    if (folded == "REG_DWORD_LITTLE_ENDIAN") {
        return REG_DWORD;
    }
    // Narrower than kTypeNames: a type such as REG_LINK can be printed but is not accepted here.
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_DWORD_BIG_ENDIAN,
                       REG_QWORD, REG_BINARY, REG_NONE}) {
        if (folded == typeName(type)) {
            return type;
        }
    }
    return std::nullopt;
}

std::string formatData(DWORD type, const Bytes& image) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return stringFromImage(image);
        case REG_MULTI_SZ: {
            std::string text;
            for (const std::string& s : multiStringFromImage(image)) {
                text += (text.empty() ? "" : "\\0") + s;
            }
            return text;
        }
        case REG_DWORD:
            // The size is checked before decoding, so a damaged or odd-sized number is shown byte
            // by byte instead of being read past its end.
            return image.size() == 4 ? hexNumber(dwordFromImage(image)) : hexBytes(image);
        case REG_DWORD_BIG_ENDIAN:
            // Widening to DWORD before the shift keeps a first byte of 0x80 or more out of signed
            // arithmetic. The bytes 1, 2, 3, 4 give 0x1020304.
            return image.size() == 4 ? hexNumber(DWORD{image[0]} << 24 | DWORD{image[1]} << 16 |
                                                 DWORD{image[2]} << 8 | image[3])
                                     : hexBytes(image);
        case REG_QWORD:
            return image.size() == 8 ? hexNumber(qwordFromImage(image)) : hexBytes(image);
        default:
            return hexBytes(image);
    }
}

std::optional<Bytes> parseData(DWORD type, const std::optional<std::string>& data,
                               std::string_view separator, std::string& problem) {
    const std::string text = data.value_or("");
    std::optional<Bytes> image;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return stringImage(text);
        case REG_MULTI_SZ:
            image = parseMultiString(text, separator);
            problem = "a REG_MULTI_SZ list cannot hold an empty string";
            break;
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN:
            // The condition tests whether there is a number, not whether it is nonzero, so "0" is
            // accepted. Data left out counts as 0, but an empty text that was given is an error.
            if (const auto value = data ? parseNumber(text, 0xFFFFFFFF) : std::uint64_t{0}) {
                image = dwordImage(static_cast<DWORD>(*value));
                if (type == REG_DWORD_BIG_ENDIAN) {
                    // dwordImage gives the low byte first; reversing it yields big-endian order.
                    image = Bytes(image->rbegin(), image->rend());
                }
            }
            problem = "REG_DWORD data must be a number from 0 to 4294967295 (or 0xffffffff)";
            break;
        case REG_QWORD:
            if (const auto value = data ? parseNumber(text, ~std::uint64_t{0}) : std::uint64_t{0}) {
                image = qwordImage(*value);
            }
            problem = "REG_QWORD data must be a number from 0 to 0xffffffffffffffff";
            break;
        default:
            image = parseHexBytes(text);
            problem = "binary data must be an even number of hexadecimal digits";
            break;
    }
    // The branches above set problem before the outcome is known, so it is cleared again on
    // success.
    if (image) {
        problem.clear();
    }
    return image;
}

}  // namespace vexareg
