// What a production run keeps of its captures for the summary and the
// report: exact figures where docs/production-runs.md says they are exact,
// and a size that does not grow with the number of captures.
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
        CaptureRow row = Row(i, passed, Garbled(i));
        if (i % 3 == 0)
            row.kind = "640 x 480 8-bit grey";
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

    // The charts: a line per kind, each of at most kChartPoints points,
    // together every capture.
    ASSERT_EQ(sample.ByKind().size(), 2u);
    long timed = 0, rated = 0;
    for (const ReportSample::KindTraces& k : sample.ByKind())
        for (const auto& [t, covered] :
             {std::pair{&k.times, &timed}, std::pair{&k.rates, &rated}}) {
            ASSERT_LE(t->Points().size(), ReportSample::kChartPoints);
            for (const ReportSample::Point& p : t->Points())
                *covered += p.count;
        }
    EXPECT_EQ(timed, n);
    EXPECT_EQ(rated, n - failed);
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

// The time and throughput charts draw one line per picture kind: a run that
// takes kinds in turn gets a line for each, in the order first taken, each
// holding only its own captures, and the report draws each as a group of
// its own. Kinds past the chart's limit share one last line.
TEST(RunTallyTest, ChartsDrawOneLinePerPictureKind) {
    ReportSample sample;
    const char* const kinds[] = {"80 x 60 JPEG", "640 x 480 JPEG", "160 x 120 8-bit grey"};
    for (long i = 1; i <= 30; ++i) {
        CaptureRow row = Row(i, true, "");
        row.kind = kinds[i % 3];
        sample.Add(row);
    }
    ASSERT_EQ(sample.ByKind().size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const ReportSample::KindTraces& t = sample.ByKind()[k];
        EXPECT_EQ(t.kind, kinds[(k + 1) % 3]); // capture 1 is of kinds[1]
        ASSERT_EQ(t.times.Points().size(), 10u) << t.kind;
        for (const ReportSample::Point& p : t.times.Points())
            EXPECT_EQ(p.first % 3, static_cast<long>((k + 1) % 3)) << t.kind;
    }
    RunTally tally;
    RunInfo info;
    info.stoppedBy = "plan";
    info.exitStatus = 0;
    testutil::TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteRunReport(dir.path().string(), tally.Summary(info), sample, &error)) << error;
    const std::string html = testutil::ReadFile(dir.path() / "report.html");
    for (const char* kind : kinds) {
        const std::string group = std::string("<g class=\"kind\" data-kind=\"") + kind + "\">";
        size_t groups = 0;
        for (size_t at = html.find(group); at != std::string::npos; at = html.find(group, at + 1))
            ++groups;
        EXPECT_EQ(groups, 2u) << kind; // in the time chart and in the throughput chart
    }

    ReportSample many;
    for (long i = 1; i <= static_cast<long>(ReportSample::kChartKinds) + 5; ++i) {
        CaptureRow row = Row(i, true, "");
        row.kind = "kind " + std::to_string(i);
        many.Add(row);
    }
    ASSERT_EQ(many.ByKind().size(), ReportSample::kChartKinds);
    EXPECT_EQ(many.ByKind().back().kind, ReportSample::kOtherKinds);
    EXPECT_EQ(many.ByKind().back().times.Points().size(), 6u);
}

// The pass rule: a capture passes only with a picture of at least a byte,
// whatever the run reported; the record then says why it did not.
TEST(PassRuleTest, NoPictureNoPass) {
    const Json taken = Json::parse(R"({"run":"direct","result":0,"failed_step":null,
        "error":null,"bytes":1839,"file":"picture.jpg",
        "resolution":{"code":1,"label":"80 x 60"},"type":{"code":7,"label":"JPEG"},
        "picture":{"path":"/w/picture.jpg","size":1839,"sha256":"ab"}})");
    const struct {
        const char* name;
        Json picture;
        bool passed;
    } cases[] = {
        {"whole", taken["picture"], true},
        {"none", nullptr, false},
        {"empty", Json::parse(R"({"path":"/w/picture.jpg","size":0,"sha256":"e3"})"), false},
        {"no size", Json::parse(R"({"path":"/w/picture.jpg"})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json report = taken;
        report["picture"] = c.picture;
        const CaptureRow row = MakeRow(1, report);
        EXPECT_EQ(row.passed, c.passed);
        const Json record = MakeRecord("line-1", row, report);
        EXPECT_EQ(record["passed"], c.passed);
        if (!c.passed) {
            EXPECT_EQ(record["failed_step"], "picture file");
            EXPECT_TRUE(record["error"].is_string());
        }
    }
}

// The summary for a person counts in words that fit the count, and a run
// that ended before its first capture says so instead of giving figures.
TEST(SummaryTextTest, SaysWhenThereWasNoCaptureAndCountsOne) {
    RunInfo info;
    info.run = "direct";
    info.stoppedBy = "SIGINT";
    const std::string none = SummaryText(MakeSummary(info, {}));
    EXPECT_NE(none.find("no capture was taken"), std::string::npos) << none;
    EXPECT_EQ(none.find("min "), std::string::npos) << none;
    EXPECT_EQ(none.find("captures 0"), std::string::npos) << none;

    CaptureRow row = Row(1, true, "");
    row.resolution = "80 x 60";
    const std::string one = SummaryText(MakeSummary(info, {row}));
    EXPECT_NE(one.find("80 x 60: 1 capture,"), std::string::npos) << one;
    EXPECT_EQ(one.find("1 captures"), std::string::npos) << one;
}

TEST(ValidUtf8Test, EachByteThatIsNoCharacterBecomesOneReplacement) {
    const std::string r = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"line 2", "line 2"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
        {"line-\xe9", "line-" + r},                  // Latin-1
        {"\xc0\xaf", r + r},                         // overlong
        {"\xed\xa0\x80", r + r + r},                 // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},         // past U+10FFFF
        {"\xe2\x82", r + r},                         // cut short
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ValidUtf8(in), out);
}

} // namespace
