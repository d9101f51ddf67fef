/*
 * Derives what a mode's profile describes, as absolute XYZ values scaled to the panel's measured
 * white luminance, plus one gamma exponent shared by the three channels.
 */
#include "icc_mode_content.h"

#include "color_transform.h"

namespace vexhue {

AbsolutePrimaries iccProfilePrimaries(const CalibrationRecord& record, std::uint8_t mode) {
    if (mode == record.calibratedMode()) {
        const ProfilePrimaries p = record.profilePrimaries();
        return {p.red, p.green, p.blue, p.white};
    }
    // Index 1 is the Y of the white patch, which is stored first.
    const float luminance = record.measuredPatches()[1];
    // For DciP3 the temperature has no effect on the result, because `targetRgbToXyz` replaces the
    // white with the DCI one.
    const Matrix target = targetRgbToXyz(mode, mode == DciP3 ? 6300.0f : 6500.0f);
    AbsolutePrimaries primaries{};
    // Column `col` of the target matrix is the XYZ of one primary, in the order red, green, blue.
    Xyz* columns[] = {&primaries.red, &primaries.green, &primaries.blue};
    for (std::uint32_t col = 0; col < 3; ++col) {
        for (std::uint32_t row = 0; row < 3; ++row) {
            (*columns[col])[row] = luminance * target(row, col);
        }
    }
    const Chromaticity w = mode == DciP3 ? kDciWhite : daylightWhite(6500.0f);
    primaries.white = {w.x / w.y * luminance, w.y / w.y * luminance,
                       (1.0f - w.x - w.y) / w.y * luminance};
    return primaries;
}

std::array<float, 3> iccProfileGamma(std::uint8_t mode) {
    const float gamma = mode == DciP3 ? 2.6f : 2.2f;
    return {gamma, gamma, gamma};
}

}  // namespace vexhue
