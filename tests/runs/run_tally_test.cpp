// What a production run keeps of its captures for the summary and the
// report: exact figures where the README says they are exact, and a size
// that does not grow with the number of captures.
#include "run_records.h"
#include "run_report.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The spread as the summary defined it when it kept every time: sorted,
// median the middle (or the mean of the middle two), p95 by nearest rank.
Spread Exact(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Spread s;
    s.count = v.size();
    const size_t n = v.size();
    s.min = v.front();
    s.max = v.back();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.p95 =
        v[std::max<size_t>(static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))), 1) - 1];
    return s;
}

// Times in milliseconds, as capture reports give them.
std::vector<double> Millis(std::mt19937& random, size_t n, int maxMs) {
    std::uniform_int_distribution<int> ms(0, maxMs);
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(ms(random) / 1000.0);
    return v;
}

TEST(DurationSpreadTest, ExactToTheMillisecondBelowTheLimitAndWithinHalfABucketAbove) {
    std::mt19937 random(7);
    struct Case {
        const char* name;
        std::vector<double> times;
        double tolerance; // seconds
    };
    const std::vector<Case> cases = {
        {"one", {0.734}, 0},
        {"two", {0.5, 0.25}, 0},
        {"twenty equal", std::vector<double>(20, 1.839), 0},
        {"odd count", Millis(random, 1001, 3000), 0},
        {"even count, up to the limit", Millis(random, 20000, 65535), 0},
        // Up to 200 s: counts 4 ms wide, a percentile within 2 ms.
        {"beyond the limit", Millis(random, 20000, 200000), 0.002},
        {"one long among short ones",
         [] {
             std::vector<double> v(999, 0.05);
             v.push_back(3600);
             return v;
         }(),
         0},
    };
    for (const Case& c : cases) {
        DurationSpread spread;
        for (double t : c.times)
            spread.Add(t);
        const Spread got = spread.Get(), want = Exact(c.times);
        EXPECT_EQ(got.count, want.count) << c.name;
        EXPECT_DOUBLE_EQ(got.min, want.min) << c.name;
        EXPECT_DOUBLE_EQ(got.max, want.max) << c.name;
        EXPECT_NEAR(got.median, want.median, c.tolerance + 1e-9) << c.name;
        EXPECT_NEAR(got.p95, want.p95, c.tolerance + 1e-9) << c.name;
    }
}

CaptureRow Row(long number, bool passed, const std::string& error) {
    CaptureRow r;
    r.number = number;
    r.kind = "80 x 60 JPEG";
    r.resolution = "80 x 60";
    r.passed = passed;
    r.seconds = 0.05 + static_cast<double>(number % 97) / 1000;
    r.bytes = 1800;
    r.bytesPerSecond = 1800 / r.seconds;
    r.lineLimit = 11520;
    if (!passed) {
        r.step = "data";
        r.error = error;
        r.trafficLog = "traffic/" + std::to_string(number) + ".txt";
    }
    if (number % 3 == 0) {
        r.pictureFile = std::to_string(number) + ".jpg";
        r.checkOk = 1;
    }
    return r;
}

// A reason that no other capture shares, even with its figures left out.
std::string Garbled(long n) {
    std::string s = "garbled answer ";
    for (; n > 0; n /= 26)
        s += static_cast<char>('a' + n % 26);
    return s;
}

TEST(RunTallyTest, SummaryAndReportOfAManyCaptureRunStayBounded) {
    // Every other capture fails, each with a reason of its own (a camera
    // that garbles every answer differently): the case that grew the most.
    const long n = 300000;
    RunTally tally;
    ReportSample sample;
    long failed = 0, lastFailed = 0;
    for (long i = 1; i <= n; ++i) {
        const bool passed = i % 2 == 1;
        const CaptureRow row = Row(i, passed, Garbled(i));
        tally.Add(row);
        sample.Add(row);
        if (!passed) {
            ++failed;
            lastFailed = i;
        }
    }
    RunInfo info;
    info.stoppedBy = "plan";
    info.exitStatus = 1;
    const Json s = tally.Summary(info);
    EXPECT_EQ(s["captures"], n);
    EXPECT_EQ(s["failed"], failed);
    const Json& groups = s["failures_by_reason"];
    ASSERT_EQ(groups.size(), RunTally::kMaxGroups);
    long counted = 0;
    for (const Json& g : groups) {
        counted += g["count"].get<long>();
        EXPECT_LE(g["captures"].size(), RunTally::kListedCaptures);
    }
    EXPECT_EQ(counted, failed); // no failure lost from the groups
    EXPECT_EQ(groups[0]["reason"], "other reasons (see captures.jsonl)");
    EXPECT_EQ(groups[0]["count"], failed - static_cast<long>(RunTally::kMaxGroups - 1));
    EXPECT_LT(s.dump(2).size(), 200u * 1024);

    // The charts: at most kChartPoints points, together every capture.
    for (const ReportSample::Trace* t : {&sample.Times(), &sample.Rates()}) {
        ASSERT_LE(t->Points().size(), ReportSample::kChartPoints);
        long covered = 0;
        for (const ReportSample::Point& p : t->Points())
            covered += p.count;
        EXPECT_EQ(covered, t == &sample.Times() ? n : n - failed);
    }
    // The failures listed: the first and the last ones.
    const std::vector<const CaptureRow*> rows = sample.FailureRows();
    ASSERT_EQ(rows.size(), 2 * ReportSample::kFailureRows);
    EXPECT_EQ(rows.front()->number, 2);
    EXPECT_EQ(rows.back()->number, lastFailed);
    EXPECT_EQ(sample.Failures(), failed);
    EXPECT_EQ(sample.Tiles().size(), kReportMaxTiles);

    testutil::TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteRunReport(dir.path().string(), s, sample, &error)) << error;
    const auto size = fs::file_size(dir.path() / "report.html");
    EXPECT_LT(size, 2u << 20);
}

} // namespace
