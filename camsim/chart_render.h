// The test chart camsim serves with --chart: drawn from the chart's one
// layout table (picture/chart_layout.h), which the program finds and
// measures the chart by. The colours are given there as L*a*b*; they are
// turned into sRGB here with camsim's own conversion, so that a mistake in
// the program's colour code is not mirrored by the picture it is tested on.
//
// Error contract: nothing fails; a frame of any size is drawn (below the
// layout's smallest frame the program declines to measure it).
#pragma once

#include "testcard.h"

#include <array>
#include <cstdint>
#include <vector>

namespace camsim {

// The chart's 8-bit RGB pixels (rows top to bottom, no padding), with the
// picture counter in its strip; no faults played.
std::vector<uint8_t> DrawChart(Size size, unsigned counter);

// A CIE L*a*b* (D65) colour as 8-bit sRGB levels before rounding, as the
// chart is drawn with (IEC 61966-2-1's matrix and curve).
std::array<double, 3> LabToSrgb(double L, double a, double b);

} // namespace camsim
