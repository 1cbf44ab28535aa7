// Resolution from a slanted edge: the edge method of ISO 12233 on one
// region of a picture that holds one straight edge, a few degrees off the
// vertical or the horizontal.
//
// Steps: the luma of the region (turned so that the edge runs down it);
// the edge's place on every row from the centroid of the row's derivative,
// and a straight line fitted through them (its tilt is the edge angle);
// every pixel's distance from that line, perpendicular to the edge,
// gathered in bins of a quarter pixel into the edge-spread function; its
// derivative, the line-spread function, under a Tukey window scaled to
// the edge's rise; its Fourier transform, normalised to 1 at zero frequency and
// corrected for the derivative's and the bins' own responses. MTF50 is the
// frequency where that falls to one half, in cycles per pixel measured
// perpendicular to the edge; line widths per picture height are twice
// that times the picture's height.
//
// For a picture blurred by a Gaussian of sigma pixels the truth is
// MTF(f) = exp(-2 pi^2 sigma^2 f^2), so MTF50 = 0.1874 / sigma.
//
// Error contract: nothing throws. MeasureSlantedEdge always answers; when
// the region cannot be measured (outside the picture, smaller than 16 x 16,
// no edge of at least kMinEdgeContrast levels, an edge too near an axis to
// give a quarter-pixel phase on every bin, or tilted past 40 degrees) `ok`
// is false and `why` says which, with the figure.
#pragma once

#include "picture.h"

#include <string>
#include <vector>

namespace picture {

struct Region {
    int x0 = 0, y0 = 0; // the first column and row inside
    int x1 = 0, y1 = 0; // one past the last
    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
};

constexpr double kMinEdgeContrast = 10;  // luma levels between the two sides
constexpr double kEsfBin = 0.25;         // pixels per bin of the edge-spread function
constexpr double kMtfStep = 0.005;       // cycles/pixel between the curve's points
constexpr double kMtfHighest = 1.0;      // cycles/pixel where the curve ends

struct EdgeMtf {
    bool ok = false;
    std::string why;         // when not ok: what kept the region from a measure
    bool verticalEdge = true; // the edge runs down the region (else across)
    double angleDegrees = 0; // its tilt from that axis, signed
    double contrast = 0;     // luma levels between its two sides
    double mtf50 = 0;        // cycles/pixel; kMtfHighest when it never falls to 0.5
    std::vector<double> mtf; // the curve at 0, kMtfStep, ... kMtfHighest cycles/pixel
};

EdgeMtf MeasureSlantedEdge(const RgbImage& image, const Region& region);

// Cycles per pixel as line widths per picture height (two line widths per
// cycle).
inline double LineWidthsPerHeight(double cyclesPerPixel, int pictureHeight) {
    return 2.0 * cyclesPerPixel * pictureHeight;
}

} // namespace picture
