/*
 * Turns the bounded sample of a run into the quality section of its report, as HTML with inline
 * SVG. Three constant tables say which measure each chart draws and which limit keys go across it.
 * QualityChartsHtml passes them to Group in page order, Group has LinesOf pick the kinds with
 * something to draw, and MissedTable then lists the captures behind each limit. The lines hold
 * pointers to traces inside the sample, so the sample must not change while the page is made.
 */
#include "quality_chart.h"

#include "html_escape.h"
#include "svg_chart.h"

#include <algorithm>
#include <initializer_list>
#include <sstream>

namespace {

using Sample = ReportSample;

// One chart of the section. The limits list refers to an array that lives as long as the table row
// it is written in, so rows belong in constant tables like those below; a copy of a function's
// local row would be left dangling.
struct QualityChart {
    Sample::Measure measure;
    const char* id;
    const char* title;
    const char* unit;
    int decimals;
    bool mayLog;
    std::initializer_list<const char*> limits; // the keys drawn across
};

const QualityChart kSharpness[] = {
    {Sample::kSharpness, "chart-sharpness", "Sharpness", "", 1, true, {"MinSharpness"}},
    {Sample::kBrightness, "chart-brightness", "Brightness", "", 1, false,
     {"MinBrightness", "MaxBrightness"}},
};
const QualityChart kMtf50[] = {
    {Sample::kMtf50Centre, "chart-mtf50-centre", "MTF50, centre", "cycles/pixel", 3, false,
     {"MinMtf50"}},
    {Sample::kMtf50TopLeft, "chart-mtf50-top-left", "MTF50, top left", "cycles/pixel", 3, false,
     {}},
    {Sample::kMtf50TopRight, "chart-mtf50-top-right", "MTF50, top right", "cycles/pixel", 3,
     false, {}},
    {Sample::kMtf50BottomLeft, "chart-mtf50-bottom-left", "MTF50, bottom left", "cycles/pixel", 3,
     false, {}},
    {Sample::kMtf50BottomRight, "chart-mtf50-bottom-right", "MTF50, bottom right",
     "cycles/pixel", 3, false, {}},
    {Sample::kCornerRatio, "chart-corner-ratio", "Worst corner's MTF50 over the centre's", "", 3,
     false, {"MinCornerMtf50Ratio"}},
};
const QualityChart kDeltaE[] = {
    {Sample::kMeanDeltaE, "chart-mean-delta-e", "Colour patches: mean CIEDE2000", "\u0394E00", 2,
     false, {"MaxMeanDeltaE"}},
    {Sample::kMaxDeltaE, "chart-max-delta-e", "Colour patches: largest CIEDE2000", "\u0394E00", 2,
     false, {"MaxDeltaE"}},
};

// The lines of one measure: each kind that has a point of it, with the
// limits on it that applied to that kind.
std::vector<ChartLine> LinesOf(const ReportSample& sample, const QualityChart& c) {
    std::vector<ChartLine> lines;
    for (size_t k = 0; k < sample.ByKind().size(); ++k) {
        const Sample::KindTraces& t = sample.ByKind()[k];
        if (t.quality.empty())
            continue;
        const Sample::Trace& trace = t.quality[c.measure];
        // A trace with points may still hold no value: AddQuality adds a point for each measured
        // capture, also when the test chart was not found in it. Such a kind would give an empty
        // line, so values are looked for, those of failed captures included.
        bool any = false;
        for (const Sample::Point& p : trace.Points())
            any = any || p.values > 0 || p.badValues > 0;
        if (!any)
            continue;
        // k is the kind's place in ByKind, not among the lines kept, so a kind has the same index
        // on each chart even where another kind is left out.
        ChartLine line{t.kind, k, &trace, {}};
        for (const auto& l : t.limits)
            if (std::find_if(c.limits.begin(), c.limits.end(),
                             [&](const char* key) { return l.first == key; }) != c.limits.end())
                line.limits.push_back(l);
        lines.push_back(std::move(line));
    }
    return lines;
}

// A group of charts side by side (one a row on a phone), under one legend.
void Group(std::ostream& o, const ReportSample& sample, const QualityChart* charts, size_t n) {
    std::vector<ChartLine> legend;
    // The charts are written aside, because the legend comes before them on the page but is known
    // only once the lines of all of them are.
    std::ostringstream grid;
    for (size_t i = 0; i < n; ++i) {
        const std::vector<ChartLine> lines = LinesOf(sample, charts[i]);
        if (lines.empty())
            continue;
        for (const ChartLine& l : lines) {
            auto same = std::find_if(legend.begin(), legend.end(),
                                     [&](const ChartLine& m) { return m.kind == l.kind; });
            if (same == legend.end()) {
                legend.push_back(l);
                // The copy brings its own limits along; without clearing them the loop below would
                // add them twice. A kind on both charts of the first group thus gets one entry,
                // with its sharpness and brightness limits together.
                legend.back().limits.clear();
                same = legend.end() - 1;
            }
            for (const auto& limit : l.limits)
                same->limits.push_back(limit);
        }
        const ChartHead head{charts[i].id, charts[i].title, charts[i].unit, charts[i].decimals,
                             charts[i].mayLog};
        grid << "<figure class=\"chart-box\"><figcaption>" << HtmlEscape(charts[i].title)
             << "</figcaption>" << LineChartSvg(head, lines) << "</figure>\n";
    }
    o << ChartLegendHtml(legend, true) << "<div class=\"charts\">\n" << grid.str() << "</div>\n";
}

// The captures that missed one limit, with the reason of each.
void MissedTable(std::ostream& o, const ReportSample& sample, const char* key) {
    // The key goes into the heading and the id unescaped, so it must be free of HTML's special
    // characters, as the literal keys passed below are.
    const long count = sample.MissedCount(key);
    if (count == 0)
        return;
    const std::vector<Sample::Missed>& rows = sample.MissedOf(key);
    o << "<h4>" << Counted(count, "capture") << " missed " << key << "</h4>\n<table id=\"missed-"
      << key << "\" class=\"rows\"><thead><tr><th>capture</th><th>picture</th><th>limit</th>"
      << "<th>reason</th></tr></thead><tbody>\n";
    for (const Sample::Missed& m : rows)
        o << "<tr data-capture=\"" << m.number << "\"><td class=\"n\" data-label=\"capture\">"
          << m.number << "</td><td data-label=\"picture\">" << HtmlEscape(m.kind)
          << "</td><td class=\"n\" data-label=\"limit\">" << TickText(m.value)
          << "</td><td data-label=\"reason\">" << HtmlEscape(m.reason) << "</td></tr>\n";
    // The count covers each miss while the rows stop at kFailureRows: 300 misses give 250 rows and
    // this line with 50.
    if (count > static_cast<long>(rows.size()))
        o << "<tr><td colspan=\"4\">" << count - static_cast<long>(rows.size())
          << " more are in captures.jsonl</td></tr>\n";
    o << "</tbody></table>\n";
}

} // namespace

std::string QualityChartsHtml(const ReportSample& sample) {
    if (!sample.AnyMeasured())
        return "";
    std::ostringstream o;
    o << "<h2>Picture quality</h2>\n<p class=\"legend\" id=\"quality-legend\">Each capture's "
         "picture as measured, one line per picture kind; "
      << sample.QualityMissed()
      << " failed captures missed a quality limit. A limit is drawn at its level in its kind's "
         "colour (a kind's [quality.RESOLUTION.TYPE] section may set it apart).</p>\n";
    Group(o, sample, kSharpness, sizeof kSharpness / sizeof *kSharpness);
    for (const char* key : {"MinSharpness", "MinBrightness", "MaxBrightness"})
        MissedTable(o, sample, key);
    // Without a test chart found in the run the two groups below would have no values to draw, so
    // the section ends here.
    if (!sample.AnyChart())
        return o.str();
    o << "<h3 id=\"mtf50\">The test chart: MTF50</h3>\n<p class=\"legend\">Each slanted-edge "
         "square's MTF50 (higher is sharper), and the worst corner's over the centre's: a lens "
         "tilted or off-centre softens one corner first.</p>\n";
    Group(o, sample, kMtf50, sizeof kMtf50 / sizeof *kMtf50);
    for (const char* key : {"MinMtf50", "MinCornerMtf50Ratio"})
        MissedTable(o, sample, key);
    o << "<h3 id=\"delta-e\">The test chart: colour</h3>\n";
    Group(o, sample, kDeltaE, sizeof kDeltaE / sizeof *kDeltaE);
    for (const char* key : {"MaxMeanDeltaE", "MaxDeltaE"})
        MissedTable(o, sample, key);
    return o.str();
}
