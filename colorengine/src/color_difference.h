// CIE colorimetry for comparing colours: tristimulus values, CIE L*a*b*
// relative to a reference white, and the CIEDE2000 colour difference.
#pragma once

namespace vexhue {

// CIE XYZ; relative values have the reference white at Y = 1.
struct Tristimulus {
    double X = 0;
    double Y = 0;
    double Z = 0;
};

struct Lab {
    double L = 0;
    double a = 0;
    double b = 0;
};

// CIE 1976 L*a*b* of `xyz` relative to `white` (same scale as xyz).
Lab labFromXyz(const Tristimulus& xyz, const Tristimulus& white);

// CIEDE2000 with the parametric factors kL = kC = kH = 1 (Sharma, Wu and
// Dalal's formulation, including their hue-mean and hue-difference rules).
double deltaE2000(const Lab& reference, const Lab& sample);

}  // namespace vexhue
