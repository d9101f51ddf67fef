// Chromaticity and gamut geometry: CIE 1931 xy, CIE 1976 u'v', the
// correlated colour temperature with its distance from the Planckian locus,
// the areas that gamut coverage compares, and the spectral locus.
#pragma once

#include <vector>

#include "color_difference.h"

namespace vexhue {

// A point of a chromaticity diagram: x, y in CIE 1931 xy or u', v' in CIE 1976 UCS.
struct ChromaticityPoint {
    double x = 0;
    double y = 0;
};

// A convex gamut outline, e.g. the red, green and blue primaries.
using GamutPolygon = std::vector<ChromaticityPoint>;

ChromaticityPoint xyFromXyz(const Tristimulus& xyz);
// CIE 1976 u', v' of an xy chromaticity.
ChromaticityPoint uvPrimeFromXy(ChromaticityPoint xy);
// XYZ of an xy chromaticity at luminance Y.
Tristimulus xyzFromXy(ChromaticityPoint xy, double Y);

// The outline mapped point by point from xy to u'v'.
GamutPolygon uvPrimeFromXy(const GamutPolygon& xy);

struct ColorTemperature {
    double cct = 0;  // kelvin
    // Distance in CIE 1960 uv from the Planckian locus; positive above it
    // (towards green), negative below (towards magenta).
    double duv = 0;
};

// The temperature of the nearest point of the Planckian locus in CIE 1960 uv,
// searched from 1000 to 25000 K.
ColorTemperature colorTemperature(ChromaticityPoint xy);

// Area enclosed by a simple polygon (absolute value, either orientation).
double polygonArea(const GamutPolygon& polygon);

// The part of convex `subject` inside convex `clip` (Sutherland-Hodgman).
GamutPolygon intersectConvex(const GamutPolygon& subject, const GamutPolygon& clip);

// The share of `target`'s area that `gamut` covers, 0 to 1.
double gamutCoverage(const GamutPolygon& gamut, const GamutPolygon& target);

// The CIE 1931 spectral locus in xy from 380 to 700 nm in 5 nm steps (the
// CIE's tabulated chromaticities of the 2-degree observer).
GamutPolygon spectralLocus();

}  // namespace vexhue
