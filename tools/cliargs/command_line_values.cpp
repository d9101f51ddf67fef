#include "command_line_values.h"

#include <cerrno>
#include <cstdlib>

namespace vexa::cli {

long parseInteger(const std::string& text, long min, long max) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
        throw std::invalid_argument("not a number in range: " + text);
    }
    return value;
}

float parseFloat(const std::string& text) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        throw std::invalid_argument("not a number: " + text);
    }
    return value;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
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
        bytes[i] = static_cast<std::uint8_t>(parseInteger("0x" + items[i], 0, 0xFF));
    }
    return bytes;
}

}  // namespace vexa::cli
