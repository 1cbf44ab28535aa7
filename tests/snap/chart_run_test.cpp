// A production run against camsim's test chart with a lens that is tilted
// (its top-left corner soft) and a focus that drifts away picture after
// picture, as tarvik-snap runs it on a station: the records say what the
// camera did, and report.html shows it, in a real headless browser at a
// desk's width and at a phone's.
#include "snap_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kChromium[] = "/usr/bin/chromium";
const char* const kCorners[] = {"top_left", "top_right", "bottom_left", "bottom_right"};

// What a script in the page measured of its own layout, at one width.
struct Layout {
    double width = 0;          // the viewport's, CSS pixels
    double minText = 0;        // the smallest chart text, CSS pixels
    long texts = 0;            // chart texts measured
    std::vector<std::string> problems; // cells beyond the viewport, a page wider than it
};

// Opens `report` in headless chromium in a frame `width` pixels wide (a
// window has a least width of its own; a frame has none) with a probe
// script added to a copy of it (the report itself has none), and reads back
// what the script found from the DOM chromium dumps. A screenshot of the
// page as it is goes to `shot` when not empty.
Layout Measure(const fs::path& root, const fs::path& report, int width, const fs::path& shot) {
    const std::string probe = R"(<script>(function(){
var w=document.documentElement.clientWidth,out=[];
document.querySelectorAll('table td,table th').forEach(function(c){
 var r=c.getBoundingClientRect();
 if(r.width>0&&r.left>=w-1)out.push('a cell begins at '+Math.round(r.left)+': '+c.textContent.slice(0,40));});
if(document.documentElement.scrollWidth>w)out.push('the page is '+document.documentElement.scrollWidth+' wide');
var min=1e9,n=0;
document.querySelectorAll('svg text').forEach(function(t){
 var px=parseFloat(getComputedStyle(t).fontSize)*t.ownerSVGElement.getScreenCTM().a;
 if(t.textContent.length){n++;if(px<min)min=px;}});
var p=parent.document.createElement('pre');p.id='probe';
p.textContent=JSON.stringify({width:w,problems:out,minText:min,texts:n});
parent.document.body.appendChild(p);})();</script>)";
    std::string html = testutil::ReadFile(report);
    html.insert(html.rfind("</body>"), probe);
    std::string quoted;
    for (char c : html)
        quoted += c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    const fs::path probed = report.parent_path() / ("probe-" + std::to_string(width) + ".html");
    testutil::WriteFile(probed, "<!DOCTYPE html><html><body style=\"margin:0\"><iframe style=\"border:0;"
                                "width:" + std::to_string(width) + "px;height:2400px\" srcdoc=\"" +
                                    quoted + "\"></iframe></body></html>");

    const std::string size = "--window-size=" + std::to_string(std::max(width, 800)) + ",2400";
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu",
                                     "--no-first-run", "--hide-scrollbars",
                                     "--user-data-dir=" + (root / "chromium-profile").string(),
                                     size};
    testutil::RunOptions options;
    options.outFile = root / "dom.html";
    options.errFile = root / "chromium.err";
    options.deadline = 120s;
    std::vector<std::string> dump = args;
    dump.insert(dump.end(), {"--dump-dom", "file://" + probed.string()});
    testutil::ProgramResult p = testutil::RunProgram(kChromium, dump, options);
    Layout layout;
    EXPECT_TRUE(p.started && !p.timedOut && p.exitCode == 0) << testutil::ReadFile(options.errFile);
    const std::string dom = testutil::ReadFile(options.outFile);
    const size_t at = dom.find("<pre id=\"probe\">");
    if (at == std::string::npos) {
        ADD_FAILURE() << "the probe did not run at " << width << " px";
        return layout;
    }
    const size_t from = at + 16;
    const Json j = Json::parse(dom.substr(from, dom.find("</pre>", from) - from));
    layout.width = j["width"];
    layout.minText = j["minText"];
    layout.texts = j["texts"];
    for (const Json& problem : j["problems"])
        layout.problems.push_back(problem);
    if (!shot.empty()) {
        std::vector<std::string> take = args;
        take.back() = "--window-size=" + std::to_string(width) + (width < 600 ? ",5200" : ",3000");
        take.insert(take.end(), {"--screenshot=" + shot.string(), "file://" + report.string()});
        p = testutil::RunProgram(kChromium, take, options);
        EXPECT_EQ(p.exitCode, 0) << testutil::ReadFile(options.errFile);
    }
    return layout;
}

class ChartRunTest : public snaptest::SnapFixture {};

// The centre's MTF50 falls as the focus drifts, the tilted corner is the
// worst in every picture, and the captures that missed MinCornerMtf50Ratio
// are exactly those the records say missed it: failed with its reason,
// marked on the report's ratio chart and listed under it. The report
// reads on a phone: no table cell begins off the screen, no chart text is
// under 10 pixels.
TEST_F(ChartRunTest, FocusDriftAndTiltShowInTheRecordsAndTheReport) {
    // Sharp at the first picture, softening over 8 (half of a 16-picture
    // drift); the tilt softens the top-left corner from the start, so its
    // ratio to the centre is worst while the centre is sharp.
    StartCamera({"--chart", "--picture-fault", "tilt=3", "--picture-fault", "focus-drift=3,16"});
    testutil::WriteFile(work / "limits.ini", "[quality]\nMinCornerMtf50Ratio=0.55\n"
                                             "[quality.320x240.jpeg]\nMinMtf50=0.05\n");
    const fs::path out = root / "run";
    const snaptest::SnapRun r = Run({"--direct", "--resolution", "5", "--repeat", "8", "--out",
                                     out.string(), "--limits", "limits.ini"},
                                    300s);
    ASSERT_EQ(r.status, 1) << r.out << r.err;

    std::vector<Json> records;
    std::ifstream in(out / "captures.jsonl");
    for (std::string line; std::getline(in, line);)
        records.push_back(Json::parse(line));
    ASSERT_EQ(records.size(), 8u);
    std::set<long> missed;
    double previous = 1;
    for (const Json& j : records) {
        const long n = j["capture"];
        SCOPED_TRACE("capture " + std::to_string(n));
        ASSERT_TRUE(j["quality"].is_object()) << j.dump();
        const Json& chart = j["quality"]["chart"];
        ASSERT_TRUE(chart["found"].get<bool>()) << chart.dump();
        const double centre = chart["mtf50"]["centre"];
        EXPECT_LE(centre, previous + 0.01); // JPEG's own noise aside, never sharper
        previous = centre;
        const double topLeft = chart["mtf50"]["top_left"];
        for (const char* corner : kCorners) {
            if (std::string(corner) != "top_left") {
                EXPECT_LT(topLeft, chart["mtf50"][corner].get<double>()) << corner;
            }
        }
        const Json& limit = j["quality"]["limits"]["MinCornerMtf50Ratio"];
        EXPECT_EQ(limit["ok"].get<bool>(), chart["corner_mtf50_ratio"].get<double>() >= 0.55);
        EXPECT_EQ(j["quality"]["limits"]["MinMtf50"]["section"], "quality.320x240.jpeg");
        if (!limit["ok"].get<bool>()) {
            missed.insert(n);
            EXPECT_FALSE(j["passed"].get<bool>());
            EXPECT_EQ(j["failed_step"], "picture check");
            EXPECT_NE(j["error"].get<std::string>().find("is below MinCornerMtf50Ratio 0.55"),
                      std::string::npos)
                << j["error"];
        }
    }
    const double first = records.front()["quality"]["chart"]["mtf50"]["centre"];
    const double last = records.back()["quality"]["chart"]["mtf50"]["centre"];
    EXPECT_LT(last, 0.7 * first) << "the focus did not drift";
    ASSERT_FALSE(missed.empty()) << "no capture missed the ratio: the test shows nothing";
    EXPECT_LT(missed.size(), records.size()) << "every capture missed: nothing tells them apart";

    // The report: every corner's MTF50 over the run, each kind's limits
    // drawn, and the captures that missed the ratio listed, those and no more.
    const std::string html = testutil::ReadFile(out / "report.html");
    for (const char* id : {"chart-mtf50-centre", "chart-mtf50-top-left", "chart-mtf50-top-right",
                           "chart-mtf50-bottom-left", "chart-mtf50-bottom-right",
                           "chart-corner-ratio", "chart-mean-delta-e", "chart-max-delta-e"}) {
        const size_t at = html.find(std::string("<svg id=\"") + id + "\"");
        ASSERT_NE(at, std::string::npos) << id;
        const std::string svg = html.substr(at, html.find("</svg>", at) - at);
        size_t dots = 0;
        for (size_t c = svg.find("<circle"); c != std::string::npos; c = svg.find("<circle", c + 1))
            ++dots;
        EXPECT_EQ(dots, records.size()) << id;
        if (std::string(id) == "chart-corner-ratio") {
            EXPECT_NE(svg.find("data-limit=\"MinCornerMtf50Ratio\" data-value=\"0.55\""),
                      std::string::npos);
            size_t bad = 0;
            for (size_t c = svg.find("class=\"bad\""); c != std::string::npos;
                 c = svg.find("class=\"bad\"", c + 1))
                ++bad;
            EXPECT_EQ(bad, missed.size());
        }
        if (std::string(id) == "chart-mtf50-centre") {
            EXPECT_NE(svg.find("data-limit=\"MinMtf50\" data-value=\"0.05\""), std::string::npos);
        }
    }
    const size_t table = html.find("<table id=\"missed-MinCornerMtf50Ratio\"");
    ASSERT_NE(table, std::string::npos);
    const std::string rows = html.substr(table, html.find("</table>", table) - table);
    std::set<long> listed;
    for (size_t at = rows.find("data-capture=\""); at != std::string::npos;
         at = rows.find("data-capture=\"", at + 1))
        listed.insert(std::stol(rows.substr(at + 14)));
    EXPECT_EQ(listed, missed);
    EXPECT_NE(rows.find("is below MinCornerMtf50Ratio 0.55"), std::string::npos);

    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is not installed: the page's layout is not checked";
    // Screenshots kept where TARVIK_SCREENSHOT_DIR says (docs/production-runs.md's).
    const char* keep = std::getenv("TARVIK_SCREENSHOT_DIR");
    for (const auto& [width, name] : {std::pair{1280, "report.png"}, {390, "report-phone.png"}}) {
        SCOPED_TRACE(std::to_string(width) + " px");
        const Layout l = Measure(root, out / "report.html", width, keep ? fs::path(keep) / name : "");
        EXPECT_EQ(l.width, width);
        EXPECT_TRUE(l.problems.empty()) << testing::PrintToString(l.problems);
        EXPECT_GT(l.texts, 100);
        EXPECT_GE(l.minText, 10);
    }
}

} // namespace
