// Values on the tools' command lines. Every parser takes the whole text or
// throws std::invalid_argument naming it.
#pragma once

#include <getopt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa::cli {

// An integer in C notation (decimal, 0x hex, 0 octal) within [min, max].
long parseInteger(const std::string& text, long min, long max);

// A finite float: "nan", "inf" and values beyond float range are refused.
float parseFloat(const std::string& text);

// "a,b,c" -> {"a", "b", "c"}; "" -> {""}.
std::vector<std::string> splitList(const std::string& text);

// Exactly N comma-separated floats.
template <std::size_t N>
std::array<float, N> parseFloats(const std::string& text) {
    const auto items = splitList(text);
    if (items.size() != N) {
        throw std::invalid_argument("expected " + std::to_string(N) + " values: " + text);
    }
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = parseFloat(items[i]);
    }
    return values;
}

// A calendar year from 1990 to 2245 as an EDID keeps it (byte 17: year - 1990).
std::uint8_t parseEdidYear(const std::string& text);

// The exception for what getopt_long answered with ':' (a value missing after
// `given`) or '?' (an unknown option `given`; "--name=value" names --name).
std::invalid_argument optionError(int answer, const std::string& given);

// "--name" of the entry of a getopt_long table (ended by a null name) that
// answers `code`; "-?" when none does.
std::string longOptionName(const option* table, int code);

// Four hexadecimal bytes "06,AF,ED,B3": an EDID's manufacturer and product
// bytes, as a calibration record keeps them at 14 to 17.
std::array<std::uint8_t, 4> parsePanelIdBytes(const std::string& text);

}  // namespace vexa::cli
