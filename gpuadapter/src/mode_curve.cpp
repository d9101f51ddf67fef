/*
 * Decodes one table step with the curve that a mode word selects: any high bit asks for a plain
 * power, otherwise the low byte picks a curve and unlisted codes stay linear.
 */
#include "mode_curve.h"

#include <cmath>

namespace vexgpu {

float srgbDecode(float x) {
    if (static_cast<double>(x) <= 0.03928) {
        return x / 12.92f;
    }
    // Sum and quotient in double (the divisor is the single-precision 1.055
    // widened), the power in single precision.
    const auto base =
        static_cast<float>((static_cast<double>(x) + 0.055) / static_cast<double>(1.055f));
    return std::pow(base, 2.4f);
}

float modeCurve(int i, int n, std::uint32_t mode, float g, CurveVariant variant) {
    // Here n is the last step, not the number of entries, so step 255 of 255 gives exactly 1.0.
    const float x = static_cast<float>(i) / static_cast<float>(n);
    if ((mode >> 16) != 0) {
        return std::pow(x, g);
    }
    const bool intel = variant == CurveVariant::intel;
    switch (mode & 0xFFu) {
        case 1:
        case 4:
            return std::pow(x, 2.2f);
        case 2:
            return srgbDecode(x);
        case 8:
            return std::pow(x, 2.6f);
        case 16:
            return intel ? x : std::pow(x, 2.4f);
        case 32:
            return intel ? x : std::pow(x, 2.2f);
        default:
            return x;
    }
}

}  // namespace vexgpu
