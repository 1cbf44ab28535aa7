// tarvik-snap's production runs as a user runs them: the real binary against
// camsim, checked by what the run's folder holds afterwards (pictures,
// records, summary, report), by its exit status, and, for the report, by a
// real headless browser.
#include "picture.h"
#include "snap_fixture.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;
using Json = nlohmann::json;

namespace {

std::string Sha256(const std::string& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// One CSV row split into fields (quoted fields with doubled quotes).
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The records of a run's folder: JSON lines, and the CSV rows by column.
struct Records {
    std::vector<Json> json;
    std::vector<std::map<std::string, std::string>> csv;
};

Records ReadRecords(const fs::path& dir) {
    Records r;
    for (const std::string& line : Lines(ReadFile(dir / "captures.jsonl")))
        r.json.push_back(Json::parse(line));
    std::vector<std::string> csv = Lines(ReadFile(dir / "captures.csv"));
    if (csv.empty())
        return r;
    const std::vector<std::string> header = CsvFields(csv[0]);
    for (size_t i = 1; i < csv.size(); ++i) {
        std::vector<std::string> fields = CsvFields(csv[i]);
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < header.size() && k < fields.size(); ++k)
            row[header[k]] = fields[k];
        EXPECT_EQ(fields.size(), header.size()) << csv[i];
        r.csv.push_back(row);
    }
    return r;
}

Json ReadJson(const fs::path& file) {
    const std::string text = ReadFile(file);
    return text.empty() ? Json() : Json::parse(text);
}

// Pictures kept in a run's folder.
std::vector<std::string> PicturesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".jpg" || ext == ".raw")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// tarvik-snap started in the background, for the signal tests.
class Background {
public:
    Background(const fs::path& workDir, const std::vector<std::string>& args,
               const fs::path& outFile, const fs::path& errFile) {
        std::vector<std::string> store{SNAP_PATH};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string dir = workDir.string(), out = outFile.string(), err = errFile.string();
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            dup2(o, 1);
            dup2(e, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    void Signal(int sig) { kill(pid_, sig); }
    // Waits for the end; the exit status, or -1 when it did not end in time
    // (or did not exit normally).
    int Wait(std::chrono::milliseconds deadline) {
        int status = 0;
        ended_ =
            testutil::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
        return ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

class RunTest : public snaptest::SnapFixture {
protected:
    fs::path out() const { return root / "run"; }

    // Every record agrees with its picture and its CSV row; returns the
    // pictures' names as the records give them.
    void CheckRecordsAgree(const Records& r) {
        ASSERT_EQ(r.json.size(), r.csv.size());
        for (size_t i = 0; i < r.json.size(); ++i) {
            const Json& j = r.json[i];
            const auto& c = r.csv[i];
            EXPECT_EQ(j["capture"], static_cast<long>(i + 1));
            EXPECT_EQ(c.at("capture"), std::to_string(i + 1));
            EXPECT_EQ(c.at("passed"), j["passed"].get<bool>() ? "true" : "false");
            if (!j["picture_file"].is_string()) {
                EXPECT_EQ(c.at("picture_file"), "");
                continue;
            }
            const std::string name = j["picture_file"];
            const std::string bytes = ReadFile(out() / name);
            EXPECT_EQ(static_cast<long>(bytes.size()), j["bytes"].get<long>()) << name;
            EXPECT_EQ(j["picture"]["size"], j["bytes"]);
            EXPECT_EQ(j["picture"]["sha256"], Sha256(bytes)) << name;
            EXPECT_EQ(j["picture"]["path"], (out() / name).string());
            EXPECT_EQ(c.at("picture_file"), name);
            EXPECT_EQ(c.at("bytes"), std::to_string(bytes.size()));
            EXPECT_EQ(c.at("sha256"), Sha256(bytes));
        }
    }
};

// ---- runs that go to their end ---------------------------------------------

struct RepeatCase {
    const char* name;
    std::vector<std::string> args;
    const char* pictureName; // of capture 1
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class RunRepeat : public RunTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RunRepeat, TwentyCapturesPassWithAPictureAndARecordEach) {
    const RepeatCase& c = GetParam();
    StartCamera();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--repeat", "20", "--out", out().string(), "--station", "line 3"});
    SnapRun r = Run(args, 180s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> pictures = PicturesIn(out());
    ASSERT_EQ(pictures.size(), 20u);
    EXPECT_EQ(pictures[0], c.pictureName);
    Records records = ReadRecords(out());
    ASSERT_EQ(records.json.size(), 20u);
    CheckRecordsAgree(records);
    std::set<std::string> named;
    for (const Json& j : records.json) {
        EXPECT_EQ(j["station"], "line 3");
        EXPECT_EQ(j["passed"], true);
        named.insert(j["picture_file"].get<std::string>());
    }
    EXPECT_EQ(named, std::set<std::string>(pictures.begin(), pictures.end()));
    // The picture the session wrote in the working directory went into the
    // run's folder.
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));

    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["captures"], 20);
    EXPECT_EQ(summary["passed"], 20);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["pass_rate"], 100.0);
    EXPECT_EQ(summary["stopped_by"], "plan");
    EXPECT_EQ(summary["exit"], 0);
    EXPECT_TRUE(summary["failures_by_reason"].empty());
    // The summary's figures, worked out again from the records: the spread
    // of the times (nearest-rank 95th percentile: the 19th of 20) and the
    // bytes over the seconds.
    std::vector<double> times;
    double bytes = 0, seconds = 0;
    for (const Json& j : records.json) {
        times.push_back(j["seconds"].get<double>());
        bytes += j["bytes"].get<double>();
        seconds += j["seconds"].get<double>();
    }
    std::sort(times.begin(), times.end());
    const Json& sec = summary["seconds_per_capture"];
    EXPECT_DOUBLE_EQ(sec["min"].get<double>(), times[0]);
    // The middle two times' mean is rounded to milliseconds again: half a
    // millisecond off at most, and a hair more in binary fractions.
    EXPECT_NEAR(sec["median"].get<double>(), (times[9] + times[10]) / 2, 0.0005 + 1e-9);
    EXPECT_DOUBLE_EQ(sec["p95"].get<double>(), times[18]);
    EXPECT_DOUBLE_EQ(sec["max"].get<double>(), times[19]);
    const Json& run = summary["throughput"]["run"];
    EXPECT_EQ(run["bytes"].get<double>(), bytes);
    EXPECT_NEAR(run["bytes_per_second"].get<double>(), bytes / seconds, 0.05 + 1e-9); // to 0.1
    EXPECT_TRUE(fs::exists(out() / "report.html"));
    EXPECT_NE(r.out.find("captures 20  passed 20  failed 0  pass rate 100.00 %"), std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(BothRuns, RunRepeat,
                         ::testing::Values(RepeatCase{"direct",
                                                      {"--direct", "--resolution", "80x60",
                                                       "--type", "jpeg"},
                                                      "0001-80x60-jpeg.jpg"},
                                           RepeatCase{"board", {"--board"}, "0001-board.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, MatrixTakesEveryPairOnce) {
    StartCamera();
    SnapRun r = Run({"--direct", "--matrix", "--out", out().string()}, 300s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Records records = ReadRecords(out());
    CheckRecordsAgree(records);
    std::multiset<std::pair<int, int>> pairs;
    for (const Json& j : records.json)
        pairs.insert({j["resolution"]["code"].get<int>(), j["type"]["code"].get<int>()});
    std::multiset<std::pair<int, int>> every;
    for (int res : {1, 3, 5, 7})
        for (int type : {1, 2, 3, 5, 6, 7})
            every.insert({res, type});
    EXPECT_EQ(pairs, every);
    EXPECT_EQ(PicturesIn(out()).size(), 24u);
    EXPECT_TRUE(fs::exists(out() / "0024-640x480-jpeg.jpg"));
    EXPECT_TRUE(fs::exists(out() / "0019-640x480-grey2.raw"));
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["captures"], 24);
    EXPECT_EQ(summary["throughput"]["by_resolution"].size(), 4u);
}

TEST_F(RunTest, RawPicturesGetAPngBesideThemAndAThumbnailInTheReport) {
    StartCamera();
    SnapRun r = Run(
        {"--direct", "--matrix=80x60:grey8,80x60:colour16", "--raw-png", "--out", out().string()},
        120s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Records records = ReadRecords(out());
    ASSERT_EQ(records.json.size(), 2u);
    for (const Json& j : records.json) {
        const std::string raw = j["picture_file"];
        const fs::path png = out() / (fs::path(raw).stem().string() + ".png");
        EXPECT_EQ(j["picture"]["png"], png.string());
        picture::RgbImage decoded, written;
        std::string error;
        ASSERT_TRUE(picture::DecodeRawFile((out() / raw).string(), j["resolution"]["code"],
                                           j["type"]["code"], nullptr, &decoded, &error))
            << error;
        ASSERT_TRUE(picture::ReadPng(png.string(), &written, &error)) << error;
        EXPECT_EQ(written.width, 80);
        EXPECT_EQ(written.height, 60);
        EXPECT_TRUE(written.pixels == decoded.pixels) << raw;
    }
    // Both raw pictures are shown in the report, not a placeholder tile.
    const std::string html = ReadFile(out() / "report.html");
    size_t thumbnails = 0;
    for (size_t at = html.find("data:image/png;base64,"); at != std::string::npos;
         at = html.find("data:image/png;base64,", at + 1))
        ++thumbnails;
    EXPECT_EQ(thumbnails, 2u);
    // A run where every capture passed says so first.
    EXPECT_NE(html.find("<div id=\"verdict\" class=\"banner passed\">PASSED: all 2 captures "
                        "passed</div>"),
              std::string::npos);
    EXPECT_LT(html.find("id=\"verdict\""), html.find("id=\"summary\""));
}

TEST_F(RunTest, EveryFifthFailingGivesItsPassRateAndOneReason) {
    StartCamera({"--fault", "fail-every=5"});
    SnapRun r = Run({"--direct", "--resolution", "80x60", "--type", "grey2", "--repeat", "20",
                     "--out", out().string()},
                    120s);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["captures"], 20);
    EXPECT_EQ(summary["passed"], 16);
    EXPECT_EQ(summary["failed"], 4);
    EXPECT_EQ(summary["pass_rate"], 80.0);
    EXPECT_EQ(summary["exit"], 1);
    ASSERT_EQ(summary["failures_by_reason"].size(), 1u) << summary.dump(2);
    const Json& group = summary["failures_by_reason"][0];
    EXPECT_EQ(group["step"], "command");
    EXPECT_EQ(group["reason"], "the camera refused GET_PICTURE (it answered id 0x0f, not ACK)");
    EXPECT_EQ(group["count"], 4);
    EXPECT_EQ(group["captures"], Json::array({5, 10, 15, 20}));
    // The report's banner: failed, and how many.
    const std::string html = ReadFile(out() / "report.html");
    EXPECT_NE(html.find("<div id=\"verdict\" class=\"banner failed\">FAILED: 4 of 20 captures "
                        "failed</div>"),
              std::string::npos);
    EXPECT_NE(html.find("id=\"line-ratio-means\""), std::string::npos);

    Records records = ReadRecords(out());
    ASSERT_EQ(records.json.size(), 20u);
    CheckRecordsAgree(records);
    EXPECT_EQ(PicturesIn(out()).size(), 16u);
    for (const Json& j : records.json) {
        const bool failed = j["capture"].get<int>() % 5 == 0;
        EXPECT_EQ(j["passed"], !failed);
        if (!failed) {
            EXPECT_TRUE(j["traffic_log"].is_null());
            continue;
        }
        // Each failure's traffic log is kept and shows the refusal.
        ASSERT_TRUE(j["traffic_log"].is_string());
        const std::string log = ReadFile(out() / j["traffic_log"].get<std::string>());
        EXPECT_NE(log.find("rx aa 0f 04"), std::string::npos) << log;
    }
    EXPECT_NE(r.out.find("4 x command: the camera refused GET_PICTURE (it answered id 0x0f, not "
                         "ACK) (captures 5, 10, 15, 20)"),
              std::string::npos)
        << r.out;
}

TEST_F(RunTest, UntilFailStopsAtTheFirstFailure) {
    StartCamera({"--fault", "fail-every=3"});
    SnapRun r = Run(
        {"--direct", "--resolution", "1", "--type", "1", "--until-fail", "--out", out().string()},
        60s);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["captures"], 3);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["stopped_by"], "until-fail");
}

TEST_F(RunTest, DurationStopsStartingCaptures) {
    StartCamera();
    SnapRun r = Run({"--direct", "--resolution", "1", "--type", "1", "--duration", "1s", "--pause",
                     "0.2s", "--out", out().string()},
                    60s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_GE(summary["captures"].get<int>(), 1);
    EXPECT_EQ(summary["stopped_by"], "duration");
    EXPECT_EQ(summary["plan"]["duration_seconds"], 1.0);
    // No capture started after the time was up: the last one began within it.
    EXPECT_EQ(ReadRecords(out()).json.size(), summary["captures"].get<size_t>());
}

TEST_F(RunTest, APortThatDoesNotOpenFailsEachCaptureAndTheRunGoesOn) {
    // Longer than a Port value may be: refused before any device is opened.
    ASSERT_TRUE(WriteSystemIni(work.string(), "nosuchport"));
    SnapRun r = Run({"--direct", "--repeat", "3", "--pause", "0", "--out", out().string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    Records records = ReadRecords(out());
    ASSERT_EQ(records.json.size(), 3u);
    CheckRecordsAgree(records);
    for (const Json& j : records.json) {
        EXPECT_EQ(j["failed_step"], "open");
        EXPECT_TRUE(j["result"].is_null());
        EXPECT_EQ(records.csv[0].at("result"), "");
    }
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["failed"], 3);
    EXPECT_TRUE(summary["pass_rate"] == 0.0);
    ASSERT_EQ(summary["failures_by_reason"].size(), 1u);
    EXPECT_EQ(summary["failures_by_reason"][0]["step"], "open");
    EXPECT_TRUE(summary["seconds_per_capture"]["median"].is_null());
}

// ---- bad options -----------------------------------------------------------

TEST_F(RunTest, BadRunOptionsExit64AndTouchNothing) {
    StartCamera();
    fs::create_directories(root / "used");
    testutil::WriteFile(root / "used" / "captures.jsonl", "{}\n");
    const std::string o = out().string();
    const std::vector<std::vector<std::string>> cases = {
        {"--repeat", "0", "--out", o},
        {"--repeat", "x", "--out", o},
        {"--repeat", "5"},
        {"--duration", "soon", "--out", o},
        {"--pause", "-1", "--out", o, "--repeat", "2"},
        {"--board", "--matrix", "--out", o},
        {"--direct", "--matrix=80x60:jpeg,1024x768:jpeg", "--out", o},
        {"--direct", "--matrix", "--type", "jpeg", "--out", o},
        {"--repeat", "2", "--out", o, "--json"},
        {"--repeat", "2", "--out", o, "--no-such-option"},
        {"--repeat", "2", "--out"}, // CLI11's own error: no value
        {"--repeat", "2", "--out", (root / "used").string()},
        // An empty variable in a script is no "every pair".
        {"--direct", "--matrix=", "--out", o},
        {"--direct", "--matrix", "", "--out", o},
        // Rounds times pairs beyond what can be counted would lose the limit.
        {"--direct", "--matrix", "--repeat", "384307168202282326", "--out", o},
        {"--direct", "--matrix=80x60:jpeg,80x60:grey8", "--repeat", "9223372036854775807", "--out",
         o},
        // A station's name is one line of text.
        {"--repeat", "2", "--out", o, "--station", "line\n3"},
        {"--repeat", "2", "--out", o, "--station", "line\x1b[2J3"},
    };
    for (const auto& args : cases) {
        SnapRun r = Run(args);
        std::string call;
        for (const auto& a : args)
            call += a + " ";
        EXPECT_EQ(r.status, 64) << call << r.err;
        EXPECT_NE(r.err, "") << call;
        EXPECT_FALSE(fs::exists(out() / "captures.jsonl")) << call;
    }
    EXPECT_EQ(ReadFile(root / "used" / "captures.jsonl"), "{}\n");
    // One code for bad usage, a single capture's too; --help tells both
    // sets of codes apart and gives 64 in each.
    EXPECT_EQ(Run({"--no-such-option"}).status, 64);
    SnapRun help = Run({"--help"});
    EXPECT_NE(help.out.find("Exit status of a single capture:"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status of a production run"), std::string::npos);
    EXPECT_NE(help.out.find("  130  stopped by SIGINT"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("   64  bad options, or an --out folder"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.out.find("    2  bad options"), std::string::npos) << help.out;
}

// ---- what a run writes besides its captures ----------------------------------

// A port name refused before any device is opened: each capture fails at
// once, which is all these tests need of a capture.
class RunWithoutCamera : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        ASSERT_TRUE(WriteSystemIni(work.string(), "nosuchport"));
    }
};

TEST_F(RunWithoutCamera, StationNamesThatLookLikeFormulasStayTextInTheCsv) {
    // What spreadsheets run as a formula, and names they leave alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"line 3", "line 3"},
        {"a=b", "a=b"},
    };
    int n = 0;
    for (const auto& [station, inCsv] : cases) {
        const fs::path dir = root / ("run" + std::to_string(++n));
        SnapRun r = Run({"--direct", "--out", dir.string(), "--station=" + station});
        EXPECT_EQ(r.status, 1) << station << r.err;
        const Records records = ReadRecords(dir);
        ASSERT_EQ(records.csv.size(), 1u) << station;
        EXPECT_EQ(records.csv[0].at("station"), inCsv);
        // The records for programs keep the name as given.
        EXPECT_EQ(records.json[0]["station"], station);
        EXPECT_EQ(ReadJson(dir / "summary.json")["station"], station);
    }
}

// A station name that is not UTF-8 (a Latin-1 terminal's "line-\xe9"): one
// text in every file, each byte that is no character made U+FFFD, so the
// CSV, the JSON records and the summary agree.
TEST_F(RunWithoutCamera, StationThatIsNotUtf8ReadsTheSameInEveryFile) {
    const fs::path dir = root / "run";
    SnapRun r = Run({"--direct", "--out", dir.string(), "--station", "line-\xe9 2"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string shown = "line-\xef\xbf\xbd 2";
    const Records records = ReadRecords(dir);
    ASSERT_EQ(records.csv.size(), 1u);
    EXPECT_EQ(records.csv[0].at("station"), shown);
    EXPECT_EQ(records.json[0]["station"], shown);
    EXPECT_EQ(ReadJson(dir / "summary.json")["station"], shown);
}

// A folder whose records were deleted still holds the old run's summary,
// report and logs: refused at the start like one with records, and left
// as it was.
TEST_F(RunWithoutCamera, FolderOfAnOldRunWithoutItsRecordsIsRefusedAtTheStart) {
    const fs::path dir = root / "run";
    SnapRun r = Run({"--direct", "--out", dir.string()});
    ASSERT_EQ(r.status, 1) << r.err;
    fs::remove(dir / "captures.jsonl");
    fs::remove(dir / "captures.csv");
    const std::string summary = ReadFile(dir / "summary.json");
    const std::string report = ReadFile(dir / "report.html");
    r = Run({"--direct", "--out", dir.string()});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(r.err, "tarvik-snap: '" + dir.string() +
                         "' already holds a run's files (summary.json); give a new folder\n");
    EXPECT_EQ(ReadFile(dir / "summary.json"), summary);
    EXPECT_EQ(ReadFile(dir / "report.html"), report);
    EXPECT_FALSE(fs::exists(dir / "captures.jsonl"));
}

TEST_F(RunWithoutCamera, FailingStandardOutputIsSaidAndEndsIn74InTheSummaryToo) {
    struct Case {
        const char* name;
        bool brokenPipe; // else a full disk: /dev/full
    };
    for (const Case c : {Case{"/dev/full", false}, Case{"| head -c1", true}}) {
        const fs::path dir = root / (c.brokenPipe ? "pipe" : "full");
        testutil::RunOptions options;
        options.workDir = work;
        options.outFile = c.brokenPipe ? fs::path() : fs::path("/dev/full");
        options.stdoutBrokenPipe = c.brokenPipe;
        options.errFile = root / "err.txt";
        options.deadline = 60s;
        const testutil::ProgramResult p = testutil::RunProgram(
            SNAP_PATH, {"--direct", "--repeat", "3", "--out", dir.string()}, options);
        ASSERT_TRUE(p.started && !p.timedOut) << c.name;
        EXPECT_EQ(p.exitCode, 74) << c.name;
        const std::string err = ReadFile(options.errFile);
        EXPECT_NE(err.find("cannot write to standard output"), std::string::npos)
            << c.name << ": " << err;
        // The run went on: its records are whole, and its summary holds the
        // exit status the run really ended with.
        EXPECT_EQ(ReadRecords(dir).json.size(), 3u) << c.name;
        const Json summary = ReadJson(dir / "summary.json");
        EXPECT_EQ(summary["exit"], 74) << c.name;
        EXPECT_EQ(summary["captures"], 3) << c.name;
    }
}

// A disk that fills up during the run: a small tmpfs of the run's own, in a
// mount namespace (root in CI; elsewhere a user namespace maps us to root).
// The folder is copied out before the namespace goes.
TEST_F(RunTest, AFullDiskStillGetsTheFinalSummaryAndReport) {
    StartCamera();
    const fs::path mnt = root / "small-disk", copy = root / "copied";
    fs::create_directories(mnt);
    // The space the run sets aside for its end, and room for about 15
    // captures (a picture takes a 4 KiB page, its records about 2 KiB).
    const std::string size = std::to_string((8u << 20) + (96u << 10));
    const std::string script =
        "mount -t tmpfs -o size=" + size +
        " tmpfs \"$1\" || exit 200\n"
        "cd \"$2\" && \"$3\" --direct --resolution 80x60 --type jpeg --repeat 100000 "
        "--out \"$1/run\"\n"
        "rc=$?\ncp -a \"$1/run\" \"$4\" || exit 201\nexit $rc\n";
    std::vector<std::string> args = {"--mount"};
    if (geteuid() != 0)
        args.insert(args.begin(), "--map-root-user");
    args.insert(args.end(),
                {"sh", "-c", script, "sh", mnt.string(), work.string(), SNAP_PATH, copy.string()});
    testutil::RunOptions options;
    options.workDir = work;
    options.outFile = root / "out.txt";
    options.errFile = root / "err.txt";
    options.deadline = 300s;
    const testutil::ProgramResult p = testutil::RunProgram("/usr/bin/unshare", args, options);
    ASSERT_TRUE(p.started && !p.timedOut);
    const std::string err = ReadFile(options.errFile);
    if (p.exitCode == 200 || (p.exitCode == 1 && err.find("unshare") != std::string::npos))
        GTEST_SKIP() << "no mount namespace here: " << err;
    ASSERT_NE(p.exitCode, 201) << err;
    EXPECT_EQ(p.exitCode, 74) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;

    // Every whole line of captures.jsonl is a capture the summary counts; a
    // last line cut short is the one that did not fit.
    const std::string jsonl = ReadFile(copy / "captures.jsonl");
    const size_t whole = static_cast<size_t>(std::count(jsonl.begin(), jsonl.end(), '\n'));
    ASSERT_GE(whole, 2u) << err;
    const Json summary = ReadJson(copy / "summary.json");
    EXPECT_EQ(summary["stopped_by"], "records");
    EXPECT_EQ(summary["exit"], 74);
    EXPECT_EQ(summary["captures"].get<size_t>(), whole);
    EXPECT_TRUE(summary["ended"].is_string());
    const std::string html = ReadFile(copy / "report.html");
    EXPECT_NE(html.find("stopped by records"), std::string::npos);
    EXPECT_NE(html.find("</html>"), std::string::npos);
    EXPECT_FALSE(fs::exists(copy / ".space-reserve"));
}

// ---- stopping by signal ------------------------------------------------------

TEST_F(RunTest, OneSigintEndsAfterTheCaptureUnderWayWithEveryRecordAndASummary) {
    StartCamera();
    Background run(work,
                   {"--direct", "--resolution", "1", "--type", "1", "--repeat", "100000", "--out",
                    out().string()},
                   root / "bg.out", root / "bg.err");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return Lines(ReadFile(out() / "captures.jsonl")).size() >= 3; }, 60s));
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(60s), 130) << ReadFile(root / "bg.err");

    Records records = ReadRecords(out());
    ASSERT_GE(records.json.size(), 3u);
    CheckRecordsAgree(records);
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["stopped_by"], "SIGINT");
    EXPECT_EQ(summary["exit"], 130);
    // The capture under way was finished, not cancelled.
    EXPECT_EQ(summary["cancelled"], 0);
    EXPECT_EQ(summary["captures"].get<size_t>(), records.json.size());
    size_t kept = 0;
    for (const Json& j : records.json)
        kept += j["picture_file"].is_string();
    EXPECT_EQ(PicturesIn(out()).size(), kept);
    EXPECT_TRUE(fs::exists(out() / "report.html"));
}

TEST_F(RunTest, SecondSigintStopsTheCaptureAtOnceAndKeepsWhatWasWritten) {
    // Paced at 115200 bit/s: the first capture (a small raw picture) is
    // quick, the second (614,400 bytes) takes most of a minute, so the
    // signals land in the middle of its transfer.
    const fs::path log = root / "camsim.log";
    StartCamera({"--pace", "115200", "--log", log.string()});
    Background run(work,
                   {"--direct", "--matrix=80x60:grey2,640x480:colour16", "--repeat", "25", "--out",
                    out().string()},
                   root / "bg.out", root / "bg.err");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return Lines(ReadFile(out() / "captures.jsonl")).size() >= 1; }, 60s));
    // The second capture's transfer is under way: camsim has the
    // acknowledgement of its raw picture's announcement (the first
    // capture's is the first such line).
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            int starts = 0;
            for (const std::string& line : CamSimLogLines(log.string(), "ack"))
                starts += line.rfind("raw-start", 0) == 0;
            return starts >= 2;
        },
        60s));
    const std::string before = ReadFile(out() / "captures.jsonl");
    const std::string csvBefore = ReadFile(out() / "captures.csv");
    run.Signal(SIGINT);
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            return ReadFile(root / "bg.err").find("stopping after this capture") !=
                   std::string::npos;
        },
        30s));
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(60s), 130) << ReadFile(root / "bg.err");

    // What was written before is there as it was; the capture under way is
    // recorded as cancelled, with its picture cut short.
    const std::string after = ReadFile(out() / "captures.jsonl");
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_EQ(ReadFile(out() / "captures.csv").compare(0, csvBefore.size(), csvBefore), 0);
    Records records = ReadRecords(out());
    ASSERT_EQ(records.json.size(), 2u);
    CheckRecordsAgree(records);
    const Json& cut = records.json[1];
    EXPECT_EQ(cut["failed_step"], "cancelled") << cut.dump();
    EXPECT_EQ(cut["passed"], false);
    EXPECT_EQ(cut["bytes_announced"], 614400);
    EXPECT_LT(cut["bytes_received"].get<long>(), cut["bytes_announced"].get<long>());
    EXPECT_TRUE(cut["traffic_log"].is_string());
    Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["captures"], 1);
    EXPECT_EQ(summary["passed"], 1);
    EXPECT_EQ(summary["cancelled"], 1);
    EXPECT_EQ(summary["stopped_by"], "SIGINT");
    EXPECT_EQ(PicturesIn(out()), std::vector<std::string>{"0001-80x60-grey2.raw"});
}

TEST_F(RunWithoutCamera, SigintDuringThePauseSaysNoCaptureIsUnderWay) {
    Background run(work, {"--direct", "--repeat", "3", "--pause", "10m", "--out", out().string()},
                   root / "bg.out", root / "bg.err");
    ASSERT_TRUE(run.Started());
    // The first capture has ended (its record is written): the run waits.
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return Lines(ReadFile(out() / "captures.jsonl")).size() >= 1; }, 60s));
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(60s), 130) << ReadFile(root / "bg.err");
    const std::string err = ReadFile(root / "bg.err");
    EXPECT_NE(err.find("SIGINT: stopping (no capture is under way)"), std::string::npos) << err;
    EXPECT_EQ(err.find("after this capture"), std::string::npos) << err;
    // No terminal's progress line to end: no empty line before the message.
    EXPECT_EQ(err.find("\n\n"), std::string::npos) << err;
    EXPECT_NE(err.rfind("\n", 0), 0u) << err;
    const Json summary = ReadJson(out() / "summary.json");
    EXPECT_EQ(summary["stopped_by"], "SIGINT");
    EXPECT_EQ(summary["captures"], 1);
}

// ---- the report in a browser -------------------------------------------------

const char kChromium[] = "/usr/bin/chromium";

// The text of the element with this id in the DOM chromium dumped.
std::string ById(const std::string& dom, const std::string& id) {
    const std::string missing = "(missing " + id + ")";
    const size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos)
        return missing;
    const size_t open = dom.find('>', at);
    if (open == std::string::npos)
        return missing;
    const size_t close = dom.find('<', open + 1);
    if (close == std::string::npos)
        return missing;
    return dom.substr(open + 1, close - open - 1);
}

// The figure a text begins with, its thousands grouped ("6,635 B/s": 6635).
double Leading(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return std::strtod(text.c_str(), nullptr);
}

TEST_F(RunTest, ReportOpensInABrowserAndShowsTheSummary) {
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium << " is not installed";
    StartCamera({"--fault", "fail-every=3"});
    const std::string station = "<i>bench \"7\" & 'B'</i>";
    SnapRun r = Run({"--direct", "--matrix=80x60:jpeg,80x60:grey8", "--repeat", "4", "--out",
                     out().string(), "--station", station},
                    120s);
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    const Json summary = ReadJson(out() / "summary.json");
    ASSERT_EQ(summary["captures"], 8);

    const fs::path profile = root / "chromium-profile";
    const std::string url = "file://" + (out() / "report.html").string();
    const std::vector<std::string> common = {"--headless",
                                             "--no-sandbox",
                                             "--disable-gpu",
                                             "--no-first-run",
                                             "--user-data-dir=" + profile.string(),
                                             "--enable-logging=stderr",
                                             "--v=0"};
    testutil::RunOptions options;
    options.outFile = root / "dom.html";
    options.errFile = root / "chromium.err";
    options.deadline = 120s;
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--dump-dom", url});
    testutil::ProgramResult p = testutil::RunProgram(kChromium, args, options);
    ASSERT_TRUE(p.started && !p.timedOut);
    ASSERT_EQ(p.exitCode, 0) << ReadFile(options.errFile);
    const std::string dom = ReadFile(options.outFile);
    const std::string console = ReadFile(options.errFile);
    for (const std::string& line : Lines(console))
        EXPECT_EQ(line.find("CONSOLE"), std::string::npos) << line;

    // The figures a person reads are those of summary.json.
    EXPECT_EQ(ById(dom, "s-captures"), "8");
    EXPECT_EQ(ById(dom, "s-passed"), std::to_string(summary["passed"].get<int>()));
    EXPECT_EQ(ById(dom, "s-failed"), std::to_string(summary["failed"].get<int>()));
    EXPECT_DOUBLE_EQ(Leading(ById(dom, "s-pass-rate")), summary["pass_rate"].get<double>());
    for (const char* k : {"min", "median", "p95", "max"})
        EXPECT_DOUBLE_EQ(Leading(ById(dom, std::string("s-") + k)),
                         summary["seconds_per_capture"][k].get<double>())
            << k;
    // Bytes a second whole, as the summary's text gives them.
    EXPECT_DOUBLE_EQ(Leading(ById(dom, "s-throughput")),
                     std::round(summary["throughput"]["run"]["bytes_per_second"].get<double>()));
    // The station's name is text on the page, not markup.
    EXPECT_EQ(ById(dom, "s-station"), "&lt;i&gt;bench \"7\" &amp; 'B'&lt;/i&gt;");
    // Both charts, the failures with links to their logs, and a tile per
    // picture: the JPEG ones embedded.
    EXPECT_NE(dom.find("id=\"chart-time\""), std::string::npos);
    EXPECT_NE(dom.find("id=\"chart-throughput\""), std::string::npos);
    EXPECT_NE(dom.find("href=\"traffic/0003-80x60-jpeg.txt\""), std::string::npos);
    EXPECT_NE(dom.find("href=\"traffic/0006-80x60-grey8.txt\""), std::string::npos);
    size_t tiles = 0, embedded = 0;
    const std::string tile = "<figure class=\"tile";
    for (size_t at = dom.find(tile); at != std::string::npos; at = dom.find(tile, at + 1))
        ++tiles;
    for (size_t at = dom.find("src=\"data:image/jpeg;base64,"); at != std::string::npos;
         at = dom.find("src=\"data:image/jpeg;base64,", at + 1))
        ++embedded;
    EXPECT_EQ(tiles, PicturesIn(out()).size());
    EXPECT_EQ(embedded, 3u); // captures 1, 5, 7; 3 failed

    // A screenshot, kept where TARVIK_SCREENSHOT_DIR says (docs/production-runs.md's).
    const char* keep = std::getenv("TARVIK_SCREENSHOT_DIR");
    const fs::path shot = (keep ? fs::path(keep) : root) / "report.png";
    args = common;
    args.insert(args.end(), {"--screenshot=" + shot.string(), "--window-size=1000,1700",
                             "--hide-scrollbars", url});
    p = testutil::RunProgram(kChromium, args, options);
    ASSERT_TRUE(p.started && !p.timedOut);
    EXPECT_EQ(p.exitCode, 0) << ReadFile(options.errFile);
    EXPECT_EQ(ReadFile(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

} // namespace
