// The colour settings the window offers: the six colour modes and their
// profile numbers, and the visual-mode parameters with their ranges and
// neutral values, as the service stores and applies them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::settings {

struct ColorModeInfo {
    std::uint16_t code;     // the engine's colour-mode code, one bit
    std::uint32_t profile;  // the profile number that applies the mode alone
    const char* name;       // what the window shows
};

// Adobe RGB, sRGB, DCI-P3 (D65), DCI-P3, Rec. 709, SMPTE-C: profiles 1 to 6.
const std::array<ColorModeInfo, 6>& colorModes();
std::optional<ColorModeInfo> modeOfProfile(std::uint32_t profile);
std::optional<ColorModeInfo> modeOfCode(std::uint16_t code);

// Bit 15 of a profile number: apply the stored visual-mode parameters.
inline constexpr std::uint32_t kVisualModeFlag = 0x8000;

enum class Parameter { Brightness, Contrast, Gamma, Red, Green, Blue, Temperature };

struct ParameterRange {
    Parameter parameter;
    const char* label;
    double minimum;
    double maximum;
    double neutral;
    double step;
};

// Brightness, contrast and the gains 0 to 1 (0.5 neutral), gamma 1.0 to 3.0
// (2.2), white temperature 4000 to 25000 K (6500), in the record's order.
const std::array<ParameterRange, 7>& parameterRanges();
const ParameterRange& rangeOf(Parameter parameter);

// The service's VisualModeColorParameter.
struct VisualParameters {
    float brightness = 0.5f;
    float contrast = 0.5f;
    float gamma = 2.2f;
    float red = 0.5f;
    float green = 0.5f;
    float blue = 0.5f;
    std::int32_t temperature = 6500;

    double get(Parameter parameter) const;
    // Sets the value, clamped into its range (the temperature rounded to
    // whole kelvin).
    void set(Parameter parameter, double value);
    bool neutral() const { return *this == VisualParameters{}; }
    friend bool operator==(const VisualParameters&, const VisualParameters&) = default;
};

// The 28-byte record the visual-mode command carries: six little-endian
// floats, then the temperature as a signed 32-bit integer.
std::vector<std::uint8_t> encodeRecord(const VisualParameters& parameters);

// The engine's EngineColorParameter for these values: brightness x 0.5 -
// 0.25, contrast and gains x 0.5 + 0.75, gamma as it is, the temperature as
// a float; each step in single precision.
std::array<float, 7> engineParameters(const VisualParameters& parameters);

// What the window shows for a value, e.g. "0.50", "2.20", "6500 K".
std::string formatValue(Parameter parameter, double value);

}  // namespace vexa::settings
