// report.html's charts and figures, from the run engine alone: each kind's
// own line and limit at its level, failures marked and never joined, round
// axis steps, the MTF50 and colour charts when the chart was measured, and
// one number format between the page and the summary's text.
#include "quality_chart.h"
#include "run_records.h"
#include "run_report.h"
#include "svg_chart.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The element of `svg` that starts with `tag` at or after `from`, whole.
std::vector<std::string> Elements(const std::string& svg, const std::string& open) {
    std::vector<std::string> out;
    for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1))
        out.push_back(svg.substr(at, svg.find('>', at) - at + 1));
    return out;
}

double Attr(const std::string& element, const std::string& name) {
    const size_t at = element.find(" " + name + "=\"");
    return at == std::string::npos ? NAN : std::strtod(element.c_str() + at + name.size() + 3, nullptr);
}

// The SVG of the chart with this id, and of one kind's group in it.
std::string ChartOf(const std::string& html, const std::string& id) {
    const size_t at = html.find("<svg id=\"" + id + "\"");
    if (at == std::string::npos)
        return "";
    return html.substr(at, html.find("</svg>", at) - at);
}
std::string GroupOf(const std::string& svg, const std::string& kind) {
    const size_t at = svg.find("<g class=\"kind\" data-kind=\"" + kind + "\">");
    if (at == std::string::npos)
        return "";
    return svg.substr(at, svg.find("</g>", at) - at);
}

// The y of each point of each polyline in a group.
std::vector<std::vector<double>> Lines(const std::string& group) {
    std::vector<std::vector<double>> lines;
    for (size_t at = group.find("points=\""); at != std::string::npos;
         at = group.find("points=\"", at + 1)) {
        std::vector<double> ys;
        const std::string pts = group.substr(at + 8, group.find('"', at + 8) - at - 8);
        for (size_t c = pts.find(','); c != std::string::npos; c = pts.find(',', c + 1))
            ys.push_back(std::strtod(pts.c_str() + c + 1, nullptr));
        lines.push_back(ys);
    }
    return lines;
}

// Whether `v` is 1, 2 or 5 times a power of ten (or 0).
bool Round125(double v) {
    if (v == 0)
        return true;
    const double p = std::pow(10.0, std::floor(std::log10(v) + 1e-9));
    const double m = v / p;
    return std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6;
}

std::string Report(const ReportSample& sample) {
    RunTally tally;
    RunInfo info;
    info.stoppedBy = "plan";
    info.exitStatus = 1;
    testutil::TempDir dir;
    std::string error;
    EXPECT_TRUE(WriteRunReport(dir.path().string(), tally.Summary(info), sample, &error)) << error;
    return testutil::ReadFile(dir.path() / "report.html");
}

CaptureRow Measured(long number, const std::string& kind, double sharpness, double minSharpness) {
    CaptureRow r;
    r.number = number;
    r.kind = kind;
    r.passed = sharpness >= minSharpness;
    r.seconds = 1;
    r.bytesPerSecond = 1000;
    r.measured = true;
    r.sharpness = sharpness;
    r.brightness = 110;
    r.limits.push_back({"MinSharpness", minSharpness, r.passed,
                        r.passed ? "" : "sharpness is below MinSharpness"});
    if (!r.passed) {
        r.step = "picture check";
        r.error = "sharpness is below MinSharpness";
    }
    return r;
}

TEST(ReportChartTest, AxesStepInOneTwoFiveAndHoldTheLimits) {
    struct Case {
        const char* name;
        double lo, hi;
        bool mayLog, log;
    };
    const Case cases[] = {
        {"quarters of 16,641 were 4,160.3", 0, 16641, false, false},
        {"small values within a span of 20", 0.05, 0.3749, true, false},
        {"a limit of 100 under values of 8,582", 100, 8582, true, true},
        {"the same where decades are not for the measure", 100, 8582, false, false},
        {"a limit far below", 0.05, 900, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueAxis a = MakeValueAxis(c.lo, c.hi, c.mayLog);
        EXPECT_EQ(a.log, c.log);
        ASSERT_GE(a.ticks.size(), 2u);
        EXPECT_LE(a.lo, c.lo);
        EXPECT_GE(a.hi, c.hi);
        EXPECT_LE(a.ticks.size(), 11u);
        for (double t : a.ticks)
            EXPECT_TRUE(a.log ? Round125(t) : Round125(a.ticks[1] - a.ticks[0])) << t;
    }
    for (long last : {1L, 2L, 7L, 30L, 70L, 999L, 123457L}) {
        const std::vector<long> ticks = CaptureTicks(last);
        ASSERT_FALSE(ticks.empty()) << last;
        EXPECT_LE(ticks.size(), 7u) << last;
        for (long t : ticks) {
            EXPECT_LE(t, last);
            EXPECT_TRUE(t == 1 || Round125(static_cast<double>(ticks.back() - ticks[ticks.size() - 2])))
                << last << ": " << t;
        }
    }
}

// Two kinds taken in turn with limits of their own sections: each kind's
// line holds its own captures only (no zig-zag between 8,000 and 300),
// and each limit is drawn at its level, not on the zero line.
TEST(ReportChartTest, EachKindHasItsLineAndItsLimitAtItsLevel) {
    ReportSample sample;
    for (long i = 1; i <= 20; ++i)
        sample.Add(i % 2 ? Measured(i, "640 x 480 JPEG", 8000 + static_cast<double>(i), 100)
                         : Measured(i, "80 x 60 JPEG", 300 + static_cast<double>(i), 400));
    const std::string html = Report(sample);
    const std::string svg = ChartOf(html, "chart-sharpness");
    ASSERT_FALSE(svg.empty());
    EXPECT_NE(svg.find("data-scale=\"log\""), std::string::npos) << "8,000 against 100";
    const double bottom = kChartHeight - 46;
    for (const auto& [kind, limit] : {std::pair{"640 x 480 JPEG", 100.0}, {"80 x 60 JPEG", 400.0}}) {
        SCOPED_TRACE(kind);
        const std::string group = GroupOf(svg, kind);
        ASSERT_FALSE(group.empty());
        const std::vector<std::string> limits = Elements(group, "<line class=\"limit\"");
        ASSERT_EQ(limits.size(), 1u);
        EXPECT_EQ(Attr(limits[0], "data-value"), limit);
        const double y = Attr(limits[0], "y1");
        EXPECT_LT(y, bottom - 20) << "the limit lies on the axis";
        // One line through the kind's ten captures, all on one side of its limit.
        const auto lines = Lines(group);
        ASSERT_EQ(lines.size(), limit == 100 ? 1u : 0u); // the 80 x 60 ones all failed
        for (const auto& line : lines)
            for (double py : line)
                EXPECT_LT(py, y);
    }
    // The 80 x 60 captures failed their limit: red, at their value, unjoined.
    const std::string small = GroupOf(svg, "80 x 60 JPEG");
    for (const std::string& c : Elements(small, "<circle"))
        EXPECT_NE(c.find("class=\"bad\""), std::string::npos) << c;
    EXPECT_EQ(Elements(small, "<line class=\"fail\"").size(), 10u);
    // The time chart's legend names the kind none of whose captures passed.
    const size_t legend = html.find("<p class=\"legend kinds\">");
    ASSERT_NE(legend, std::string::npos);
    EXPECT_NE(html.substr(legend, html.find("</p>", legend) - legend).find("80 x 60 JPEG"),
              std::string::npos);
    // Each limit is named with its kind in the legend.
    EXPECT_NE(html.find("MinSharpness 400 · 80 x 60 JPEG"), std::string::npos);
    EXPECT_NE(html.find("MinSharpness 100 · 640 x 480 JPEG"), std::string::npos);
}

// A capture refused before it had a time (seconds 0) is a tick on the
// axis and a gap in its kind's line, not a fall to zero.
TEST(ReportChartTest, AFailedCaptureIsMarkedAndBreaksTheLine) {
    ReportSample sample;
    for (long i = 1; i <= 10; ++i) {
        CaptureRow r;
        r.number = i;
        r.kind = "320 x 240 JPEG";
        r.passed = i != 5;
        r.seconds = r.passed ? 2 + 0.01 * static_cast<double>(i) : 0;
        r.bytesPerSecond = 5000;
        r.lineLimit = 11520;
        if (!r.passed) {
            r.step = "open";
            r.error = "the port is busy";
        }
        sample.Add(r);
    }
    const std::string html = Report(sample);
    const std::string group = GroupOf(ChartOf(html, "chart-time"), "320 x 240 JPEG");
    const auto lines = Lines(group);
    ASSERT_EQ(lines.size(), 2u) << group;
    EXPECT_EQ(lines[0].size(), 4u);
    EXPECT_EQ(lines[1].size(), 5u);
    const double bottom = kChartHeight - 46;
    for (const auto& line : lines)
        for (double y : line)
            EXPECT_LT(y, bottom - 50) << "a point at 0 s";
    const std::vector<std::string> ticks = Elements(group, "<line class=\"fail\"");
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(Attr(ticks[0], "data-capture"), 5);
    EXPECT_EQ(Elements(group, "<circle").size(), 9u);
    // The line's limit is drawn on the throughput chart, in the axis.
    const std::string rates = ChartOf(html, "chart-throughput");
    const std::vector<std::string> limit = Elements(rates, "<line class=\"limit\"");
    ASSERT_EQ(limit.size(), 1u);
    EXPECT_EQ(Attr(limit[0], "data-value"), 11520);
    EXPECT_GT(Attr(limit[0], "y1"), 20);
}

// A run that measured the chart gets its MTF50 (centre and each corner)
// and colour charts, each limit drawn, and the captures that missed a limit
// listed with the reason; a run without the chart gets none of them.
TEST(ReportChartTest, ChartMeasuresAreChartedWithTheirLimitsWhenMeasured) {
    ReportSample sample;
    for (long i = 1; i <= 6; ++i) {
        CaptureRow r = Measured(i, "640 x 480 JPEG", 900, 100);
        r.chartFound = true;
        const double centre = 0.375 - 0.03 * static_cast<double>(i);
        for (int p = 0; p < 5; ++p)
            r.mtf50[p] = centre * (p == 1 ? 0.5 : 0.95);
        r.cornerRatio = 0.5;
        r.meanDeltaE = 1.5;
        r.maxDeltaE = 3.5;
        const bool miss = i >= 4;
        r.limits.push_back({"MinMtf50", 0.25, !miss,
                            miss ? "centre MTF50 0.2 is below MinMtf50 0.25" : ""});
        r.limits.push_back({"MinCornerMtf50Ratio", 0.4, true, ""});
        r.limits.push_back({"MaxMeanDeltaE", 5, true, ""});
        r.limits.push_back({"MaxDeltaE", 10, true, ""});
        r.passed = !miss;
        if (miss)
            r.step = "picture check";
        sample.Add(r);
    }
    const std::string html = Report(sample);
    for (const char* id : {"chart-mtf50-centre", "chart-mtf50-top-left", "chart-mtf50-top-right",
                           "chart-mtf50-bottom-left", "chart-mtf50-bottom-right",
                           "chart-corner-ratio", "chart-mean-delta-e", "chart-max-delta-e"})
        EXPECT_FALSE(ChartOf(html, id).empty()) << id;
    for (const auto& [id, key] : {std::pair{"chart-mtf50-centre", "MinMtf50"},
                                  {"chart-corner-ratio", "MinCornerMtf50Ratio"},
                                  {"chart-mean-delta-e", "MaxMeanDeltaE"},
                                  {"chart-max-delta-e", "MaxDeltaE"}})
        EXPECT_NE(ChartOf(html, id).find(std::string("data-limit=\"") + key + "\""),
                  std::string::npos)
            << id;
    const size_t table = html.find("<table id=\"missed-MinMtf50\"");
    ASSERT_NE(table, std::string::npos);
    const std::string rows = html.substr(table, html.find("</table>", table) - table);
    EXPECT_EQ(Elements(rows, "<tr data-capture").size(), 3u);
    EXPECT_NE(rows.find("centre MTF50 0.2 is below MinMtf50 0.25"), std::string::npos);
    EXPECT_EQ(html.find("id=\"missed-MinCornerMtf50Ratio\""), std::string::npos);

    ReportSample card;
    card.Add(Measured(1, "640 x 480 JPEG", 900, 100));
    const std::string plain = Report(card);
    EXPECT_FALSE(ChartOf(plain, "chart-sharpness").empty());
    EXPECT_EQ(plain.find("chart-mtf50"), std::string::npos);
}

TEST(ReportChartTest, FiguresReadAsTheSummaryTextGivesThem) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {{6635.33, 0, "6,635"},         {1234567.891, 2, "1,234,567.89"},
                          {999.96, 1, "1,000.0"},        {-1234.5, 1, "-1,234.5"},
                          {-0.0004, 3, "0.000"},         {0.123, 3, "0.123"},
                          {6634.5, 0, "6,635"},          {6635.5, 0, "6,636"},
                          {NAN, 2, "\u2013"}};
    for (const Case& c : cases)
        EXPECT_EQ(Figure(c.value, c.decimals), c.text) << c.value;

    // The page's throughput and times are the summary text's, character for character.
    RunTally tally;
    ReportSample sample;
    for (long i = 1; i <= 5; ++i) {
        CaptureRow r;
        r.number = i;
        r.kind = "640 x 480 JPEG";
        r.resolution = "640 x 480";
        r.passed = true;
        r.seconds = 3.217 + 0.001 * static_cast<double>(i);
        r.bytes = 21347;
        r.bytesPerSecond = static_cast<double>(r.bytes) / r.seconds;
        r.lineLimit = 11520;
        r.lineRatio = 1.0123;
        r.pictureFile = std::to_string(i) + ".jpg";
        tally.Add(r);
        sample.Add(r);
    }
    RunInfo info;
    info.stoppedBy = "plan";
    info.exitStatus = 0;
    const Json summary = tally.Summary(info);
    const std::string text = SummaryText(summary);
    testutil::TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteRunReport(dir.path().string(), summary, sample, &error)) << error;
    const std::string html = testutil::ReadFile(dir.path() / "report.html");
    const auto cell = [&](const std::string& id) {
        const size_t at = html.find("id=\"" + id + "\">");
        return at == std::string::npos
                   ? std::string()
                   : html.substr(at + id.size() + 6, html.find('<', at) - at - id.size() - 6);
    };
    for (const char* id : {"s-throughput", "s-line-limit", "s-median", "s-max"}) {
        const std::string figure = cell(id);
        EXPECT_FALSE(figure.empty()) << id;
        EXPECT_NE(text.find(figure), std::string::npos) << id << " " << figure << " in\n" << text;
    }
    EXPECT_NE(text.find("ratio " + cell("s-ratio")), std::string::npos) << text;
}

} // namespace
