/*
 * Holds the tables of colour modes and parameter ranges, and converts visual-mode values between
 * their uses. VisualParameters::set brings a value into range before storing it. From the stored
 * values, encodeRecord makes the bytes sent to the service, engineParameters the numbers for the
 * colour engine and formatValue the text for display. Several tables are indexed by Parameter, so
 * their rows must stay in the order of that enumeration.
 */
#include "visual_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vexa::settings {

// Each mode has two numbers that part ways from the third row on: 4 is the D65 variant of DCI-P3
// in one numbering and the DCI-white variant in the other. A number must therefore go to the
// lookup that matches it, modeOfProfile or modeOfCode.
const std::array<ColorModeInfo, 6>& colorModes() {
    static const std::array<ColorModeInfo, 6> modes{{
        {1, 1, "Adobe RGB"},
        {2, 2, "sRGB"},
        {4, 3, "DCI-P3 (D65 white)"},
        {8, 4, "DCI-P3 (DCI white)"},
        {16, 5, "Rec. 709"},
        {32, 6, "SMPTE-C"},
    }};
    return modes;
}

std::optional<ColorModeInfo> modeOfProfile(std::uint32_t profile) {
    for (const auto& mode : colorModes()) {
        if (mode.profile == profile) {
            return mode;
        }
    }
    return std::nullopt;
}

std::optional<ColorModeInfo> modeOfCode(std::uint16_t code) {
    for (const auto& mode : colorModes()) {
        if (mode.code == code) {
            return mode;
        }
    }
    return std::nullopt;
}

// rangeOf uses the enumerator's value as an index here, so a new parameter needs its row at the
// matching position.
const std::array<ParameterRange, 7>& parameterRanges() {
    static const std::array<ParameterRange, 7> ranges{{
        {Parameter::Brightness, "Brightness", 0.0, 1.0, 0.5, 0.01},
        {Parameter::Contrast, "Contrast", 0.0, 1.0, 0.5, 0.01},
        {Parameter::Gamma, "Gamma", 1.0, 3.0, 2.2, 0.01},
        {Parameter::Red, "Red gain", 0.0, 1.0, 0.5, 0.01},
        {Parameter::Green, "Green gain", 0.0, 1.0, 0.5, 0.01},
        {Parameter::Blue, "Blue gain", 0.0, 1.0, 0.5, 0.01},
        {Parameter::Temperature, "White temperature", 4000.0, 25000.0, 6500.0, 100.0},
    }};
    return ranges;
}

const ParameterRange& rangeOf(Parameter parameter) {
    return parameterRanges()[static_cast<std::size_t>(parameter)];
}

namespace {

// The float fields in the order of Parameter; the temperature is an integer.
constexpr float VisualParameters::*kFloatFields[] = {
    &VisualParameters::brightness, &VisualParameters::contrast, &VisualParameters::gamma,
    &VisualParameters::red,        &VisualParameters::green,    &VisualParameters::blue,
};

}  // namespace

double VisualParameters::get(Parameter parameter) const {
    // Must come before the table lookup: kFloatFields has six entries and none for the
    // temperature.
    if (parameter == Parameter::Temperature) {
        return temperature;
    }
    return this->*kFloatFields[static_cast<std::size_t>(parameter)];
}

void VisualParameters::set(Parameter parameter, double value) {
    const ParameterRange& range = rangeOf(parameter);
    // clamp would let NaN through, since comparisons with it are false, and lround has no
    // meaningful result for it. Other values go to the nearest limit: a gamma of 0.4 becomes 1.0,
    // and 30000 K becomes 25000 K.
    if (std::isnan(value)) {
        value = range.neutral;
    }
    value = std::clamp(value, range.minimum, range.maximum);
    if (parameter == Parameter::Temperature) {
        temperature = static_cast<std::int32_t>(std::lround(value));
    } else {
        this->*kFloatFields[static_cast<std::size_t>(parameter)] = static_cast<float>(value);
    }
}

namespace {

template <typename Value>
void appendLittleEndian(std::vector<std::uint8_t>& bytes, Value value) {
    std::uint32_t bits = 0;
    static_assert(sizeof value == sizeof bits);
    // Copies the bit pattern rather than converting the value, so 0.5f is 0x3F000000 and goes out
    // as 00 00 00 3F. Shifting gives the same byte order on every machine.
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
}

// One rounding after the multiplication and one after the addition.
float scaled(float x, float offset) {
    // volatile makes the product a stored float before the addition, so the compiler cannot fuse
    // the two steps into one.
    const volatile float product = x * 0.5f;
    return product + offset;
}

}  // namespace

std::vector<std::uint8_t> encodeRecord(const VisualParameters& p) {
    std::vector<std::uint8_t> bytes;
    for (const float field : {p.brightness, p.contrast, p.gamma, p.red, p.green, p.blue}) {
        appendLittleEndian(bytes, field);
    }
    appendLittleEndian(bytes, p.temperature);
    return bytes;
}

std::array<float, 7> engineParameters(const VisualParameters& p) {
    return {scaled(p.brightness, -0.25f),
            scaled(p.contrast, 0.75f),
            p.gamma,
            scaled(p.red, 0.75f),
            scaled(p.green, 0.75f),
            scaled(p.blue, 0.75f),
            static_cast<float>(p.temperature)};
}

std::string formatValue(Parameter parameter, double value) {
    char text[32];
    if (parameter == Parameter::Temperature) {
        // Rounds the same way as set(), so the text shows the whole number that would be stored
        // for an in-range value.
        std::snprintf(text, sizeof text, "%ld K", std::lround(value));
    } else {
        std::snprintf(text, sizeof text, "%.2f", value);
    }
    return text;
}

}  // namespace vexa::settings
