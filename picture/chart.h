// The test chart (chart_layout.h) found in a picture and measured: what a
// bench engineer reads off a chart when judging a camera module's lens,
// colour and sensor.
//
// Finding: the chart is where the layout puts it in the frame (the frame is
// the camera's whole picture). A picture is taken as the chart only when
// its grey steps fall from light to dark, each patch is plain, every
// square's right edge is a measurable edge tilted as drawn with the dark
// side on the left and lying where the layout puts it, and the flat field's
// boxes are plain and lighter than the squares. Otherwise `found` is false
// with why ("not the chart: ..."), and no chart figure is given at all:
// a wrong number would be worse than none. Blur, noise, gain, a colour
// cast, a changed tone curve, vignetting and JPEG down to quality 75 leave
// the chart found.
//
// The measures (docs/pictures.md, "The test chart"):
//  - MTF50 of each square's right edge (mtf.h), cycles/pixel and line
//    widths per picture height; the worst corner over the centre;
//  - CIEDE2000 of each colour patch's mean (colour.h) against its
//    reference; their mean and largest;
//  - the grey steps: L* of each (the tone curve), their mean chroma C*ab
//    (the white-balance error: 0 for true greys), the SNR of each;
//  - the flat field: the SNR of the two boxes beside the centre square, and
//    the shading: each corner box's luma as a percentage of theirs, the
//    worst falloff (100 less the darkest corner's percentage), and each
//    corner's colour shift against them as CIEDE2000.
// SNR is 20 log10(mean / standard deviation) of the luma over a patch's
// middle half, in dB; a patch with no spread reads kSnrNoNoise.
//
// Error contract: nothing throws; MeasureChart always answers, with `found`
// false and the reason when the picture is too small or not the chart.
#pragma once

#include "chart_layout.h"
#include "colour.h"
#include "mtf.h"
#include "picture.h"

#include <array>
#include <string>

namespace picture {

constexpr double kSnrNoNoise = 100; // dB: a patch with no spread at all

struct ChartMeasures {
    bool found = false;
    std::string why; // when not found: "not the chart: ..." or "too small ..."

    // MTF50 per square, in chart::Place order (centre first), cycles/pixel.
    std::array<double, chart::kPlaces> mtf50{};
    std::array<double, chart::kPlaces> lwph{}; // line widths per picture height
    double cornerRatio = 0; // the worst corner's MTF50 over the centre's

    std::array<double, chart::kColours> colourDeltaE{}; // CIEDE2000 to the reference
    std::array<Lab, chart::kColours> colourLab{};       // as measured
    double meanDeltaE = 0, maxDeltaE = 0;

    std::array<double, chart::kGreySteps> greyL{};   // the tone curve, L* per step
    std::array<double, chart::kGreySteps> greyLuma{}; // mean luma per step, 0 to 255
    std::array<double, chart::kGreySteps> greySnr{};  // dB
    double greyChroma = 0; // mean C*ab of the grey steps: the white-balance error

    double flatSnr = 0; // dB, the flat boxes beside the centre square
    std::array<double, 4> cornerPercent{}; // corner luma / centre luma x 100 (TL, TR, BL, BR)
    std::array<double, 4> cornerDeltaE{};  // corner colour against the centre's, CIEDE2000
    double shading = 0;       // worst corner falloff, % (100 - the lowest cornerPercent)
    double maxCornerDeltaE = 0;
};

// Finds the chart in `image` and measures it.
ChartMeasures MeasureChart(const RgbImage& image);

// A layout box as pixels of a width x height frame, shrunk by `inset` of
// its size on each side (0.25: its middle half), at least one pixel.
Region ChartBox(const chart::Box& box, int width, int height, double inset);
// The region the edge method measures for a square (chart::Place).
Region ChartEdgeRegion(int place, int width, int height);

} // namespace picture
