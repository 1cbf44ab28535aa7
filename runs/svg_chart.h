// The charts of a production run's report.html, as inline SVG: one value
// per capture over the run, one line per picture kind in a colour of its
// own, each kind's limits drawn across at their level in its colour, and
// the failed captures marked on the capture axis (a red tick; a red dot at
// the value when the failed capture has one). A line never joins through
// a failure: it breaks where a capture failed, so a refused capture is a
// gap with a tick, not a fall to zero.
//
// The axes step in 1, 2 or 5 times a power of ten, and the value axis
// holds the data and every limit drawn: from zero, or on a log scale when
// the values span more than kLogSpan (a sharpness of 8,000 against a limit of
// 100 would otherwise lie on the zero line). The chart is drawn in its own
// units (kChartWidth wide) with text of kChartText of them, and the page
// sizes it to its box: text stays at 10 CSS pixels or more while the chart
// is at least kChartWidth * 10 / kChartText pixels wide (a phone's 390).
//
// Beside the line charts, two of counts for the production line's reports:
// a Pareto chart (bars by category, most first, the running share over
// them against a 0 to 100 % axis on the right) and a histogram (the values
// in bins of one 1, 2 or 5 x 10^n width, the limits and the mean drawn
// upright at their values), on the same frame, text and ticks.
//
// Error contract: plain computation; nothing fails.
#pragma once

#include "report_sample.h"

#include <string>
#include <vector>

constexpr double kChartWidth = 480, kChartHeight = 270, kChartText = 14;
constexpr double kLogSpan = 20;

// A value axis: its ends, whether it is a log scale, and its ticks.
struct ValueAxis {
    double lo = 0, hi = 1;
    bool log = false;
    std::vector<double> ticks;
};
// The axis for values lo..hi (limits included); `mayLog`: a log scale when
// all are above zero and hi / lo > kLogSpan.
ValueAxis MakeValueAxis(double lo, double hi, bool mayLog);
// The capture numbers labelled on an axis of captures 1..last: the
// multiples of a 1, 2, 5 x 10^n step, at most six of them, and 1.
std::vector<long> CaptureTicks(long last);
// A tick's label: the figure with as many decimals as the tick needs.
std::string TickText(double value);

// The colour of the index-th kind's line (failures are red whatever the kind).
const char* KindColour(size_t index);

struct ChartLine {
    std::string kind;
    size_t colour = 0; // the kind's index, so that a kind has one colour on every chart
    const ReportSample::Trace* trace = nullptr;
    ReportSample::Limits limits; // drawn across at their level
};

// What a chart shows: its element id, title and unit, the decimals of its
// tooltips, and whether its axis may turn logarithmic.
struct ChartHead {
    std::string id, title, unit;
    int decimals = 1;    // of the values in tooltips
    bool mayLog = false; // measures that may span decades
};

std::string LineChartSvg(const ChartHead& head, const std::vector<ChartLine>& lines);

// The legend under a group of charts: each kind's colour, the failed
// captures' mark, the limits (each in its kind's colour), and, once points
// hold several captures, how many.
std::string ChartLegendHtml(const std::vector<ChartLine>& lines, bool withLimits);

// One bar of a Pareto chart.
struct ParetoBar {
    std::string label;
    long count = 0;
};
// At most this many bars; the rest are summed into one last bar.
constexpr size_t kParetoBars = 12;
std::string ParetoChartSvg(const ChartHead& head, const std::vector<ParetoBar>& bars);

// Counts of values in bins of `width` from `lo`.
struct Histogram {
    double lo = 0, width = 1;
    std::vector<long> counts;
};
// The bins for `values` over a range that holds them and every mark (the
// limits, so that a limit far off is still drawn): about √n of them, 5 to
// 30, a 1, 2 or 5 x 10^n wide.
Histogram MakeHistogram(const std::vector<double>& values, const std::vector<double>& marks);
// The histogram, each of `limits` (name, value) drawn upright in red and
// the mean in black.
std::string HistogramSvg(const ChartHead& head, const Histogram& histogram,
                         const std::vector<std::pair<std::string, double>>& limits, double mean);
