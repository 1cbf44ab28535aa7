// The test chart's layout: the one table that camsim draws the chart from
// and the program finds and measures it by (chart.h). Plain constants and
// arithmetic, no library, so that both sides read the very same numbers.
//
// Everything is given in fractions of the frame (x of its width, y of its
// height), so the chart is the same at every resolution; the squares' side
// is a fraction of the height, so they stay square in any frame. At 4:3:
//
//   +--------------------------------------------------+
//   |[c]                                            [c]|  c: flat corners
//   |    /\     [g0][g1][g2][g3][g4][g5][g6][g7]  /\   |  g: grey steps
//   |    \/                                       \/   |  squares turned 5
//   |         [flat]        /\        [flat]           |  degrees; each
//   |                       \/                         |  one's right edge
//   |    /\     [ 0][ 1][ 2][ 3][ 4][ 5]          /\   |  is measured
//   |    \/     [ 6][ 7][ 8][ 9][10][11]          \/   |  0-11: colours
//   |[c]                  [counter]                [c]|
//   +--------------------------------------------------+
//
// The light-grey ground is also the flat field for the shading: its four
// corners against the two flat boxes beside the centre square (the centre
// itself holds the square). The picture counter sits in a strip at the
// bottom, outside every measured box.
//
// Error contract: constants and pure functions; nothing fails.
#pragma once

#include <cmath>

namespace picture::chart {

// A box in fractions of the frame: [x0, x1) of the width, [y0, y1) of the
// height.
struct Box {
    double x0, y0, x1, y1;
};

struct LabColour {
    const char* name;
    double L, a, b; // CIE L*a*b* under D65
};

// The smallest frame the measures are taken on: below it the squares'
// edge regions fall under the edge method's 16 x 16 pixels.
constexpr int kMinWidth = 160;
constexpr int kMinHeight = 120;

// The ground (and flat field) and the squares, neutral, as L*.
constexpr double kGroundL = 77;
constexpr double kSquareL = 20;

// The squares: side a fraction of the frame's height, turned kSquareTurn
// degrees anticlockwise as seen; drawn with a Gaussian edge of kEdgeSigma
// pixels (point-sampled through the smooth profile), so that a chart with
// no blur has a finite MTF50 of 0.1874 / kEdgeSigma = 0.375 cycles/pixel,
// and one blurred by a Gaussian of sigma reads 0.1874 / sqrt(sigma^2 +
// kEdgeSigma^2).
constexpr double kSquareSide = 0.2;
constexpr double kSquareTurn = 5;
constexpr double kEdgeSigma = 0.5;

// The squares' centres: the centre, then top-left, top-right, bottom-left,
// bottom-right.
enum Place { kCentre, kTopLeft, kTopRight, kBottomLeft, kBottomRight, kPlaces };
constexpr double kSquareCentre[kPlaces][2] = {
    {0.50, 0.50}, {0.14, 0.25}, {0.86, 0.25}, {0.14, 0.75}, {0.86, 0.75}};
constexpr const char* kPlaceNames[kPlaces] = {"centre", "top_left", "top_right", "bottom_left",
                                              "bottom_right"};

// The measured region of a square: its right edge, a square kEdgeRegion of
// the square's side on each side centred on the edge's middle: the square's
// inside on the left, the ground on the right, the corners well outside.
constexpr double kEdgeRegion = 0.7;

// The grey steps, lightest first: near white to near black, neutral.
constexpr int kGreySteps = 8;
constexpr double kGreyL[kGreySteps] = {96, 85, 73, 62, 50, 39, 27, 15};
constexpr Box kGreyRow = {0.30, 0.12, 0.70, 0.32};

// The colour patches, two rows of six, with their reference colours: the
// usual colours of a colour-checking chart, all well inside sRGB so that
// drawing them loses nothing but the 8-bit rounding.
constexpr int kColours = 12;
constexpr int kColourColumns = 6;
constexpr LabColour kColourLab[kColours] = {
    {"dark skin", 38, 13, 14},     {"light skin", 66, 17, 18},  {"blue sky", 50, -4, -22},
    {"foliage", 43, -13, 22},      {"blue flower", 55, 9, -25}, {"bluish green", 70, -32, 0},
    {"orange", 62, 35, 57},        {"purplish blue", 40, 10, -42},
    {"moderate red", 51, 48, 16},  {"purple", 30, 22, -21},     {"yellow green", 72, -23, 57},
    {"orange yellow", 71, 19, 67}};
constexpr Box kColourRows = {0.30, 0.66, 0.70, 0.88};

// The flat field's boxes: the four corners (in kPlaces order less the
// centre) and the two beside the centre square.
constexpr Box kFlatCorner[4] = {{0.01, 0.01, 0.07, 0.09},
                                {0.93, 0.01, 0.99, 0.09},
                                {0.01, 0.91, 0.07, 0.99},
                                {0.93, 0.91, 0.99, 0.99}};
constexpr Box kFlatCentre[2] = {{0.32, 0.40, 0.38, 0.60}, {0.64, 0.40, 0.70, 0.60}};

// The picture counter's strip.
constexpr Box kCounter = {0.40, 0.90, 0.60, 0.98};

// A patch's box inside its row (i of n across, row r of rows down).
constexpr Box Cell(const Box& row, int i, int n, int r = 0, int rows = 1) {
    return {row.x0 + (row.x1 - row.x0) * i / n, row.y0 + (row.y1 - row.y0) * r / rows,
            row.x0 + (row.x1 - row.x0) * (i + 1) / n, row.y0 + (row.y1 - row.y0) * (r + 1) / rows};
}
constexpr Box GreyPatch(int step) {
    return Cell(kGreyRow, step, kGreySteps);
}
constexpr Box ColourPatch(int i) {
    return Cell(kColourRows, i % kColourColumns, kColourColumns, i / kColourColumns,
                kColours / kColourColumns);
}

// A square's place in pixels, for a frame of width x height: its centre
// and side.
struct SquareGeometry {
    double cx, cy, side;
};
inline SquareGeometry SquareAt(int place, int width, int height) {
    return {kSquareCentre[place][0] * width, kSquareCentre[place][1] * height,
            kSquareSide * height};
}
// The middle of a square's right edge, in pixels (continuous coordinates:
// pixel (i, j) covers [i, i + 1) x [j, j + 1)).
inline void RightEdgeMiddle(int place, int width, int height, double* x, double* y) {
    const SquareGeometry g = SquareAt(place, width, height);
    const double turn = kSquareTurn * 3.14159265358979323846 / 180;
    *x = g.cx + g.side / 2 * std::cos(turn);
    *y = g.cy - g.side / 2 * std::sin(turn);
}

} // namespace picture::chart
