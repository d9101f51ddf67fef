/*
 * Turns option texts into numbers, bytes and lists, and builds the messages for options that
 * cannot be read. The number parsers accept a text only if the conversion used all of it, and the
 * panel bytes and EDID year are built on parseInteger.
 */
#include "command_line_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vexa::cli {
namespace {

// strtol and strtof skip leading white space; a value is the whole text.
bool startsWithSpace(const std::string& text) {
    // isspace is undefined for negative values, which a plain char can hold, hence the cast.
    return !text.empty() && std::isspace(static_cast<unsigned char>(text.front()));
}

}  // namespace

long parseInteger(const std::string& text, long min, long max) {
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an old error would refuse a
    // good value.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || startsWithSpace(text) || *end != '\0' || errno != 0 || value < min ||
        value > max) {
        throw std::invalid_argument("not a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ": " + text);
    }
    return value;
}

float parseFloat(const std::string& text) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // nan, inf and values beyond float's range (strtof's inf) are no settings.
    if (text.empty() || startsWithSpace(text) || *end != '\0' || !std::isfinite(value)) {
        throw std::invalid_argument("not a finite number: " + text);
    }
    return value;
}

std::uint8_t parseEdidYear(const std::string& text) {
    try {
        // 2020 is stored as 30, and 2245 as 255, the largest value a byte holds. The range check
        // makes the cast lossless.
        return static_cast<std::uint8_t>(parseInteger(text, 1990, 2245) - 1990);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("not a calendar year from 1990 to 2245: " + text);
    }
}

std::invalid_argument optionError(int answer, const std::string& given) {
    if (answer == ':') {
        return std::invalid_argument("missing value after " + given);
    }
    // Without a '=', find gives npos and substr keeps the whole word.
    return std::invalid_argument("unknown option " + given.substr(0, given.find('=')));
}

std::string longOptionName(const option* table, int code) {
    for (const option* o = table; o->name != nullptr; ++o) {
        if (o->val == code) {
            return std::string("--") + o->name;
        }
    }
    return "-?";
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // After the last comma the length is huge, and substr cuts it to the rest of the text.
        // "a," therefore gives "a" and an empty item.
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

std::array<std::uint8_t, 4> parsePanelIdBytes(const std::string& text) {
    const auto items = splitList(text);
    if (items.size() != 4) {
        throw std::invalid_argument("expected four bytes: " + text);
    }
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The added prefix makes "06" hexadecimal. An item with its own "0x", or an empty one,
        // leaves an unread 'x' and is refused.
        bytes[i] = static_cast<std::uint8_t>(parseInteger("0x" + items[i], 0, 0xFF));
    }
    return bytes;
}

}  // namespace vexa::cli
