// Colour science for the colour measures: 8-bit sRGB to CIE L*a*b* under
// D65 (the sRGB standard's own white), and the CIEDE2000 colour difference
// (with the usual parametric factors kL = kC = kH = 1).
//
// The conversion follows IEC 61966-2-1: the sRGB transfer curve undone
// (linear below 0.04045), the sRGB primaries' matrix to XYZ, then CIE 1976
// L*a*b* against the D65 white (0.95047, 1, 1.08883), whose rows the matrix
// sums to, so that 255,255,255 is L* 100, a* 0, b* 0.
//
// Error contract: pure functions of their arguments; nothing fails. Inputs
// outside 0..255 are taken as given (the curve is extended as a power).
#pragma once

namespace picture {

struct Lab {
    double L = 0; // lightness, 0 (black) to 100 (white)
    double a = 0; // green (-) to red (+)
    double b = 0; // blue (-) to yellow (+)
};

// An 8-bit sRGB colour as CIE L*a*b* (D65).
Lab SrgbToLab(double r, double g, double b);

// The CIEDE2000 difference of two colours, 0 for the same colour; about 1
// is the least difference an observer sees side by side. Symmetric.
double DeltaE2000(const Lab& first, const Lab& second);

} // namespace picture
