// yield.html (line_report.h): the yield, its groups, the Pareto of the
// failure reasons and the measures' distributions, in the run report's
// style and charts.
#include "line_report.h"

#include "figures.h"
#include "html_escape.h"
#include "production.h"
#include "run_report.h"
#include "svg_chart.h"
#include "tarvik_version.h"
#include "whole_file.h"

#include <cmath>
#include <sstream>

namespace line {

namespace {

// One decimal, so 7 of 8 gives "87.5%". With nothing to divide by, a dash stands in for a share
// that does not exist.
std::string Percent(long part, long whole) {
    return whole > 0 ? Figure(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + "%"
                     : std::string("\u2013");
}

// A measure's figure to about four significant digits ("0.3712", "412.5").
std::string Sig(double v) {
    // Infinity and NaN have no usable magnitude, and converting one to int below would be
    // undefined.
    if (!std::isfinite(v))
        return "\u2013";
    // The power of ten of the first digit: -1 for 0.3712, 2 for 412.5. Zero is set apart because
    // its logarithm is minus infinity.
    const int magnitude = v == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(v))));
    // Decimals are what is left of four digits: 0.3712 gets 4 and 412.5 gets 1. The clamp gives
    // 12345 none instead of -1, and holds very small values to six.
    return Figure(v, std::max(0, std::min(6, 3 - magnitude)));
}

std::string Filters(const YieldQuery& q) {
    std::string text;
    if (!q.since.empty())
        text += ", since " + q.since + " UTC";
    if (!q.station.empty())
        text += ", station " + q.station;
    if (!q.lot.empty())
        text += ", lot " + q.lot;
    // Each part begins with ", ", so dropping two characters removes the first separator: station
    // S1 and lot 7 read "station S1, lot 7". The text is not escaped here; HeadHtml does that.
    return text.empty() ? "all tests" : text.substr(2);
}

// Label and value go in as they are, without HtmlEscape. The calls below pass fixed labels and
// formatted figures; names taken from the records are written as escaped cells of their own.
std::string Cell(const char* label, const std::string& value, bool number = true,
                 const char* cls = "") {
    return std::string("<td class=\"") + (number ? "n" : "") + (*cls ? " " : "") + cls +
           "\" data-label=\"" + label + "\">" + value + "</td>";
}

void HeadHtml(std::ostream& o, const std::vector<UnitResult>& units, const ReportSource& s,
              const YieldFigures& f) {
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      << "<title>Yield of the production line</title><style>" << ReportStyle()
      << "</style></head><body>\n<h1>Yield of the production line</h1>\n";
    // The banner's style follows the failed units, not the percentage: a single one turns it to
    // failed however high the yield.
    o << "<div id=\"verdict\" class=\"banner " << (f.failed == 0 ? "passed" : "failed") << "\">"
      << "Yield " << Percent(f.passed, f.units) << " · first-pass yield "
      << Percent(f.firstPass, f.units) << " · " << f.units << " units</div>\n";
    o << "<p class=\"meta\" id=\"source\">tarvik-snap " << TARVIK_VERSION << " · "
      << HtmlEscape(s.records) << " · " << HtmlEscape(Filters(s.query)) << " · " << units.size()
      << " tests";
    // The first and last elements are shown as the span of the tests, so units is expected in
    // order of start time. The check is needed because front() and back() are undefined on an
    // empty vector.
    if (!units.empty())
      o << " started " << HtmlEscape(units.front().started) << " to "
        << HtmlEscape(units.back().started);
    o << " · shifts " << HtmlEscape(s.shiftsText) << " UTC · written " << HtmlEscape(IsoNow())
      << "</p>\n";
}

// The figures of the terminal's table, each with an id a program can read.
void SummaryHtml(std::ostream& o, const YieldFigures& f) {
    // Nothing is escaped here because labels, ids and notes are fixed texts and the values are
    // figures. The ids are read by programs, so changing one breaks them.
    const auto row = [&](const char* label, const char* id, const std::string& value,
                         const char* note) {
        o << "<tr><th>" << label << "</th><td class=\"n\" id=\"" << id << "\">" << value
          << "</td><td>" << note << "</td></tr>\n";
    };
    o << "<h2>Summary</h2>\n<table id=\"summary\">\n";
    row("units tested", "y-units", std::to_string(f.units), "serial numbers");
    row("tests", "y-tests", std::to_string(f.tests), "");
    row("passed", "y-passed", std::to_string(f.passed), "units whose last test passed");
    row("failed", "y-failed", std::to_string(f.failed), "units whose last test failed");
    row("yield", "y-yield", Percent(f.passed, f.units), "passed / units tested");
    row("first-pass yield", "y-first-pass", Percent(f.firstPass, f.units),
        "units passed at their first test");
    row("retests", "y-retests", std::to_string(f.retests), "tests beyond each unit's first");
    o << "</table>\n";
}

// One layout for every grouping. what serves as the first column's heading and as its data-label,
// so the two stay alike.
void GroupsHtml(std::ostream& o, const char* id, const char* title, const char* what,
                const std::vector<GroupYield>& groups) {
    o << "<h3>" << title << "</h3>\n<table id=\"" << id << "\" class=\"rows\"><thead><tr><th>"
      << what << "</th><th>tests</th><th>units</th><th>passed</th><th>failed</th><th>yield</th>"
      << "<th>first-pass yield</th><th>units retested</th><th>retests</th></tr></thead><tbody>\n";
    for (const GroupYield& g : groups) {
        const YieldFigures& f = g.figures;
        // The group's name is escaped as it comes from the records. The failed cell takes its
        // colour only when the count is above zero.
        o << "<tr><td data-label=\"" << what << "\">" << HtmlEscape(g.name) << "</td>"
          << Cell("tests", std::to_string(f.tests)) << Cell("units", std::to_string(f.units))
          << Cell("passed", std::to_string(f.passed), true, "pass")
          << Cell("failed", std::to_string(f.failed), true, f.failed ? "fail" : "")
          << Cell("yield", Percent(f.passed, f.units))
          << Cell("first-pass yield", Percent(f.firstPass, f.units))
          << Cell("units retested", std::to_string(g.retested))
          << Cell("retests", std::to_string(f.retests)) << "</tr>\n";
    }
    o << "</tbody></table>\n";
}

void ParetoHtml(std::ostream& o, const YieldFigures& f) {
    o << "<h2>Failure reasons</h2>\n";
    // Returns before the chart and table, so neither is made from an empty list. The paragraph's
    // id lets a program tell this case from a missing section.
    if (f.pareto.empty()) {
        o << "<p id=\"no-failures\">None.</p>\n";
        return;
    }
    // Two passes are needed: the first share cannot be worked out before total holds every count.
    long total = 0, running = 0;
    std::vector<ParetoBar> bars;
    // Bars keep the order of f.pareto and nothing is sorted here, so "most first" in the note
    // depends on YieldOf delivering them that way.
    for (const YieldFigures::Cause& c : f.pareto) {
        total += c.count;
        bars.push_back({c.category, c.count});
    }
    o << "<p class=\"note\">The reasons of the failed tests by category (the limit's key, or "
         "<code>capture:</code> and the step that failed), each counted once per test, most "
         "first; a test may have several.</p>\n<div class=\"charts\"><figure class=\"chart-box\">"
      << "<figcaption>Pareto of the failure reasons</figcaption>"
      << ParetoChartSvg({"chart-pareto", "Pareto of the failure reasons", "tests", 0, false}, bars)
      << "</figure></div>\n<table id=\"pareto\" class=\"rows\"><thead><tr><th>reason</th>"
      << "<th>tests</th><th>share</th><th>cumulative</th></tr></thead><tbody>\n";
    for (const YieldFigures::Cause& c : f.pareto) {
        // Added before the row is written, so the cumulative share includes the row's own count.
        // Counts of 6, 3 and 1 give shares of 60, 30 and 10% and cumulative 60, 90 and 100%. The
        // base is the sum of the counts, not the number of tests, so a test with two reasons
        // weighs in twice and the last row still reaches 100%.
        running += c.count;
        o << "<tr><td data-label=\"reason\">" << HtmlEscape(c.category) << "</td>"
          << Cell("tests", std::to_string(c.count)) << Cell("share", Percent(c.count, total))
          << Cell("cumulative", Percent(running, total)) << "</tr>\n";
    }
    o << "</tbody></table>\n";
}

void MeasuresHtml(std::ostream& o, const std::vector<Distribution>& all) {
    o << "<h2>Measures against their limits</h2>\n";
    // As with the failure reasons, an empty list gets a marked sentence and no table or charts.
    if (all.empty()) {
        o << "<p id=\"no-measures\">No limit was measured.</p>\n";
        return;
    }
    o << "<p class=\"note\">One row per measure, picture kind and limits held. Cpk = (mean − "
         "LSL) / 3σ for a Min limit, (USL − mean) / 3σ for a Max limit, the smaller where both "
         "are held; σ the sample standard deviation.</p>\n<table id=\"measures\" class=\"rows\">"
      << "<thead><tr><th>measure</th><th>picture</th><th>LSL</th><th>USL</th><th>values</th>"
      << "<th>missed</th><th>mean</th><th>σ</th><th>min</th><th>max</th><th>Cpk</th></tr>"
      << "</thead><tbody>\n";
    for (size_t i = 0; i < all.size(); ++i) {
        const Distribution& d = all[i];
        // Starts both ends from the first value, so a Distribution must hold at least one; front()
        // on an empty one is undefined.
        double lo = d.values.front(), hi = lo;
        for (double v : d.values)
            lo = std::min(lo, v), hi = std::max(hi, v);
        // The finite test comes first so that an infinite or undefined Cpk gets no colour. Below 1
        // is marked fail and from 1.33 pass; 1.2, in between, stays plain.
        const char* grade = !std::isfinite(d.cpk) ? "" : d.cpk < 1 ? "fail" : d.cpk >= 1.33 ? "pass" : "";
        // The index in the row's id is the one in the chart's id below, so measure-0 belongs to
        // chart-measure-0. A side without a limit leaves its LSL or USL cell empty instead of
        // showing a 0 that could be taken for a limit.
        o << "<tr id=\"measure-" << i << "\"><td data-label=\"measure\">" << HtmlEscape(d.measure)
          << "</td><td data-label=\"picture\">" << HtmlEscape(d.kind) << "</td>"
          << Cell("LSL", d.hasMin ? Sig(d.min) : "") << Cell("USL", d.hasMax ? Sig(d.max) : "")
          << Cell("values", std::to_string(d.values.size()))
          << Cell("missed", std::to_string(d.missed), true, d.missed ? "fail" : "")
          << Cell("mean", Sig(d.mean)) << Cell("σ", Sig(d.sigma)) << Cell("min", Sig(lo))
          << Cell("max", Sig(hi)) << Cell("Cpk", Figure(d.cpk, 2), true, grade) << "</tr>\n";
    }
    o << "</tbody></table>\n<div class=\"charts\">\n";
    // A second pass over the same list, because the charts stand together after the table is
    // closed.
    for (size_t i = 0; i < all.size(); ++i) {
        const Distribution& d = all[i];
        // The same limits in two forms: named ones for the chart to draw and bare numbers for
        // MakeHistogram. Both are filled together so that they cannot differ.
        std::vector<std::pair<std::string, double>> limits;
        std::vector<double> marks;
        // The comma keeps both additions under the one condition; as two statements without
        // braces, the second would run even when no limit is held. Putting "Min" before the
        // measure gives back the plan's key, as in MinMtf50.
        if (d.hasMin)
            limits.emplace_back("Min" + d.measure, d.min), marks.push_back(d.min);
        if (d.hasMax)
            limits.emplace_back("Max" + d.measure, d.max), marks.push_back(d.max);
        const std::string title = d.measure + " · " + d.kind;
        o << "<figure class=\"chart-box\"><figcaption>" << HtmlEscape(title) << "</figcaption>"
          << HistogramSvg({"chart-measure-" + std::to_string(i), title, "captures", 4, false},
                          MakeHistogram(d.values, marks), limits, d.mean)
          << "</figure>\n";
    }
    o << "</div>\n<p class=\"legend\"><span><i class=\"key\" style=\"background:#3367d6\"></i>"
         "captures in each bin</span><span><i class=\"key dash\" style=\"border-color:#d21f3c\">"
         "</i>limit</span><span><i class=\"key\" style=\"background:#222\"></i>mean</span></p>\n";
}

} // namespace

bool WriteYieldReport(const std::string& path, const std::vector<UnitResult>& units,
                      const ReportSource& source, std::string* error) {
    // Worked out once and shared by the head, the summary and the Pareto, so that their figures
    // agree.
    const YieldFigures f = YieldOf(units);
    std::ostringstream o;
    HeadHtml(o, units, source, f);
    SummaryHtml(o, f);
    o << "<h2>Yield by group</h2>\n<p class=\"note\">Each group's figures are those of the "
         "tests in it alone: a unit tested in two shifts counts in both. A shift is the one the "
         "test started in, UTC.</p>\n";
    // The groupings below go over the same full list of units, so each table covers all the tests
    // once more; their rows are not parts of one another.
    GroupsHtml(o, "by-station", "By station", "station", YieldBy(units, GroupBy::Station, source.shifts));
    GroupsHtml(o, "by-lot", "By lot", "lot", YieldBy(units, GroupBy::Lot, source.shifts));
    GroupsHtml(o, "by-shift", "By shift", "shift", YieldBy(units, GroupBy::Shift, source.shifts));
    GroupsHtml(o, "by-plan", "By plan version", "plan",
               YieldBy(units, GroupBy::PlanVersion, source.shifts));
    ParetoHtml(o, f);
    MeasuresHtml(o, Distributions(units));
    o << "</body></html>\n";
    // Nothing reaches the disk before this call, which gets the finished page; its answer and
    // error text are passed on to the caller.
    return WriteFileWhole(path, o.str(), error);
}

} // namespace line
