/*
 * Converts colours between XYZ, xy, u'v' and CIE 1960 uv, finds a colour temperature by searching
 * the Planckian locus, and measures how much of one gamut another covers. colorTemperature works
 * in 1960 uv: it scans points from planckianUv, then refines around the nearest. gamutCoverage
 * clips the gamut by the target with intersectConvex and divides shoelace areas. The clipping
 * relies on both outlines running counter-clockwise, which counterClockwise arranges first.
 */
#include "chromaticity.h"

#include <cmath>

namespace vexhue {
namespace {

// Declared ahead of its definition because planckianUv converts the spline's result with it.
ChromaticityPoint uv1960FromXy(ChromaticityPoint xy);

// CIE 1960 uv of the Planckian radiator at temperature t: below 4000 K
// Krystek's rational approximation (1985), from 4000 to 25000 K Kim et al.'s
// cubic spline (2002), each within about 1e-4 of the exact locus there.
ChromaticityPoint planckianUv(double t) {
    if (t < 4000) {
        const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                         (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
        const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                         (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
        return {u, v};
    }
    // The spline yields xy, while the approximation above yields uv directly, so only this branch
    // converts. Exactly 4000 K is handled here.
    const double x =
        -3.0258469e9 / (t * t * t) + 2.1070379e6 / (t * t) + 0.2226347e3 / t + 0.240390;
    const double y = 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    return uv1960FromXy({x, y});
}

// D65 at (0.3127, 0.3290) gives d = 6.3226 and uv = (0.1978, 0.3122). uvPrimeFromXy has the same u
// but 9 in place of 6, so its v' is 1.5 times this v.
ChromaticityPoint uv1960FromXy(ChromaticityPoint xy) {
    const double d = -2.0 * xy.x + 12.0 * xy.y + 3.0;
    return {4.0 * xy.x / d, 6.0 * xy.y / d};
}

// Left squared because the search only ranks distances; colorTemperature takes the root once, at
// the end.
double squaredDistance(ChromaticityPoint a, ChromaticityPoint b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

constexpr double kLowestKelvin = 1000.0;
constexpr double kHighestKelvin = 25000.0;

// Twice the signed area of triangle (a, b, c): positive when counter-clockwise.
double cross(ChromaticityPoint a, ChromaticityPoint b, ChromaticityPoint c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Twice the polygon's signed area: positive when its points run counter-clockwise.
double twiceSignedArea(const GamutPolygon& polygon) {
    double sum = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& p = polygon[i];
        // The modulo closes the outline from the last point to the first. An empty polygon skips
        // the loop and gives 0, as do one or two points.
        const auto& q = polygon[(i + 1) % polygon.size()];
        sum += p.x * q.y - q.x * p.y;
    }
    return sum;
}

// Reverses a clockwise outline; one of zero area comes back as it was.
GamutPolygon counterClockwise(GamutPolygon polygon) {
    if (twiceSignedArea(polygon) < 0) {
        return {polygon.rbegin(), polygon.rend()};
    }
    return polygon;
}

// Where segment p-q crosses the line through a and b.
ChromaticityPoint lineCrossing(ChromaticityPoint p, ChromaticityPoint q, ChromaticityPoint a,
                               ChromaticityPoint b) {
    const double dp = cross(a, b, p);
    const double dq = cross(a, b, q);
    // p and q must lie on different sides of the line, as intersectConvex checks before calling,
    // or dp - dq could be zero. With dp = 3 and dq = -1, t = 0.75: three quarters of the way from
    // p to q.
    const double t = dp / (dp - dq);
    return {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
}

// CIE 1931 2-degree spectral locus, 380 to 700 nm in 5 nm steps.
constexpr ChromaticityPoint kSpectralLocus[] = {
    {0.1741, 0.0050}, {0.1740, 0.0050}, {0.1738, 0.0049}, {0.1736, 0.0049}, {0.1733, 0.0048},
    {0.1730, 0.0048}, {0.1726, 0.0048}, {0.1721, 0.0048}, {0.1714, 0.0051}, {0.1703, 0.0058},
    {0.1689, 0.0069}, {0.1669, 0.0086}, {0.1644, 0.0109}, {0.1611, 0.0138}, {0.1566, 0.0177},
    {0.1510, 0.0227}, {0.1440, 0.0297}, {0.1355, 0.0399}, {0.1241, 0.0578}, {0.1096, 0.0868},
    {0.0913, 0.1327}, {0.0687, 0.2007}, {0.0454, 0.2950}, {0.0235, 0.4127}, {0.0082, 0.5384},
    {0.0039, 0.6548}, {0.0139, 0.7502}, {0.0389, 0.8120}, {0.0743, 0.8338}, {0.1142, 0.8262},
    {0.1547, 0.8059}, {0.1929, 0.7816}, {0.2296, 0.7543}, {0.2658, 0.7243}, {0.3016, 0.6923},
    {0.3373, 0.6589}, {0.3731, 0.6245}, {0.4087, 0.5896}, {0.4441, 0.5547}, {0.4788, 0.5202},
    {0.5125, 0.4866}, {0.5448, 0.4544}, {0.5752, 0.4242}, {0.6029, 0.3965}, {0.6270, 0.3725},
    {0.6482, 0.3514}, {0.6658, 0.3340}, {0.6801, 0.3197}, {0.6915, 0.3083}, {0.7006, 0.2993},
    {0.7079, 0.2920}, {0.7140, 0.2859}, {0.7190, 0.2809}, {0.7230, 0.2770}, {0.7260, 0.2740},
    {0.7283, 0.2717}, {0.7300, 0.2700}, {0.7311, 0.2689}, {0.7320, 0.2680}, {0.7327, 0.2673},
    {0.7334, 0.2666}, {0.7340, 0.2660}, {0.7344, 0.2656}, {0.7346, 0.2654}, {0.7347, 0.2653},
};

}  // namespace

ChromaticityPoint xyFromXyz(const Tristimulus& xyz) {
    const double sum = xyz.X + xyz.Y + xyz.Z;
    // Black has no chromaticity; returning the origin avoids dividing by zero.
    if (sum <= 0) {
        return {0, 0};
    }
    return {xyz.X / sum, xyz.Y / sum};
}

ChromaticityPoint uvPrimeFromXy(ChromaticityPoint xy) {
    const double d = -2.0 * xy.x + 12.0 * xy.y + 3.0;
    return {4.0 * xy.x / d, 9.0 * xy.y / d};
}

// xy.y must not be zero, so the origin that xyFromXyz returns for black cannot be turned back into
// XYZ here.
Tristimulus xyzFromXy(ChromaticityPoint xy, double Y) {
    return {xy.x / xy.y * Y, Y, (1.0 - xy.x - xy.y) / xy.y * Y};
}

GamutPolygon uvPrimeFromXy(const GamutPolygon& xy) {
    GamutPolygon uv;
    for (const auto& p : xy) {
        uv.push_back(uvPrimeFromXy(p));
    }
    return uv;
}

ColorTemperature colorTemperature(ChromaticityPoint xy) {
    const ChromaticityPoint uv = uv1960FromXy(xy);
    const auto distance = [&](double mired) {
        return squaredDistance(uv, planckianUv(1e6 / mired));
    };
    // The locus is searched in mired (1e6 / T), where it is nearly uniform:
    // a coarse scan for the nearest step, then a golden-section refinement.
    const double lowMired = 1e6 / kHighestKelvin;
    const double highMired = 1e6 / kLowestKelvin;
    constexpr int kSteps = 120;
    // The range runs from 40 to 1000 mired, so a step is 8 mired.
    const double step = (highMired - lowMired) / kSteps;
    double best = lowMired;
    double bestDistance = distance(best);
    for (int i = 1; i <= kSteps; ++i) {
        const double m = lowMired + i * step;
        const double d = distance(m);
        if (d < bestDistance) {
            best = m;
            bestDistance = d;
        }
    }
    // The bracket is one step either side of the best scan point, clamped so the formulas stay in
    // range. For 6500 K (153.8 mired) the scan settles on 152 and the bracket is 144 to 160.
    double a = std::max(lowMired, best - step);
    double b = std::min(highMired, best + step);
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    // Each pass keeps about 0.618 of the bracket, so 16 mired shrinks below 1e-9 in about 50
    // passes; the limit of 100 is only a cap.
    for (int i = 0; i < 100 && b - a > 1e-9; ++i) {
        const double c = b - ratio * (b - a);
        const double d = a + ratio * (b - a);
        if (distance(c) < distance(d)) {
            b = d;
        } else {
            a = c;
        }
    }
    const double mired = (a + b) / 2.0;
    const ChromaticityPoint nearest = planckianUv(1e6 / mired);
    const double duv = std::sqrt(squaredDistance(uv, nearest));
    // The sign compares v with that of the nearest locus point; equal counts as positive.
    return {1e6 / mired, uv.y >= nearest.y ? duv : -duv};
}

double polygonArea(const GamutPolygon& polygon) {
    return std::abs(twiceSignedArea(polygon)) / 2.0;
}

GamutPolygon intersectConvex(const GamutPolygon& subject, const GamutPolygon& clip) {
    GamutPolygon result = counterClockwise(subject);
    const GamutPolygon edges = counterClockwise(clip);
    for (std::size_t e = 0; e < edges.size() && !result.empty(); ++e) {
        const auto& a = edges[e];
        const auto& b = edges[(e + 1) % edges.size()];
        // A copy, because result is cleared and rebuilt for each clip edge while the old outline
        // is still being read.
        const GamutPolygon input = result;
        result.clear();
        for (std::size_t i = 0; i < input.size(); ++i) {
            const auto& p = input[i];
            const auto& q = input[(i + 1) % input.size()];
            // With the clip running counter-clockwise, its inside is to the left of every edge,
            // where cross is positive. Points on the edge count as inside.
            const bool pInside = cross(a, b, p) >= 0;
            const bool qInside = cross(a, b, q) >= 0;
            if (pInside) {
                result.push_back(p);
            }
            // Adding the crossing after p keeps the outline in order. A corner exactly on the line
            // can appear twice, which adds nothing to the area.
            if (pInside != qInside) {
                result.push_back(lineCrossing(p, q, a, b));
            }
        }
    }
    return result;
}

double gamutCoverage(const GamutPolygon& gamut, const GamutPolygon& target) {
    const double targetArea = polygonArea(target);
    if (targetArea <= 0) {
        return 0;
    }
    // Gamut outside the target does not count. A square from 0 to 2 on both axes against a target
    // from 1 to 3 overlaps in area 1 of 4, giving 0.25.
    return polygonArea(intersectConvex(gamut, target)) / targetArea;
}

// The first point is not repeated at the end; the polygon functions join 700 nm back to 380 nm
// with a straight line. The points run clockwise, so intersectConvex reverses them.
GamutPolygon spectralLocus() {
    return {std::begin(kSpectralLocus), std::end(kSpectralLocus)};
}

}  // namespace vexhue
