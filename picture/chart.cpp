/*
 * Decides whether a picture shows the test chart and, if it does, reads the lens, colour and noise
 * figures off it. Each box of the layout becomes a pixel region, and the region is reduced to its
 * mean colour, mean luma and luma spread. Three checks run in order: the grey steps, the squares'
 * right edges, then the flat ground; the first that fails leaves its reason in a shared string
 * that stops the later ones. Figures are filled in only after all have passed, mostly from the
 * statistics and edge results the checks already gathered.
 */
#include "chart.h"

#include "quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace picture {

namespace {

// How far a found chart may stray from the drawing. Noise of 40 levels a
// channel spreads the luma by about 27; JPEG 75 adds a few levels at most
// inside a patch's middle half.
constexpr double kMaxPatchSpread = 30;    // luma levels inside a plain patch
constexpr double kMinGreySpan = 40;       // lightest step over the darkest
constexpr double kStepSlack = 2;          // a step may be this much over the one before
constexpr int kMinDistinctSteps = 5;      // of the 7 drops, at least this many
constexpr double kMinDrop = 2;            // levels, for a drop to count
constexpr double kMinSquareContrast = 20; // ground over square, luma levels
constexpr double kTurnSlack = 2;          // degrees off the drawn turn

// While Stats runs, rgb holds sums; they become means only at its end.
struct PatchStats {
    std::array<double, 3> rgb{};
    double luma = 0;
    double spread = 0; // standard deviation of the luma
};

// One pass over the half-open region gathers the sums for both mean and spread. A region with no
// pixels gives all zeros.
PatchStats Stats(const RgbImage& image, const Region& r) {
    PatchStats s;
    double sum = 0, sum2 = 0;
    long n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x, ++n) {
            const uint8_t* p = image.At(x, y);
            for (int c = 0; c < 3; ++c)
                s.rgb[c] += p[c];
            const double l = Luma(p);
            sum += l;
            sum2 += l * l;
        }
    if (n == 0)
        return s;
    for (double& c : s.rgb)
        c /= double(n);
    s.luma = sum / double(n);
    // Variance as the mean of the squares less the square of the mean: lumas 100 and 110 give
    // 11050 - 11025 = 25, a spread of 5. On a uniform patch rounding can take the difference just
    // below zero, and without the clamp the root would be NaN.
    s.spread = std::sqrt(std::max(0.0, sum2 / double(n) - s.luma * s.luma));
    return s;
}

// A luma of 200 with a spread of 2 gives 20 log10(100) = 40 dB. The spread is tested first, so an
// even black patch reads kSnrNoNoise and not 0.
double Snr(const PatchStats& s) {
    if (s.spread <= 0)
        return kSnrNoNoise;
    if (s.luma <= 0)
        return 0;
    return std::min(kSnrNoNoise, 20 * std::log10(s.luma / s.spread));
}

// The channels are averaged before the conversion, so noise within the patch is mostly gone before
// the nonlinear step to Lab.
Lab LabOf(const PatchStats& s) {
    return SrgbToLab(s.rgb[0], s.rgb[1], s.rgb[2]);
}

std::string Figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Mean column, from the region's left side, where the luma of a row
// crosses halfway between its two sides: where the edge lies.
double EdgeColumn(const RgbImage& image, const Region& r, double dark, double light) {
    // Counting a row's pixels below the halfway level gives the edge's column without searching
    // for it, provided the dark side is on the left: 9 dark pixels, then light ones, put the edge
    // at 9. Averaging over the rows evens out the tilt and the noise.
    const double half = (dark + light) / 2;
    double sum = 0;
    for (int y = r.y0; y < r.y1; ++y) {
        int below = 0;
        for (int x = r.x0; x < r.x1; ++x)
            below += Luma(image.At(x, y)) < half;
        sum += below;
    }
    return sum / r.Height();
}

// The grey steps fall from light to dark, each plain. Empty when they do.
std::string CheckGreys(const std::array<PatchStats, chart::kGreySteps>& g) {
    int distinct = 0;
    for (int i = 0; i < chart::kGreySteps; ++i) {
        if (g[i].spread > kMaxPatchSpread)
            return "grey step " + std::to_string(i + 1) + " is not plain (its luma spreads " +
                   Figure(g[i].spread) + " levels)";
        if (i == 0)
            continue;
        // Each step is held against its neighbour only. A rise from 120 to 121.5 is within the
        // slack and passes, but does not count as a drop below.
        if (g[i].luma > g[i - 1].luma + kStepSlack)
            return "the grey steps do not fall from light to dark (step " + std::to_string(i) +
                   " is " + Figure(g[i - 1].luma) + ", step " + std::to_string(i + 1) + " " +
                   Figure(g[i].luma) + ")";
        distinct += g[i - 1].luma - g[i].luma >= kMinDrop;
    }
    const double span = g[0].luma - g[chart::kGreySteps - 1].luma;
    // Two of the seven drops may be missing: a bright picture with its first three steps all at
    // 255 still has five.
    if (span < kMinGreySpan || distinct < kMinDistinctSteps)
        return "the grey steps span " + Figure(span) + " levels in " + std::to_string(distinct) +
               " distinct drops (at least " + Figure(kMinGreySpan) + " in " +
               std::to_string(kMinDistinctSteps) + ")";
    return {};
}

// A square's right edge: measurable, turned as drawn, dark on the left,
// where the layout puts it. Empty when it is.
std::string CheckEdge(const RgbImage& image, int place, const EdgeMtf& e) {
    const std::string name = std::string("the ") + chart::kPlaceNames[place] + " square's edge";
    if (!e.ok)
        return name + " cannot be measured: " + e.why;
    // The sign of the angle counts: 3 to 7 degrees pass, while -5 would be 10 degrees off.
    if (!e.verticalEdge || std::fabs(e.angleDegrees - chart::kSquareTurn) > kTurnSlack)
        return name + " is turned " + Figure(e.angleDegrees) + " degrees, not " +
               Figure(chart::kSquareTurn);
    const Region r = ChartEdgeRegion(place, image.width, image.height);
    // Only the outer quarters are sampled, to keep clear of the edge. In a region 16 pixels square
    // that is 4 columns a side, and the tilt shifts the edge by only about 1.4 columns from top to
    // bottom.
    const int quarter = std::max(1, r.Width() / 4);
    const PatchStats dark = Stats(image, {r.x0, r.y0, r.x0 + quarter, r.y1});
    const PatchStats light = Stats(image, {r.x1 - quarter, r.y0, r.x1, r.y1});
    if (light.luma - dark.luma < kMinSquareContrast)
        return name + " does not go from dark to light (" + Figure(dark.luma) + " to " +
               Figure(light.luma) + ")";
    // This needs the contrast test above: the halfway level separates the sides only when the left
    // is the darker. In a region 16 wide the edge may lie from 4 to 12.
    const double column = EdgeColumn(image, r, dark.luma, light.luma);
    if (std::fabs(column - r.Width() / 2.0) > r.Width() / 4.0)
        return name + " lies " + Figure(column) + " pixels into its region, not near " +
               Figure(r.Width() / 2.0);
    return {};
}

} // namespace

Region ChartBox(const chart::Box& box, int width, int height, double inset) {
    const double w = (box.x1 - box.x0) * width, h = (box.y1 - box.y0) * height;
    Region r;
    // The first grey step in a frame 160 wide spans 48 to 56; an inset of 0.25 takes 2 pixels off
    // each side, leaving 50 to 54. The one-pixel minimum is applied before the clamp to the frame,
    // so it relies on the box lying inside the frame, as the layout's boxes do.
    r.x0 = static_cast<int>(std::lround(box.x0 * width + inset * w));
    r.x1 = std::max(r.x0 + 1, static_cast<int>(std::lround(box.x1 * width - inset * w)));
    r.y0 = static_cast<int>(std::lround(box.y0 * height + inset * h));
    r.y1 = std::max(r.y0 + 1, static_cast<int>(std::lround(box.y1 * height - inset * h)));
    r.x0 = std::max(0, r.x0), r.y0 = std::max(0, r.y0);
    r.x1 = std::min(width, r.x1), r.y1 = std::min(height, r.y1);
    return r;
}

Region ChartEdgeRegion(int place, int width, int height) {
    double x = 0, y = 0;
    chart::RightEdgeMiddle(place, width, height, &x, &y);
    // Both directions use the height, which keeps the region square in any frame. At 160 x 120
    // half is 8.4, and the centre square's region is 84 to 100 by 51 to 67, 16 pixels each way.
    const double half = chart::kEdgeRegion * chart::kSquareSide * height / 2;
    return {static_cast<int>(std::lround(x - half)), static_cast<int>(std::lround(y - half)),
            static_cast<int>(std::lround(x + half)), static_cast<int>(std::lround(y + half))};
}

ChartMeasures MeasureChart(const RgbImage& image) {
    ChartMeasures m;
    const int w = image.width, h = image.height;
    // The buffer must hold exactly three bytes a pixel with no row padding. The sides are widened
    // before multiplying so that a large picture cannot overflow int.
    if (image.Empty() || image.pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) {
        m.why = "not the chart: the picture is empty";
        return m;
    }
    if (w < chart::kMinWidth || h < chart::kMinHeight) {
        m.why = "too small for the chart measures: " + std::to_string(w) + " x " +
                std::to_string(h) + ", at least " + std::to_string(chart::kMinWidth) + " x " +
                std::to_string(chart::kMinHeight);
        return m;
    }
    std::array<PatchStats, chart::kGreySteps> greys;
    for (int i = 0; i < chart::kGreySteps; ++i)
        greys[i] = Stats(image, ChartBox(chart::GreyPatch(i), w, h, 0.25));
    std::string why = CheckGreys(greys);

    std::array<EdgeMtf, chart::kPlaces> edges;
    // After a failure the remaining edges stay unmeasured; that is harmless because they are read
    // only once every check has passed.
    for (int p = 0; p < chart::kPlaces && why.empty(); ++p) {
        edges[p] = MeasureSlantedEdge(image, ChartEdgeRegion(p, w, h));
        why = CheckEdge(image, p, edges[p]);
    }

    std::array<PatchStats, 2> centre;
    std::array<PatchStats, 4> corners;
    for (int i = 0; i < 2; ++i)
        centre[i] = Stats(image, ChartBox(chart::kFlatCentre[i], w, h, 0.1));
    for (int i = 0; i < 4; ++i)
        corners[i] = Stats(image, ChartBox(chart::kFlatCorner[i], w, h, 0.1));
    // The centre square's middle, a tenth of its side each way.
    const chart::SquareGeometry g = chart::SquareAt(chart::kCentre, w, h);
    // At a height of 120 the side is 24, so the centre square is sampled from 77 to 82 across,
    // well inside its tilted outline.
    const PatchStats square =
        Stats(image, {static_cast<int>(g.cx - g.side / 10), static_cast<int>(g.cy - g.side / 10),
                      static_cast<int>(g.cx + g.side / 10), static_cast<int>(g.cy + g.side / 10)});
    // Indexes 0 and 1 are the boxes beside the centre square, 2 to 5 the corners.
    for (int i = 0; i < 6 && why.empty(); ++i) {
        const PatchStats& s = i < 2 ? centre[i] : corners[i - 2];
        if (s.spread > kMaxPatchSpread || s.luma < square.luma + kMinSquareContrast)
            why = "the flat ground is not plain and lighter than the squares (luma " +
                  Figure(s.luma) + ", spread " + Figure(s.spread) + ", the centre square " +
                  Figure(square.luma) + ")";
    }
    if (!why.empty()) {
        m.why = "not the chart: " + why;
        return m;
    }
    m.found = true;

    for (int p = 0; p < chart::kPlaces; ++p) {
        m.mtf50[p] = edges[p].mtf50;
        m.lwph[p] = LineWidthsPerHeight(edges[p].mtf50, h);
    }
    // The centre is left out of the worst: corners down to 0.21 against a centre of 0.30 give a
    // ratio of 0.7.
    double worst = m.mtf50[chart::kTopLeft];
    for (int p = chart::kTopLeft; p < chart::kPlaces; ++p)
        worst = std::min(worst, m.mtf50[p]);
    m.cornerRatio = m.mtf50[chart::kCentre] > 0 ? worst / m.mtf50[chart::kCentre] : 0;

    for (int i = 0; i < chart::kColours; ++i) {
        const chart::LabColour& ref = chart::kColourLab[i];
        // The colour patches are first read here, so wrong colours raise the differences but never
        // decide whether the chart is found.
        m.colourLab[i] = LabOf(Stats(image, ChartBox(chart::ColourPatch(i), w, h, 0.25)));
        m.colourDeltaE[i] = DeltaE2000(m.colourLab[i], Lab{ref.L, ref.a, ref.b});
        m.meanDeltaE += m.colourDeltaE[i] / chart::kColours;
        m.maxDeltaE = std::max(m.maxDeltaE, m.colourDeltaE[i]);
    }

    for (int i = 0; i < chart::kGreySteps; ++i) {
        const Lab lab = LabOf(greys[i]);
        m.greyL[i] = lab.L;
        m.greyLuma[i] = greys[i].luma;
        m.greySnr[i] = Snr(greys[i]);
        // Chroma is the distance from neutral: a = 3, b = 4 gives 5, which adds 5/8 to the mean.
        m.greyChroma += std::hypot(lab.a, lab.b) / chart::kGreySteps;
    }

    // The flat field's centre: the two boxes beside the centre square
    // together (their spreads pooled, so that a slow shading across the
    // pair does not count as noise).
    PatchStats middle;
    // Until the root is taken after the loop, middle.spread holds a variance. Spreads of 3 and 4
    // pool to sqrt(12.5), about 3.5, however far apart the two means are.
    for (const PatchStats& s : centre) {
        for (int c = 0; c < 3; ++c)
            middle.rgb[c] += s.rgb[c] / 2;
        middle.luma += s.luma / 2;
        middle.spread += s.spread * s.spread / 2;
    }
    middle.spread = std::sqrt(middle.spread);
    m.flatSnr = Snr(middle);
    const Lab middleLab = LabOf(middle);
    // Starting at 100 keeps corners brighter than the centre from counting: 80, 90, 95 and 105
    // percent give a shading of 20, and four corners above 100 give 0.
    double lowest = 100;
    for (int i = 0; i < 4; ++i) {
        m.cornerPercent[i] = middle.luma > 0 ? 100 * corners[i].luma / middle.luma : 0;
        m.cornerDeltaE[i] = DeltaE2000(LabOf(corners[i]), middleLab);
        lowest = std::min(lowest, m.cornerPercent[i]);
        m.maxCornerDeltaE = std::max(m.maxCornerDeltaE, m.cornerDeltaE[i]);
    }
    m.shading = std::max(0.0, 100 - lowest);
    return m;
}

} // namespace picture
