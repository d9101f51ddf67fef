// Building, checking and resampling the 16-bit channel tables of an output.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "display_color_backend.h"

namespace vexa::displays {

// Outputs report their table sizes; anything outside 2..65536 entries is not
// a size a colour table can have.
inline constexpr std::size_t maxTableSize = 65536;
bool isUsableTableSize(std::size_t entries);

// A unit value (0..1, clamped; NaN is 0) as a 16-bit table entry.
std::uint16_t tableEntry(double unit);

// entries[i] = tableEntry(curve(channel, i / (entries - 1))), channel 0..2.
GammaRamp rampFromCurve(std::size_t entries, const std::function<double(int, double)>& curve);

// The identity: level i of n maps to itself.
GammaRamp linearRamp(std::size_t entries);

// The same curve at another size, by linear interpolation.
GammaRamp resampleRamp(const GammaRamp& ramp, std::size_t entries);

// A table entry as a unit value, and a channel of a ramp read as a curve
// (linear interpolation between entries; x clamped to 0..1).
double unitOf(std::uint16_t entry);
double channelAt(const GammaRamp& ramp, int channel, double x);

bool isIdentity(const ColorMatrix& matrix);

// Why a request does not fit an output with these capabilities, or nothing.
std::optional<std::string> mismatchOf(const ColorLoad& request, const Capabilities& output);

}  // namespace vexa::displays
