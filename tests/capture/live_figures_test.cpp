// The live view's figures, computed once for the window and tarvik-snap:
// peak hold and the percentage of the best for the main figure and for
// each place of the chart's map, a best kept for each measure, the region
// a focus figure is taken over (clipped to the picture), and the line
// tarvik-snap prints.
#include "live_figures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace chart = picture::chart;
using picture::Region;
using Clock = LiveFigures::Clock;

// The measures of a picture that is the chart, MTF50 per place in
// chart::Place order.
picture::QualityMeasures ChartPicture(std::array<double, chart::kPlaces> mtf50) {
    picture::QualityMeasures m;
    m.brightness = 120;
    m.sharpness = 999; // not the figure on the chart
    m.chart.found = true;
    m.chart.mtf50 = mtf50;
    return m;
}

picture::QualityMeasures CardPicture(double sharpness) {
    picture::QualityMeasures m;
    m.brightness = 110;
    m.relativeSharpness = sharpness;
    m.chart.why = "not the chart: ...";
    return m;
}

// Pictures a tenth of a second apart.
void Feed(LiveFigures& f, const std::vector<LiveSample>& samples) {
    static Clock::time_point at = Clock::now();
    for (const LiveSample& s : samples) {
        at += std::chrono::milliseconds(100);
        f.Add(s, at);
    }
}

LiveSample Card(double sharpness) {
    return SampleOf(CardPicture(sharpness), nullptr, std::nullopt);
}

TEST(LiveFigures, PeakHoldKeepsTheBestAndThePercentFollowsTheLatest) {
    LiveFigures f;
    EXPECT_EQ(f.Line(), "waiting for the first picture");
    EXPECT_EQ(f.PercentOfBest(), 0);
    // The focus turned through its best and back out.
    Feed(f, {Card(200), Card(400), Card(800), Card(300)});
    EXPECT_EQ(f.Value(), 300);
    EXPECT_EQ(f.Best(), 800);
    EXPECT_DOUBLE_EQ(f.PercentOfBest(), 37.5);
    EXPECT_EQ(f.BestText(), "best 800.000 \u00b7 38 % of best");
    EXPECT_EQ(f.Trend(), std::deque<double>({200, 400, 800, 300}));
    // Back at the best: 100 %.
    Feed(f, {Card(800)});
    EXPECT_DOUBLE_EQ(f.PercentOfBest(), 100);
    // A failed capture moves no figure.
    f.AddFailure("no answer");
    EXPECT_EQ(f.Best(), 800);
    EXPECT_EQ(f.Pictures(), 5);
    EXPECT_EQ(f.Failures(), 1);
    // A best of 0 (a flat picture all along) gives no percentage to divide by.
    LiveFigures flat;
    Feed(flat, {Card(0), Card(0)});
    EXPECT_EQ(flat.PercentOfBest(), 0);
}

// Each square of the chart holds its own best: a lens whose centre is
// best at one turn and a corner at another shows both.
TEST(LiveFigures, ChartMapHoldsEachPlaceAtItsOwnBest) {
    LiveFigures f;
    Feed(f, {SampleOf(ChartPicture({0.30, 0.20, 0.25, 0.25, 0.25}), nullptr, std::nullopt),
             SampleOf(ChartPicture({0.35, 0.10, 0.30, 0.20, 0.28}), nullptr, std::nullopt),
             SampleOf(ChartPicture({0.28, 0.12, 0.22, 0.24, 0.20}), nullptr, std::nullopt)});
    ASSERT_TRUE(f.Chart());
    EXPECT_EQ(f.Measure().name, "MTF50 centre");
    EXPECT_EQ(f.Measure().unit, "cycles/pixel");
    EXPECT_EQ(f.Value(), 0.28);
    EXPECT_EQ(f.Best(), 0.35);
    const struct {
        int place;
        double best, percent;
    } cases[] = {{chart::kCentre, 0.35, 80},
                 {chart::kTopLeft, 0.20, 60},
                 {chart::kTopRight, 0.30, 22.0 / 0.30},
                 {chart::kBottomLeft, 0.25, 96},
                 {chart::kBottomRight, 0.28, 20.0 / 0.28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(PlaceWords(c.place));
        EXPECT_EQ(f.PlaceBest(c.place), c.best);
        EXPECT_NEAR(f.PlacePercent(c.place), c.percent, 1e-9);
    }
    EXPECT_EQ(f.WorstCorner(), chart::kTopLeft);
    EXPECT_EQ(f.Line().substr(0, f.Line().find(" \u00b7 brightness")),
              "picture 3 \u00b7 MTF50 centre 0.280 cycles/pixel \u00b7 best 0.350 \u00b7 80 % of "
              "best \u00b7 worst corner top left 0.120");
}

// Figures of two measures cannot be compared: each keeps its own best, and
// the trend starts afresh when the measure changes.
TEST(LiveFigures, EachMeasureHoldsItsOwnBest) {
    LiveFigures f;
    const LiveSample sharpChart =
        SampleOf(ChartPicture({0.35, 0.3, 0.3, 0.3, 0.3}), nullptr, std::nullopt);
    const LiveSample softChart =
        SampleOf(ChartPicture({0.15, 0.1, 0.1, 0.1, 0.1}), nullptr, std::nullopt);
    Feed(f, {sharpChart, softChart});
    // The chart lost for a picture (the lens far out): the sharpness, whose
    // own best is its first figure, not the chart's 0.35.
    Feed(f, {Card(40)});
    EXPECT_FALSE(f.Chart());
    EXPECT_EQ(f.Measure().name, "sharpness");
    EXPECT_EQ(f.Measure().method, "Laplacian variance, relative");
    EXPECT_EQ(f.Best(), 40);
    EXPECT_EQ(f.Trend().size(), 1u);
    EXPECT_EQ(f.Line().substr(0, f.Line().find(" \u00b7 brightness")),
              "picture 3 \u00b7 sharpness 40.000 (Laplacian, relative) \u00b7 best 40.000 \u00b7 100 "
              "% of best");
    // Found again: its best of before holds.
    Feed(f, {softChart});
    EXPECT_TRUE(f.Chart());
    EXPECT_EQ(f.Best(), 0.35);
    EXPECT_EQ(f.PlaceBest(chart::kTopLeft), 0.3);
    EXPECT_NEAR(f.PercentOfBest(), 100 * 0.15 / 0.35, 1e-9);
    EXPECT_EQ(f.Trend().size(), 1u);
    EXPECT_EQ(f.Pictures(), 4);
}

TEST(LiveRegion, ClippedToThePicture) {
    const struct {
        const char* name;
        Region in;
        std::optional<Region> out;
    } cases[] = {
        {"inside", {10, 20, 50, 60}, Region{10, 20, 50, 60}},
        {"dragged up and left", {50, 60, 10, 20}, Region{10, 20, 50, 60}},
        {"past the right and bottom", {60, 40, 500, 900}, Region{60, 40, 80, 60}},
        {"past the left and top", {-30, -5, 20, 30}, Region{0, 0, 20, 30}},
        {"larger than the picture", {-10, -10, 90, 70}, Region{0, 0, 80, 60}},
        {"wholly outside", {100, 10, 140, 50}, std::nullopt},
        {"a click", {30, 30, 31, 31}, std::nullopt},
        {"a sliver left inside", {75, 10, 120, 50}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Region> r = ClipRegion(c.in, 80, 60);
        ASSERT_EQ(r.has_value(), c.out.has_value());
        if (r) {
            EXPECT_EQ(r->x0, c.out->x0);
            EXPECT_EQ(r->y0, c.out->y0);
            EXPECT_EQ(r->x1, c.out->x1);
            EXPECT_EQ(r->y1, c.out->y1);
        }
    }
}

// A picture with detail in its left half and a smooth ramp in its right: a
// focus figure over a region sees that half or the other, whatever the
// whole picture says.
TEST(LiveRegion, SharpnessIsTakenInsideTheRegionOnly) {
    picture::RgbImage image;
    image.width = 80;
    image.height = 60;
    image.pixels.assign(80 * 60 * 3, 128);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                image.pixels[(y * 80 + x) * 3 + c] = ((x / 2 + y / 2) % 2) ? 200 : 40;
    for (int y = 0; y < 60; ++y)
        for (int x = 40; x < 80; ++x)
            for (int c = 0; c < 3; ++c)
                image.pixels[(y * 80 + x) * 3 + c] = static_cast<uint8_t>(60 + 2 * x);
    const picture::QualityMeasures m = CardPicture(picture::RelativeSharpness(image, 0, 0, 80, 60));

    const LiveSample whole = SampleOf(m, &image, std::nullopt);
    EXPECT_EQ(whole.measure.scope, "whole picture");
    EXPECT_EQ(whole.value, m.relativeSharpness);

    const LiveSample detail = SampleOf(m, &image, Region{4, 4, 36, 56});
    EXPECT_EQ(detail.measure.scope, "region 32 x 52 at (4, 4)");
    EXPECT_GT(detail.value, m.relativeSharpness);
    const LiveSample flat = SampleOf(m, &image, Region{44, 4, 76, 56});
    EXPECT_EQ(flat.value, 0);
    // A region past the picture's edge is the part inside it.
    const LiveSample past = SampleOf(m, &image, Region{44, 4, 400, 400});
    EXPECT_EQ(past.measure.scope, "region 36 x 56 at (44, 4)");
    EXPECT_EQ(past.value, picture::RelativeSharpness(image, 44, 4, 80, 60));
    // Nothing inside: the whole picture.
    EXPECT_EQ(SampleOf(m, &image, Region{200, 200, 300, 300}).measure.scope, "whole picture");
    // On the chart the map is the figure and the region has no part.
    picture::QualityMeasures onChart = m;
    onChart.chart = ChartPicture({0.3, 0.2, 0.2, 0.2, 0.2}).chart;
    const LiveSample c = SampleOf(onChart, &image, Region{4, 4, 36, 56});
    EXPECT_TRUE(c.chart);
    EXPECT_EQ(c.value, 0.3);
}

} // namespace
