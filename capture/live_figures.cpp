/*
 * Turns the quality measures of each picture into one live sample and keeps running figures over
 * the samples: the latest value, the best, a short trend and the picture rate. SampleOf chooses
 * what is measured, and LiveFigures::Add takes the result in. The text methods only read what Add
 * and AddFailure left behind, and they have their own wording for the time before the first
 * picture. Bests are kept per measure, because values of different measures cannot be compared.
 */
#include "live_figures.h"

#include <algorithm>
#include <cstdio>

namespace chart = picture::chart;

namespace {

LiveMeasure ChartMeasure() {
    return {"MTF50 centre", "slanted edge", "cycles/pixel", "the chart's centre square"};
}

// Line compares scope with the exact text "whole picture" that SampleOf passes, so the two must
// change together. The empty unit makes MeasureTitle leave out its comma.
LiveMeasure SharpnessMeasure(const std::string& scope) {
    return {"sharpness", "Laplacian variance, relative", "", scope};
}

} // namespace

// Takes corners in any order; x1 and y1 are exclusive, as they may equal the picture's size. In a
// 640 x 480 picture, (700, 100) to (600, 50) becomes (600, 50) to (640, 100).
std::optional<picture::Region> ClipRegion(picture::Region r, int width, int height) {
    if (r.x1 < r.x0)
        std::swap(r.x0, r.x1);
    if (r.y1 < r.y0)
        std::swap(r.y0, r.y1);
    r.x0 = std::max(r.x0, 0), r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, width), r.y1 = std::min(r.y1, height);
    // This also drops a region wholly outside the picture, whose width or height has turned
    // negative by now.
    if (r.Width() < kMinRegion || r.Height() < kMinRegion)
        return std::nullopt;
    return r;
}

// A chart that was found wins over a chosen region, and a region over the whole picture. image may
// be null; the whole-picture figure from m is then used.
LiveSample SampleOf(const picture::QualityMeasures& m, const picture::RgbImage* image,
                    const std::optional<picture::Region>& region) {
    LiveSample s;
    s.brightness = m.brightness;
    if (m.chart.found) {
        s.measure = ChartMeasure();
        s.chart = true;
        s.mtf50 = m.chart.mtf50;
        s.value = m.chart.mtf50[chart::kCentre];
        return s;
    }
    const std::optional<picture::Region> r =
        image && region ? ClipRegion(*region, image->width, image->height) : std::nullopt;
    if (!r) {
        s.measure = SharpnessMeasure("whole picture");
        s.value = m.relativeSharpness;
        return s;
    }
    char scope[80];
    // Names the clipped region, the one really measured, not the one asked for.
    std::snprintf(scope, sizeof scope, "region %d x %d at (%d, %d)", r->Width(), r->Height(), r->x0,
                  r->y0);
    s.measure = SharpnessMeasure(scope);
    s.value = picture::RelativeSharpness(*image, r->x0, r->y0, r->x1, r->y1);
    return s;
}

// The words follow the order of the place indexes. An index out of range gives an empty text, not
// null.
const char* PlaceWords(int place) {
    static const char* const kWords[chart::kPlaces] = {"centre", "top left", "top right",
                                                       "bottom left", "bottom right"};
    return place >= 0 && place < chart::kPlaces ? kWords[place] : "";
}

void LiveFigures::Add(const LiveSample& sample, Clock::time_point at) {
    ++pictures_;
    if (pictures_ == 1 || sample.measure != measure_) {
        // Another measure: this one's best is put by, that one's taken back.
        if (pictures_ > 1)
            held_.push_back({measure_, best_, placeBest_});
        measure_ = sample.measure;
        best_ = sample.value;
        placeBest_ = sample.mtf50;
        // If the chart's best was 0.31 before it was lost from view, that 0.31 returns with the
        // chart instead of starting again from the new sample.
        const auto was = std::find_if(held_.begin(), held_.end(),
                                      [&](const Held& h) { return h.measure == measure_; });
        if (was != held_.end()) {
            best_ = was->best;
            placeBest_ = was->placeBest;
            held_.erase(was);
        }
        // Done after the returning measure has left the queue, so it cannot be the one dropped;
        // the front is the one put by longest ago.
        if (held_.size() > kMeasuresHeld)
            held_.pop_front();
        // The trend restarts since it would mix two scales; times_ is kept, as the picture rate
        // does not depend on the measure.
        trend_.clear();
    }
    last_ = sample;
    best_ = std::max(best_, sample.value);
    for (int p = 0; p < kPlaces; ++p)
        placeBest_[p] = std::max(placeBest_[p], sample.mtf50[p]);
    trend_.push_back(sample.value);
    if (trend_.size() > kTrend)
        trend_.pop_front();
    times_.push_back(at);
    if (times_.size() > kRateOver)
        times_.pop_front();
    // A good picture clears the reason but not failures_, which CountsLine goes on showing.
    lastFailure_.clear();
}

void LiveFigures::AddFailure(const std::string& reason) {
    ++failures_;
    lastFailure_ = reason;
}

// Starting at kTopLeft keeps the centre out. On a tie the first corner wins.
int LiveFigures::WorstCorner() const {
    int worst = chart::kTopLeft;
    for (int p = chart::kTopLeft; p < kPlaces; ++p)
        if (last_.mtf50[p] < last_.mtf50[worst])
            worst = p;
    return worst;
}

// The times are a sliding window, and n of them span n - 1 intervals: 5 pictures over 2 seconds
// give 2.00. With no time elapsed the rate is 0, which avoids a division by zero.
double LiveFigures::Rate() const {
    if (times_.size() < 2)
        return 0;
    const double seconds = std::chrono::duration<double>(times_.back() - times_.front()).count();
    return seconds > 0 ? double(times_.size() - 1) / seconds : 0;
}

std::string LiveFigures::Number(double v) const {
    char text[40];
    // MTF50 in cycles/pixel and the relative sharpness both live under 1
    // for most pictures.
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

std::string LiveFigures::MeasureTitle() const {
    if (pictures_ == 0)
        return "waiting for the first picture";
    std::string s = measure_.name;
    if (!measure_.unit.empty())
        s += ", " + measure_.unit;
    return s + " (" + measure_.method + ")";
}

std::string LiveFigures::BestText() const {
    if (pictures_ == 0)
        return "";
    char text[40];
    std::snprintf(text, sizeof text, " \u00b7 %.0f %% of best", PercentOfBest());
    return "best " + Number(best_) + text;
}

// Scaled to the trend's own lowest and highest value, so it shows shape, not level: 1, 2, 5 give
// blocks 0, 2 and 7. A flat trend has no range to divide by and is drawn with block 3.
std::string LiveFigures::Sparkline() const {
    static const char* const kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                           "\u2585", "\u2586", "\u2587", "\u2588"};
    if (trend_.empty())
        return "";
    const auto [lo, hi] = std::minmax_element(trend_.begin(), trend_.end());
    std::string s;
    for (double v : trend_) {
        const int i = *hi > *lo ? static_cast<int>((v - *lo) / (*hi - *lo) * 7 + 0.5) : 3;
        s += kBlocks[std::min(7, std::max(0, i))];
    }
    return s;
}

std::string LiveFigures::Line() const {
    if (pictures_ == 0) {
        std::string s = "waiting for the first picture";
        if (!lastFailure_.empty())
            s += " \u00b7 capture failed: " + lastFailure_;
        return s;
    }
    const std::string dot = " \u00b7 ";
    std::string s =
        "picture " + std::to_string(pictures_) + dot + measure_.name + " " + Number(last_.value);
    if (Chart())
        s += " " + measure_.unit;
    else
        s += measure_.scope == "whole picture" ? " (Laplacian, relative)"
                                               : " (Laplacian, relative, " + measure_.scope + ")";
    s += dot + BestText();
    if (Chart())
        s += dot + "worst corner " + PlaceWords(WorstCorner()) + " " +
             Number(last_.mtf50[WorstCorner()]);
    char text[80];
    std::snprintf(text, sizeof text, "%.1f", last_.brightness);
    s += dot + "brightness " + text + dot + Sparkline();
    std::snprintf(text, sizeof text, "%.2f pictures/s", Rate());
    s += dot + text;
    if (!lastFailure_.empty())
        s += dot + "capture failed: " + lastFailure_;
    return s;
}

std::string LiveFigures::CountsLine() const {
    if (pictures_ == 0)
        return lastFailure_.empty()
                   ? "waiting for the first picture"
                   : "waiting for the first picture \u00b7 capture failed: " + lastFailure_;
    char text[120];
    std::snprintf(text, sizeof text, "picture %ld \u00b7 brightness %.1f \u00b7 %.2f pictures/s",
                  pictures_, last_.brightness, Rate());
    std::string s = text;
    if (failures_ > 0)
        s += " \u00b7 " + std::to_string(failures_) + " failed";
    return s;
}
