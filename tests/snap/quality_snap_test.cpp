// Picture quality through tarvik-snap as a user runs it, against camsim
// playing picture faults: the report's quality object, a missed limit
// failing the picture check with its reason, refused limits, a production
// run with a drifting focus, and --live stopped by Ctrl+C.
#include "gui_process.h"
#include "jpeg_craft.h"
#include "picture_faults.h"
#include "snap_fixture.h"
#include "testcard.h"
#include "wait_for.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class QualitySnapTest : public snaptest::SnapFixture {
protected:
    void Limits(const std::string& lines) {
        testutil::WriteFile(work / "limits.ini", "[quality]\n" + lines);
    }
    Json Capture(const std::vector<std::string>& extra = {}, const char* resolution = "3") {
        std::vector<std::string> args{"--direct", "--resolution", resolution, "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const snaptest::SnapRun r = Run(args);
        EXPECT_FALSE(r.out.empty()) << r.err;
        return r.out.empty() ? Json() : Json::parse(r.out);
    }
};

TEST_F(QualitySnapTest, MissedLimitFailsThePictureCheckWithItsReason) {
    StartCamera({"--picture-fault", "blur=2"});
    Limits("MinSharpness=400\nMaxBrightness=200\n");
    const Json r = Capture({"--limits", "limits.ini"});
    ASSERT_TRUE(r["quality"].is_object()) << r.dump(2);
    const double sharpness = r["quality"]["sharpness"];
    EXPECT_LT(sharpness, 400);
    EXPECT_FALSE(r["picture_check"]["ok"]);
    const std::string reason = r["picture_check"]["reason"];
    char expected[100];
    std::snprintf(expected, sizeof expected, "sharpness %.1f is below MinSharpness 400", sharpness);
    EXPECT_EQ(reason, expected);
    EXPECT_EQ(r["quality"]["missed"], reason);
    EXPECT_FALSE(r["quality"]["limits"]["MinSharpness"]["ok"]);
    EXPECT_TRUE(r["quality"]["limits"]["MaxBrightness"]["ok"]);
    EXPECT_EQ(r["quality"]["limits"]["MinSharpness"]["limit"], 400.0);
}

TEST_F(QualitySnapTest, SharpCardMeetsTheLimitsOfTheSettingsFile) {
    StartCamera();
    std::ofstream(work / "system.ini", std::ios::app) << "[quality]\nMinSharpness=400\n";
    const Json r = Capture();
    EXPECT_TRUE(r["picture_check"]["ok"]) << r["picture_check"].dump();
    EXPECT_TRUE(r["quality"]["ok"]);
    EXPECT_GT(r["quality"]["sharpness"].get<double>(), 400);
    EXPECT_EQ(r["quality"]["defect_pixels"], 0);
}

// camsim's chart, found and measured in the report's quality.chart, JPEG
// and raw alike; its limits met and missed with their reasons, and missed
// on the test card, which is not the chart.
TEST_F(QualitySnapTest, ChartMeasuredInTheReportAndHeldToItsLimits) {
    StartCamera({"--chart", "--picture-fault", "blur=1.5"});
    Limits("MinMtf50=0.2\nMaxMeanDeltaE=5\n");
    Json r = Capture({"--limits", "limits.ini"}, "5");
    const Json chart = r["quality"]["chart"];
    ASSERT_TRUE(chart["found"].get<bool>()) << chart.dump();
    // 0.1874 / sqrt(1.5^2 + 0.5^2) with the chart's own edge, through JPEG.
    const double mtf50 = chart["mtf50"]["centre"];
    EXPECT_NEAR(mtf50, 0.1185, 0.006);
    EXPECT_NEAR(chart["mtf50_lw_ph"]["centre"].get<double>(), 2 * mtf50 * 240, 0.2);
    EXPECT_EQ(chart["colours"].size(), 12u);
    EXPECT_EQ(chart["greys"].size(), 8u);
    EXPECT_LT(chart["mean_delta_e"].get<double>(), 5);
    EXPECT_TRUE(chart["shading"]["corners_percent"].is_array());
    char expected[100];
    std::snprintf(expected, sizeof expected, "centre MTF50 %.3f is below MinMtf50 0.2", mtf50);
    EXPECT_EQ(r["picture_check"]["reason"], expected);
    EXPECT_TRUE(r["quality"]["limits"]["MaxMeanDeltaE"]["ok"]);

    // The same chart as a raw 16-bit colour picture.
    r = Capture({"--type", "colour16"}, "5");
    EXPECT_TRUE(r["quality"]["chart"]["found"].get<bool>()) << r["quality"]["chart"].dump();
}

TEST_F(QualitySnapTest, ChartLimitOnTheCardFailsAsNotTheChart) {
    StartCamera();
    Limits("MinMtf50=0.1\n");
    const Json r = Capture({"--limits", "limits.ini"}, "5");
    EXPECT_FALSE(r["quality"]["chart"]["found"].get<bool>());
    EXPECT_EQ(r["quality"]["chart"].size(), 2u) << "no chart figure on the card";
    const std::string reason = r["picture_check"]["reason"];
    EXPECT_EQ(reason.rfind("centre MTF50 not measured for MinMtf50: not the chart: ", 0), 0u)
        << reason;
    EXPECT_TRUE(r["quality"]["limits"]["MinMtf50"]["value"].is_null());
}

// Stuck pixels are reported at the places camsim put them.
TEST_F(QualitySnapTest, StuckPixelsAreReportedAtTheirPlaces) {
    StartCamera(
        {"--picture-fault", "stuck=3", "--picture-fault", "dead=2", "--picture-fault", "seed=7"});
    const Json r = Capture();
    camsim::PictureFaults faults;
    faults.stuck = 3;
    faults.dead = 2;
    faults.seed = 7;
    std::vector<camsim::PixelPosition> placed;
    camsim::TestCardPixels({160, 120}, 1, &faults, &placed);
    ASSERT_EQ(placed.size(), 5u);
    ASSERT_EQ(r["quality"]["defect_pixels"], 5) << r["quality"].dump();
    std::vector<std::pair<int, int>> found, put;
    for (const Json& p : r["quality"]["defect_positions"])
        found.emplace_back(p[0], p[1]);
    for (const auto& p : placed)
        put.emplace_back(p.x, p.y);
    std::sort(found.begin(), found.end());
    std::sort(put.begin(), put.end());
    EXPECT_EQ(found, put);
}

TEST_F(QualitySnapTest, RefusedLimitsStopBeforeTheCapture) {
    StartCamera();
    // A reference no capture could match: a JPEG cut to a third.
    const std::vector<uint8_t> jpeg = testutil::EncodeJpeg(160, 120, false);
    testutil::WriteFile(work / "cut.jpg",
                        std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 3));
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string iniQuality; // appended to system.ini
        std::string message;
        int status = 66;
    };
    const std::vector<Case> cases = {
        {{},
         "[quality]\nMinSharpness=abc\n",
         "MinSharpness=abc in [quality] of system.ini is not a number: allowed 0 to 10000000"},
        {{}, "[quality]\nMaxDefects=3\n", "unknown key MaxDefects in [quality] of system.ini"},
        {{"--limits", "nosuch.ini"}, "", "cannot read nosuch.ini: No such file or directory"},
        {{"--limits", "system.ini"}, "", "system.ini has no [quality] section"},
        // Inputs that never end or never come: refused at once, named.
        {{"--limits", "/dev/zero"}, "", "/dev/zero is not a regular file (a character device)"},
        {{"--limits", "fifo"}, "", "fifo is not a regular file (a FIFO)"},
        {{},
         "[quality]\nReference=/dev/zero\n",
         "Reference=/dev/zero in [quality] of system.ini cannot be used: '/dev/zero' is not a "
         "regular file (a character device)"},
        {{},
         "[quality]\nReference=fifo\n",
         "Reference=fifo in [quality] of system.ini cannot be used: './fifo' is not a regular "
         "file (a FIFO)"},
        // Limits that would not apply, each of which let every picture pass.
        {{}, "[Quality]\nMinSharpness=1e7\n", "the header [Quality] at line 3 of system.ini"},
        {{}, "[quality];limits\nMinSharpness=1e7\n", "the header [quality];limits at line 3"},
        {{},
         "[quality]\nMaxClipped=1\n[quality]\nMinSharpness=1e7\n",
         "a second [quality] section at line 5 of system.ini"},
        {{},
         "[quality]\nMinSharpness=1e7\nMinSharpness=0\n",
         "MinSharpness is given twice in [quality] of system.ini (lines 4 and 5)"},
        {{"--limits", ""}, "[quality]\nMinSharpness=1e7\n", "option --limits needs a file name",
         64},
        // A damaged reference: the run does not start, the camera is not blamed.
        {{},
         "[quality]\nReference=cut.jpg\nMinPsnr=10\n",
         "Reference=cut.jpg in [quality] of system.ini cannot be used: ./cut.jpg fails the "
         "picture check a capture must pass: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port()));
        std::ofstream(work / "system.ini", std::ios::app) << c.iniQuality;
        std::vector<std::string> args{"--direct", "--resolution", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const snaptest::SnapRun r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "picture.jpg"));
    }
}

// A camera whose focus drifts: the captures that miss the limit fail with
// the limit's reason, grouped, and the report charts the sharpness of every
// capture with the limit drawn.
TEST_F(QualitySnapTest, ProductionRunWithDriftingFocus) {
    StartCamera({"--picture-fault", "focus-drift=3,6"});
    Limits("MinSharpness=400\n");
    const snaptest::SnapRun r = Run({"--direct", "--resolution", "3", "--repeat", "7", "--out",
                                     (root / "run").string(), "--limits", "limits.ini"},
                                    300s);
    EXPECT_EQ(r.status, 1) << r.err;
    std::ifstream in(root / "run" / "captures.jsonl");
    std::string line;
    long failed = 0, passed = 0;
    while (std::getline(in, line)) {
        const Json j = Json::parse(line);
        const double sharpness = j["quality"]["sharpness"];
        if (sharpness < 400) {
            ++failed;
            EXPECT_FALSE(j["passed"]);
            EXPECT_EQ(j["failed_step"], "picture check");
            EXPECT_EQ(j["error"].get<std::string>().rfind("sharpness ", 0), 0u);
        } else {
            ++passed;
            EXPECT_TRUE(j["passed"]) << j["error"];
        }
    }
    // Sharp at the first and the seventh picture, soft in between.
    EXPECT_GE(passed, 2);
    EXPECT_GE(failed, 2);
    const Json summary = Json::parse(testutil::ReadFile(root / "run" / "summary.json"));
    ASSERT_EQ(summary["failures_by_reason"].size(), 1u) << summary.dump(2);
    EXPECT_EQ(summary["failures_by_reason"][0]["count"], failed);
    EXPECT_NE(
        summary["failures_by_reason"][0]["reason"].get<std::string>().find("is below MinSharpness"),
        std::string::npos);

    const std::string html = testutil::ReadFile(root / "run" / "report.html");
    const size_t chart = html.find("<svg id=\"chart-sharpness\"");
    ASSERT_NE(chart, std::string::npos);
    const std::string svg = html.substr(chart, html.find("</svg>", chart) - chart);
    EXPECT_NE(svg.find("data-limit=\"MinSharpness\""), std::string::npos);
    size_t dots = 0, bad = 0;
    for (size_t at = svg.find("<circle"); at != std::string::npos;
         at = svg.find("<circle", at + 1)) {
        ++dots;
        bad += svg.compare(svg.find("class=", at), 11, "class=\"bad\"") == 0 ? 1 : 0;
    }
    EXPECT_EQ(dots, 7u);
    EXPECT_EQ(bad, static_cast<size_t>(failed));
    EXPECT_NE(html.find("<svg id=\"chart-brightness\""), std::string::npos);
}

// --live: one line rewritten per picture; Ctrl+C stops it at once with the
// port closed (the camera serves the next program).
TEST_F(QualitySnapTest, LiveStopsOnCtrlCWithThePortClosed) {
    StartCamera();
    auto live =
        testutil::ChildProcess::Start(SNAP_PATH, {"--direct", "--resolution", "1", "--live"}, work);
    ASSERT_TRUE(live);
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return live->Output().find("picture 3 \u00b7 sharpness ") != std::string::npos; },
        120s))
        << live->Output();
    kill(live->pid(), SIGINT);
    const auto end = live->WaitExit(60s);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->signalled);
    EXPECT_EQ(end->code, 0) << live->Output();
    const std::string out = live->Output();
    EXPECT_NE(out.find("best "), std::string::npos);
    EXPECT_NE(out.find(" pictures/s"), std::string::npos);
    EXPECT_NE(out.find("the port is closed"), std::string::npos) << out;
    // Not a terminal: a line for each picture, no carriage return to
    // rewrite it nor escape to clear it.
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("\npicture 2 \u00b7 sharpness "), std::string::npos) << out;
    EXPECT_NE(out.find("\npicture 3 \u00b7 sharpness "), std::string::npos) << out;
    // Nothing holds the port: the next capture takes its picture.
    const snaptest::SnapRun next = Run({"--direct", "--resolution", "1"});
    EXPECT_EQ(next.status, 0) << next.err;
}

// --live on the test chart through a lens tilted towards the top-left: the
// line's figure is MTF50 at the centre with its unit, its best and the
// percentage of it, and the worst corner is the tilted one; the summary
// names the best with its unit.
TEST_F(QualitySnapTest, LiveOnTheChartShowsTheCentreTheWorstCornerAndThePercentOfBest) {
    StartCamera({"--chart", "--picture-fault", "tilt=3"});
    auto live =
        testutil::ChildProcess::Start(SNAP_PATH, {"--direct", "--resolution", "5", "--live"}, work);
    ASSERT_TRUE(live);
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return live->Output().find("\npicture 2 \u00b7 ") != std::string::npos; }, 120s))
        << live->Output();
    kill(live->pid(), SIGINT);
    const auto end = live->WaitExit(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0) << live->Output();
    const std::string out = live->Output();
    const size_t at = out.find("\npicture 2 \u00b7 MTF50 centre 0.");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(" cycles/pixel \u00b7 best 0."), std::string::npos) << line;
    EXPECT_NE(line.find(" % of best \u00b7 worst corner top left 0."), std::string::npos) << line;
    EXPECT_NE(out.find("; best MTF50 centre 0."), std::string::npos) << out;
}

// --live shows figures for a person: once standard output cannot take them
// (a full disk, a reader gone as with `| head -c1`) it stops at once, says
// why on stderr as every command does, lets the port go, and exits 74.
TEST_F(QualitySnapTest, LiveStopsWhenItsOutputFails) {
    StartCamera();
    const struct {
        const char* name;
        bool brokenPipe;
        const char* cause;
    } cases[] = {{"FullDisk", false, "No space left on device"}, {"ReaderGone", true, "Broken pipe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::RunOptions options;
        options.workDir = work;
        options.errFile = root / "err.txt";
        if (c.brokenPipe)
            options.stdoutBrokenPipe = true;
        else
            options.outFile = "/dev/full";
        options.deadline = 60s;
        const testutil::ProgramResult p = testutil::RunProgram(
            SNAP_PATH, {"--direct", "--resolution", "1", "--live"}, options);
        ASSERT_TRUE(p.started);
        ASSERT_FALSE(p.timedOut) << "--live went on capturing with nobody to read it";
        EXPECT_EQ(p.signal, 0);
        EXPECT_EQ(p.exitCode, 74);
        EXPECT_EQ(testutil::ReadFile(options.errFile),
                  std::string("tarvik-snap: cannot write to standard output: ") + c.cause +
                      "; the live view stops\n");
    }
    // The port was let go: the next capture takes its picture.
    const snaptest::SnapRun next = Run({"--direct", "--resolution", "1"});
    EXPECT_EQ(next.status, 0) << next.err;
}

} // namespace
