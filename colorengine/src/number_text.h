// Fixed-point numbers for the report's documents, formatted without the C
// library's printf machinery (the report prints some two thousand of them).
#pragma once

#include <charconv>
#include <string>

namespace vexhue {

// Appends `value` with `precision` decimals, right-aligned in `width`
// characters (no padding when it is 0 or the number is wider).
inline void appendFixed(std::string& out, double value, int precision, int width = 0) {
    char digits[64];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision)
            .ptr;
    const auto length = static_cast<int>(end - digits);
    if (width > length) {
        out.append(static_cast<std::size_t>(width - length), ' ');
    }
    out.append(digits, end);
}

inline std::string fixed(double value, int precision, int width = 0) {
    std::string out;
    appendFixed(out, value, precision, width);
    return out;
}

// `text` left-aligned in `width` characters.
inline void appendPadded(std::string& out, const std::string& text, std::size_t width) {
    out += text;
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
}

// `text` right-aligned in `width` characters.
inline void appendRight(std::string& out, const std::string& text, std::size_t width) {
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
    out += text;
}

}  // namespace vexhue
