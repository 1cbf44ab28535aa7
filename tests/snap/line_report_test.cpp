// The line's reports from records filled by real --unit runs against
// camsim: --yield's table and yield.html, --trace's text and
// trace-SERIAL.html, both opened in the real headless browser, which
// resolves every link the pages hold to a file that exists.
#include "snap_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The chart held to a sharp lens's MTF50 and a brightness band (both
// limits of one measure: a two-sided Cpk), then a small picture.
const char kPlan[] = "[plan]\n"
                     "Name=front-camera\n"
                     "Version=3\n"
                     "Captures=320x240.jpeg, 80x60.jpeg\n"
                     "[quality]\n"
                     "MinBrightness=10\n"
                     "MaxBrightness=250\n"
                     "[quality.320x240.jpeg]\n"
                     "MinMtf50=0.2\n";

const char kChromium[] = "/usr/bin/chromium";

class LineReportTest : public snaptest::SnapFixture {
protected:
    void Camera(std::vector<std::string> args) {
        camsim.Stop();
        StartCamera(std::move(args));
    }
    void Unit(const std::string& serial, int status) {
        SCOPED_TRACE(serial);
        const snaptest::SnapRun r = Run(
            {"--unit", serial, "--plan", "plan.ini", "--station", "st-1", "--lot", "L1"}, 120s);
        ASSERT_EQ(r.status, status) << r.err << r.out;
    }
    // Four tests of three units: A1 good; B1 with a soft lens, then its lens
    // refitted; C1 whose camera refuses every picture (traffic logs kept).
    void FillRecords() {
        testutil::WriteFile(work / "plan.ini", kPlan);
        Camera({"--chart"});
        Unit("A1", 0);
        Camera({"--chart", "--picture-fault", "blur=3"});
        Unit("B1", 7);
        Camera({"--chart", "--fault", "fail-every=1"});
        Unit("C1", 7);
        Camera({"--chart"});
        Unit("B1", 0);
    }
    // What the browser made of `page`: a copy beside it (so that its links
    // resolve alike) with a probe that lists every link as the browser
    // resolved it, the tables and the charts.
    Json Browse(const std::string& page) {
        const std::string probe = R"(<script>(function(){
var o={links:[],tables:[],charts:[]};
document.querySelectorAll('a[href]').forEach(function(a){o.links.push(a.href);});
document.querySelectorAll('table[id]').forEach(function(t){o.tables.push(t.id+':'+t.rows.length);});
document.querySelectorAll('svg.chart').forEach(function(s){o.charts.push(s.id+':'+s.querySelectorAll('rect.bar').length);});
var p=document.createElement('pre');p.id='probe';p.textContent=JSON.stringify(o);
document.body.appendChild(p);})();</script>)";
        std::string html = testutil::ReadFile(work / page);
        html.insert(html.rfind("</body>"), probe);
        const fs::path probed = work / ("probe-" + page);
        testutil::WriteFile(probed, html);
        testutil::RunOptions options;
        options.outFile = root / "dom.html";
        options.errFile = root / "chromium.err";
        options.deadline = 120s;
        const testutil::ProgramResult p = testutil::RunProgram(
            kChromium,
            {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + (root / "chromium-profile").string(), "--enable-logging=stderr",
             "--v=0", "--dump-dom", "file://" + probed.string()},
            options);
        EXPECT_TRUE(p.started && !p.timedOut && p.exitCode == 0)
            << testutil::ReadFile(options.errFile);
        for (const std::string& line : Lines(testutil::ReadFile(options.errFile)))
            EXPECT_EQ(line.find("CONSOLE"), std::string::npos) << line;
        const std::string dom = testutil::ReadFile(options.outFile);
        const size_t at = dom.find("<pre id=\"probe\">");
        if (at == std::string::npos) {
            ADD_FAILURE() << "the probe did not run in " << page;
            return Json::object();
        }
        const size_t from = at + 16;
        return Json::parse(dom.substr(from, dom.find("</pre>", from) - from));
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            lines.push_back(text.substr(from, nl - from));
        return lines;
    }
    // A file:// URL the browser resolved, as a path (its %XX decoded).
    static fs::path FileOf(const std::string& url) {
        std::string path;
        for (size_t i = 7; i < url.size(); ++i)
            if (url[i] == '%' && i + 2 < url.size()) {
                path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += url[i];
            }
        return path;
    }
};

TEST_F(LineReportTest, YieldAndTraceReportsFromRealUnits) {
    FillRecords();

    // One shift the whole day: the tests fall in it whenever this runs.
    const snaptest::SnapRun yield = Run({"--yield", "--shifts", "00:00"});
    ASSERT_EQ(yield.status, 0) << yield.err;
    EXPECT_EQ(yield.out, "Yield\n"
                         "units tested                3  serial numbers\n"
                         "tests                       4\n"
                         "passed                      2  units whose last test passed\n"
                         "failed                      1  units whose last test failed\n"
                         "yield                   66.7%  passed / units tested\n"
                         "first-pass yield        33.3%  units passed at their first test\n"
                         "retests                     1  tests beyond each unit's first\n"
                         "\n"
                         "Failure reasons (failed tests with the reason; a test may have several)\n"
                         "reason                             tests   share  cumul.\n"
                         "MinMtf50                               1   50.0%   50.0%\n"
                         "capture: command                       1   50.0%  100.0%\n");
    ASSERT_TRUE(fs::is_regular_file(work / "yield.html"));

    const snaptest::SnapRun shifts = Run({"--yield", "--shifts", "14:00,06:00"});
    EXPECT_EQ(shifts.status, 64);
    EXPECT_NE(shifts.err.find("--shifts needs 1 to 24 times of day in UTC"), std::string::npos)
        << shifts.err;

    const snaptest::SnapRun b1 = Run({"--trace", "B1"});
    ASSERT_EQ(b1.status, 0) << b1.err;
    EXPECT_EQ(b1.out.rfind("Unit B1: 2 tests\n\nTest 1 of 2: FAIL, ", 0), 0u) << b1.out;
    EXPECT_NE(b1.out.find("station st-1, lot L1; test id "), std::string::npos) << b1.out;
    EXPECT_NE(b1.out.find("  capture 1 attempt 1 320x240.jpeg: FAILED (picture check): centre "
                          "MTF50 0.0"),
              std::string::npos)
        << b1.out;
    EXPECT_NE(b1.out.find("    MinMtf50 0.2 [quality.320x240.jpeg]: 0.0"), std::string::npos)
        << b1.out;
    EXPECT_NE(b1.out.find("Test 2 of 2: PASS"), std::string::npos) << b1.out;
    EXPECT_NE(b1.out.find("    picture units/B1/"), std::string::npos) << b1.out;
    ASSERT_TRUE(fs::is_regular_file(work / "trace-B1.html"));

    const snaptest::SnapRun c1 = Run({"--trace", "C1"});
    ASSERT_EQ(c1.status, 0) << c1.err;
    EXPECT_NE(c1.out.find("FAILED (command): "), std::string::npos) << c1.out;
    EXPECT_NE(c1.out.find("    traffic log units/C1/"), std::string::npos) << c1.out;

    const snaptest::SnapRun none = Run({"--trace", "Z9"});
    EXPECT_EQ(none.status, 66);
    EXPECT_EQ(none.err, "tarvik-snap: --trace: no test of the unit Z9 is recorded in records.db\n");
    EXPECT_FALSE(fs::exists(work / "trace-Z9.html"));
    const snaptest::SnapRun bad = Run({"--trace", "../B1"});
    EXPECT_EQ(bad.status, 64);
    const snaptest::SnapRun filtered = Run({"--trace", "B1", "--lot", "L1"});
    EXPECT_EQ(filtered.status, 64);

    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is not installed: the pages are not opened";
    const Json page = Browse("yield.html");
    // Each table with its header row and a row per group, reason or measure
    // (the chart's MTF50; the brightness of each kind).
    EXPECT_EQ(page.value("tables", std::vector<std::string>()),
              (std::vector<std::string>{"summary:7", "by-station:2", "by-lot:2", "by-shift:2",
                                        "by-plan:2", "pareto:3", "measures:4"}));
    std::vector<std::string> charts = page.value("charts", std::vector<std::string>());
    ASSERT_EQ(charts.size(), 4u) << page.dump();
    EXPECT_EQ(charts[0], "chart-pareto:2");
    for (size_t i = 1; i < charts.size(); ++i)
        EXPECT_EQ(charts[i].rfind("chart-measure-" + std::to_string(i - 1) + ":", 0), 0u);

    for (const char* trace : {"trace-B1.html", "trace-C1.html"}) {
        SCOPED_TRACE(trace);
        const Json t = Browse(trace);
        const std::vector<std::string> links = t.value("links", std::vector<std::string>());
        EXPECT_GE(links.size(), 2u) << t.dump();
        for (const std::string& link : links) {
            ASSERT_EQ(link.rfind("file://", 0), 0u) << link;
            EXPECT_TRUE(fs::is_regular_file(FileOf(link))) << link;
            EXPECT_EQ(FileOf(link).string().rfind((work / "units").string(), 0), 0u) << link;
        }
    }
}

} // namespace
