/*
 * Reads the processor's brand string through CPUID and derives a generation code from it. Reading
 * and judging are separate: intelGenCodeFromBrand takes any text, splits it at spaces, picks one
 * token and maps the digits at its positions 3 and 4 to 2, 8 or 16.
 */
#include "processor_probe.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexgpu {

std::string brandFromRegisters(const std::array<std::uint32_t, 12>& registers) {
    char brand[48];
    std::memcpy(brand, registers.data(), sizeof brand);
    // The length is bounded because a brand that fills all 48 bytes has no terminating zero.
    return std::string(brand, strnlen(brand, sizeof brand));
}

std::string readProcessorBrandString() {
    unsigned regs[4] = {};
    __cpuid(0x80000000u, regs[0], regs[1], regs[2], regs[3]);
    // Leaf 0x80000000 reports the highest extended leaf in EAX, so the three brand leaves are read
    // only where they exist.
    if (regs[0] < 0x80000004u) {
        return {};
    }
    std::array<std::uint32_t, 12> registers{};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
        std::copy(std::begin(regs), std::end(regs), registers.begin() + 4 * leaf);
    }
    return brandFromRegisters(registers);
}

namespace {

std::vector<std::string_view> tokensOf(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) {
            break;
        }
        // After the last token find returns npos, which min turns into the end of the text.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        tokens.push_back(text.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

bool isModelToken(std::string_view token) {
    return token.starts_with("i5-") || token.starts_with("i7-") || token.starts_with("i9-");
}

// Characters 3 and 4 of the token (fewer when it is shorter), read the way
// strtol reads them: leading white space, a sign, digits; no digits give 0.
long generationDigits(std::string_view token) {
    if (token.size() <= 3) {
        return 0;  // nothing at position 3: like any unparseable token
    }
    const std::string digits(token.substr(3, 2));
    return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

std::uint8_t intelGenCodeFromBrand(std::string_view brand) {
    const auto tokens = tokensOf(brand);
    if (tokens.empty()) {
        return 2;
    }
    std::string_view chosen = tokens.back();
    for (std::string_view token : tokens) {
        if (isModelToken(token)) {
            chosen = token;
            break;
        }
    }
    // "i7-8700" gives 87, cut to 8, so code 2; "i7-10750H" gives 10, also 2; "i5-1135G7" gives 11,
    // so 8; "i9-13900K" gives 13, so 16.
    long number = generationDigits(chosen);
    if (number > 20) {
        number /= 10;
    }
    const auto generation = static_cast<std::int8_t>(number);
    if (generation < 11) {
        return 2;
    }
    return generation == 11 ? 8 : 16;
}

}  // namespace vexgpu
