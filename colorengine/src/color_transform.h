// From a calibration record and a colour mode to the correction the graphics
// adapter loads: the target colour spaces, the daylight white locus, and the
// least-squares fit of the panel's measured patches.
#pragma once

#include <array>
#include <cstdint>

#include "calibration_record.h"
#include "matrix.h"

namespace vexhue {

// Colour-mode codes: exactly one bit set.
enum ColorMode : std::uint16_t {
    AdobeRGB = 1,
    sRGB = 2,
    DciP3D65 = 4,
    DciP3 = 8,  // DCI-P3 primaries with the DCI white
    Rec709 = 16,
    SmpteC = 32,
};

// Twelve floats: the 3x3 correction in row order (row 0 gives red output),
// then the red, green and blue offsets.
using CscMatrix = std::array<float, 12>;

struct Chromaticity {
    float x;
    float y;
};

// The DCI white that mode DciP3 aims at when no parameters apply.
inline constexpr Chromaticity kDciWhite{0.314f, 0.351f};

// Temperatures are clamped into the range where the daylight locus is defined.
inline constexpr float kMinDaylightKelvin = 4000.0f;
inline constexpr float kMaxDaylightKelvin = 25000.0f;

// The CIE daylight locus at temperature (kelvin), clamped into 4000-25000 K.
Chromaticity daylightWhite(float kelvin);

// The 3x3 map from linear RGB of the mode's colour space to XYZ, normalised to
// the mode's white (D65, the DCI white for DciP3, or the daylight white of a
// temperature other than 6500). A code outside the six known ones raises
// "Can't invert matrix  (determinant=0)".
Matrix targetRgbToXyz(std::uint16_t mode, float kelvin);

// The 3x3 correction (row order) that maps the mode's linear RGB to this
// panel's linear RGB, aiming the white at `white`. `patches` holds the
// measured X, Y, Z of the white, red, green and blue patches, in that order.
std::array<float, 9> fitModeMatrix(const std::array<float, 12>& patches, std::uint16_t mode,
                                   Chromaticity white);

// The correction for a mode without visual-mode parameters: the record's
// stored matrix when it serves the mode, else the fitted one; offsets from the
// record.
CscMatrix buildModeTransform(const CalibrationRecord& record, std::uint16_t mode);

}  // namespace vexhue
