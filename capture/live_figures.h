// The figures of a live view (captures one after another while a lens is
// focused), the same for the window and tarvik-snap --live: one place
// computes them, both front-ends paint or print them.
//
// The main figure is the measure that fits the picture. On the test chart
// (picture/chart.h) it is MTF50 at the centre square, in cycles/pixel, with
// the map of all five squares (centre and corners), each held at its best;
// a focus is judged by the centre and a tilted lens by the corners. On any
// other picture it is the variance of the Laplacian (a relative figure:
// it only compares pictures of one scene), over the whole picture or over
// a region the user picked. Each figure keeps its best since the start
// (peak hold) and the latest as a percentage of it. Figures of two
// measures cannot be compared: each measure (the chart, the sharpness over
// the whole picture, over a region) holds its own best, kept when the view
// goes to another and back (the chart lost for a picture or two while the
// lens is far out), and a change of measure starts the trend afresh.
//
// Plain computation; the caller gives the time of each picture.
//
// Error contract: nothing throws; before the first picture every figure is
// 0 and the texts say "waiting for the first picture". A region that keeps
// nothing of the picture (or under kMinRegion pixels a side) is no region:
// the whole picture is measured.
#pragma once

#include "chart_layout.h"
#include "mtf.h"
#include "quality.h"

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>

// What the main figure is: its name, how it is measured, its unit (empty
// for a relative figure) and over what part of the picture.
struct LiveMeasure {
    std::string name;   // "MTF50 centre", "sharpness"
    std::string method; // "slanted edge", "Laplacian variance, relative"
    std::string unit;   // "cycles/pixel", "" (relative)
    std::string scope;  // "the chart's centre square", "whole picture",
                        // "region 120 x 80 at (40, 30)"
    bool operator==(const LiveMeasure& o) const {
        return name == o.name && method == o.method && unit == o.unit && scope == o.scope;
    }
    bool operator!=(const LiveMeasure& o) const { return !(*this == o); }
};

// One measured picture's figures.
struct LiveSample {
    LiveMeasure measure;
    double value = 0; // the main figure
    double brightness = 0;
    bool chart = false;                                  // mtf50 holds the chart's map
    std::array<double, picture::chart::kPlaces> mtf50{}; // cycles/pixel, chart::Place order
};

constexpr int kMinRegion = 8; // picture pixels a side: less is a click, not a region

// `r` (corners in either order, x1/y1 one past the last) clipped to a width
// x height picture; none when less than kMinRegion a side is left.
std::optional<picture::Region> ClipRegion(picture::Region r, int width, int height);

// The sample of a measured picture `m`: the chart's map when it is the
// chart, else its sharpness; over `region` (clipped to `image`, which must
// be the picture measured) when both are given.
LiveSample SampleOf(const picture::QualityMeasures& m, const picture::RgbImage* image,
                    const std::optional<picture::Region>& region);

// "top left" for chart::kTopLeft.
const char* PlaceWords(int place);

class LiveFigures {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kTrend = 40;   // pictures in the trend
    static constexpr size_t kRateOver = 8; // pictures the rate is taken over
    static constexpr int kPlaces = picture::chart::kPlaces;

    // A picture measured at `at`.
    void Add(const LiveSample& sample, Clock::time_point at);
    // A capture that gave no picture to measure.
    void AddFailure(const std::string& reason);

    long Pictures() const { return pictures_; }
    long Failures() const { return failures_; }
    const LiveMeasure& Measure() const { return measure_; }
    double Value() const { return last_.value; }
    double Brightness() const { return last_.brightness; }
    double Best() const { return best_; }
    // The latest main figure as a percentage of its best; 0 before a
    // picture or when the best is 0.
    double PercentOfBest() const { return Percent(last_.value, best_); }
    // The latest picture was the chart: the map's figures below hold.
    bool Chart() const { return last_.chart; }
    double PlaceValue(int place) const { return last_.mtf50[place]; }
    double PlaceBest(int place) const { return placeBest_[place]; }
    double PlacePercent(int place) const { return Percent(last_.mtf50[place], placeBest_[place]); }
    // The corner whose latest MTF50 is lowest (chart::Place).
    int WorstCorner() const;
    // Pictures a second over the last kRateOver pictures; 0 before two.
    double Rate() const;
    // The main figure of the last kTrend pictures of this measure.
    const std::deque<double>& Trend() const { return trend_; }
    const std::string& LastFailure() const { return lastFailure_; }

    // A figure of this measure as text: "0.321" (cycles/pixel), "788.8".
    std::string Number(double v) const;
    // "MTF50 centre, cycles/pixel (slanted edge)", "sharpness (Laplacian
    // variance, relative)".
    std::string MeasureTitle() const;
    // "best 0.350 · 92 % of best".
    std::string BestText() const;
    // The trend as block characters, one a picture, scaled to the trend's
    // own range.
    std::string Sparkline() const;
    // tarvik-snap's line: "picture 12 · MTF50 centre 0.321 cycles/pixel ·
    // best 0.350 · 92 % of best · worst corner top left 0.210 · brightness
    // 110.4 · ▁▂▅▇ · 2.40 pictures/s"; on other pictures "picture 12 ·
    // sharpness 0.105 (Laplacian, relative) · best 0.112 · 94 % of best ...".
    std::string Line() const;
    // The window's line under the figures, which has the trend drawn:
    // "picture 12 · brightness 110.4 · 2.40 pictures/s".
    std::string CountsLine() const;

private:
    static double Percent(double v, double best) { return best > 0 ? 100 * v / best : 0; }

    // The best of one measure, the main figure's and the map's.
    struct Held {
        LiveMeasure measure;
        double best = 0;
        std::array<double, picture::chart::kPlaces> placeBest{};
    };
    static constexpr size_t kMeasuresHeld = 16; // regions picked one after another

    long pictures_ = 0, failures_ = 0;
    LiveSample last_;
    LiveMeasure measure_;
    double best_ = 0;
    std::array<double, picture::chart::kPlaces> placeBest_{};
    std::deque<Held> held_; // the other measures' bests, the latest last
    std::deque<double> trend_;
    std::deque<Clock::time_point> times_;
    std::string lastFailure_;
};
