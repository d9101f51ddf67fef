/*
 * Turns XYZ into L*a*b* relative to a white and rates the difference of two such colours with
 * CIEDE2000. Both colours must come from labFromXyz with comparable whites for deltaE2000 to mean
 * anything. All hue angles are kept in degrees and converted only at the trigonometric calls.
 */
#include "color_difference.h"

#include <cmath>
#include <numbers>

namespace vexhue {
namespace {

constexpr double kEpsilon = 216.0 / 24389.0;  // (6/29)^3
constexpr double kKappa = 24389.0 / 27.0;     // (29/3)^3

// The CIE's cube-root compression with its linear segment near black.
double labCompress(double t) {
    // The branches meet at the threshold: kKappa * kEpsilon is 8, and (8 + 16) / 116 equals 6/29,
    // the cube root of kEpsilon.
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Hue angle in degrees, 0 to 360; 0 for a neutral colour.
double hueAngle(double b, double a) {
    if (a == 0 && b == 0) {
        return 0;
    }
    const double h = degrees(std::atan2(b, a));
    // atan2 returns -180 to 180; b = -1, a = 0 gives -90, which becomes 270.
    return h < 0 ? h + 360.0 : h;
}

}  // namespace

// All three components of white must be nonzero. The white itself gives ratios of 1, so L = 100
// and a = b = 0; black gives L = 0 through the linear segment.
Lab labFromXyz(const Tristimulus& xyz, const Tristimulus& white) {
    const double fx = labCompress(xyz.X / white.X);
    const double fy = labCompress(xyz.Y / white.Y);
    const double fz = labCompress(xyz.Z / white.Z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double deltaE2000(const Lab& reference, const Lab& sample) {
    const double pow25to7 = std::pow(25.0, 7.0);
    // Chroma-dependent stretch of a* that makes the formula hue-uniform near grey.
    const double cMean =
        (std::hypot(reference.a, reference.b) + std::hypot(sample.a, sample.b)) / 2;
    const double cMean7 = std::pow(cMean, 7.0);
    // g falls from 0.5 at neutral towards 0 at high chroma. The constant 25^7 keeps the
    // denominator above zero when both colours are grey.
    const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + pow25to7)));
    const double a1 = (1.0 + g) * reference.a;
    const double a2 = (1.0 + g) * sample.a;
    const double c1 = std::hypot(a1, reference.b);
    const double c2 = std::hypot(a2, sample.b);
    const double h1 = hueAngle(reference.b, a1);
    const double h2 = hueAngle(sample.b, a2);

    const double dL = sample.L - reference.L;
    const double dC = c2 - c1;
    double dh = 0;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        // Takes the shorter way round the circle: from 350 to 10 degrees the raw -340 becomes 20.
        // The sign matters later, in the product c * h.
        if (dh > 180) {
            dh -= 360;
        } else if (dh < -180) {
            dh += 360;
        }
    }
    const double dH = 2.0 * std::sqrt(c1 * c2) * std::sin(radians(dh / 2.0));

    const double lMean = (reference.L + sample.L) / 2.0;
    const double cPrimeMean = (c1 + c2) / 2.0;
    // When one colour is neutral its hue is 0, so the plain sum is the other colour's hue.
    double hMean = h1 + h2;
    if (c1 * c2 != 0) {
        if (std::abs(h1 - h2) <= 180) {
            hMean = (h1 + h2) / 2.0;
        } else {
            // Averages across the 0/360 seam: 350 and 10 give (360 - 360) / 2 = 0, not 180.
            hMean = (h1 + h2 < 360) ? (h1 + h2 + 360) / 2.0 : (h1 + h2 - 360) / 2.0;
        }
    }
    const double t = 1.0 - 0.17 * std::cos(radians(hMean - 30)) +
                     0.24 * std::cos(radians(2 * hMean)) + 0.32 * std::cos(radians(3 * hMean + 6)) -
                     0.20 * std::cos(radians(4 * hMean - 63));
    const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
    const double cPrimeMean7 = std::pow(cPrimeMean, 7.0);
    const double rC = 2.0 * std::sqrt(cPrimeMean7 / (cPrimeMean7 + pow25to7));
    const double lOffset = (lMean - 50.0) * (lMean - 50.0);
    const double sL = 1.0 + 0.015 * lOffset / std::sqrt(20.0 + lOffset);
    const double sC = 1.0 + 0.045 * cPrimeMean;
    const double sH = 1.0 + 0.015 * cPrimeMean * t;
    // Links chroma and hue differences around 275 degrees, where dTheta peaks at 30; far from
    // there it fades to almost nothing.
    const double rT = -std::sin(radians(2.0 * dTheta)) * rC;

    const double l = dL / sL;
    const double c = dC / sC;
    const double h = dH / sH;
    return std::sqrt(l * l + c * c + h * h + rT * c * h);
}

}  // namespace vexhue
