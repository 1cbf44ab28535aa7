// What the real tarvik-snap does on the line, as camsim sees it: the line
// settings it opens each run with, the pauses before its acknowledgements in
// a direct transfer, and that a board run ends when the line only babbles.
#include "snap_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;

namespace {

const char kDefaultFlags[] = " ixon=0 ixoff=0 parodd=0 cmspar=0";

class LineCheckTest : public snaptest::SnapFixture {
protected:
    // camsim with its traffic log and stats file in root, and system.ini
    // holding `ini` after the Port line.
    void StartCamera(std::vector<std::string> args, const std::vector<std::string>& ini = {}) {
        args.insert(args.end(), {"--log", LogPath(), "--stats", StatsPath()});
        SnapFixture::StartCamera(args);
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port(), ini));
    }
    std::string LogPath() const { return (root / "camsim.log").string(); }
    std::string StatsPath() const { return (root / "camsim.json").string(); }

    // camsim writes its stats as it ends.
    CamSimStats StopAndReadStats() {
        EXPECT_TRUE(camsim.Stop());
        CamSimStats stats;
        EXPECT_TRUE(ReadCamSimStats(StatsPath(), &stats)) << ReadFile(StatsPath());
        return stats;
    }

    // Every line setting camsim logged, at least one.
    void ExpectLoggedLine(const std::string& expected) {
        std::vector<std::string> lines = CamSimLogLines(LogPath(), "line");
        ASSERT_FALSE(lines.empty()) << "no line settings logged";
        for (const auto& l : lines)
            EXPECT_EQ(l, expected);
    }
};

// ---- line settings --------------------------------------------------------

struct LineCase {
    const char* name;
    std::vector<std::string> ini;  // after Port=
    std::vector<std::string> args; // tarvik-snap's
    const char* expect;            // camsim --expect-line
    bool taken;
    std::string logged; // the line settings camsim saw
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class LineSettings : public LineCheckTest, public ::testing::WithParamInterface<LineCase> {};

// The board run opens at 38400 bit/s without flow control whatever the
// settings file says; the direct run opens as the file says. camsim answers
// only on the line it expects, so a run on another line fails.
TEST_P(LineSettings, RunsOpenTheLineAsConfigured) {
    const LineCase& c = GetParam();
    StartCamera({"--expect-line", c.expect}, c.ini);
    SnapRun r = Run(c.args);
    const bool board = c.args.front() == "--board";
    const char* file = board || c.args.back() == "7" ? "picture.jpg" : "picture.raw";
    if (c.taken) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string served =
            ReadFile(dump / ("served" + fs::path(file).extension().string()));
        ASSERT_FALSE(served.empty());
        EXPECT_TRUE(ReadFile(work / file) == served) << file << " differs from what was served";
        EXPECT_TRUE(CamSimLogLines(LogPath(), "refused").empty());
    } else {
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(dump / "served.jpg") || fs::exists(dump / "served.raw"));
        // Not a byte answered; every message refused.
        EXPECT_TRUE(CamSimLogLines(LogPath(), "tx").empty());
        std::vector<std::string> refused = CamSimLogLines(LogPath(), "refused");
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.front(), "line " + c.logged + " expected " + c.expect);
    }
    ExpectLoggedLine(c.logged);

    CamSimStats st = StopAndReadStats();
    EXPECT_EQ(st.Text("line"), c.logged);
    EXPECT_EQ(st.Number("line_refusals") > 0, !c.taken);
}

const std::vector<std::string> kDirectJpeg{"--direct", "--resolution", "1", "--type", "7"};
const std::vector<std::string> kDirectRaw{"--direct", "--resolution", "1", "--type", "3"};

INSTANTIATE_TEST_SUITE_P(
    Runs, LineSettings,
    ::testing::Values(LineCase{"BoardAt38400WhateverTheSpeed",
                               {"Speed=9600"},
                               {"--board"},
                               "38400",
                               true,
                               std::string("38400 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"BoardWithoutFlowControlWhateverTheConnection",
                               {"Speed=115200", "Connection=RS232_RTSCTS"},
                               {"--board"},
                               "38400,rtscts=0",
                               true,
                               std::string("38400 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"BoardRefusedOnAnotherSpeed",
                               {"Speed=38400"},
                               {"--board"},
                               "9600",
                               false,
                               std::string("38400 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"DirectAt115200",
                               {"Speed=115200"},
                               kDirectJpeg,
                               "115200",
                               true,
                               std::string("115200 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"DirectAt57600",
                               {"Speed=57600"},
                               kDirectRaw,
                               "57600",
                               true,
                               std::string("57600 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"DirectWithFlowControlAndTwoStopBits",
                               {"Speed=57600", "Connection=RS232_RTSCTS", "StopBits=2"},
                               kDirectJpeg,
                               "57600,rtscts=1,stop=2",
                               true,
                               std::string("57600 8N2 rtscts=1") + kDefaultFlags},
                      // A pseudo-terminal drops the parity enable but keeps the odd flag.
                      LineCase{"DirectWithOddParity",
                               {"Speed=57600", "Parity=odd"},
                               kDirectJpeg,
                               "57600",
                               true,
                               "57600 8N1 rtscts=0 ixon=0 ixoff=0 parodd=1 cmspar=0"},
                      LineCase{"Direct57600RefusedWhen115200IsExpected",
                               {"Speed=57600"},
                               kDirectJpeg,
                               "115200",
                               false,
                               std::string("57600 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"Direct115200RefusedWhen57600IsExpected",
                               {"Speed=115200"},
                               kDirectJpeg,
                               "57600",
                               false,
                               std::string("115200 8N1 rtscts=0") + kDefaultFlags},
                      LineCase{"DirectRefusedWithoutTheExpectedFlowControl",
                               {"Speed=57600"},
                               kDirectJpeg,
                               "57600,rtscts=1",
                               false,
                               std::string("57600 8N1 rtscts=0") + kDefaultFlags}),
    [](const auto& info) { return std::string(info.param.name); });

// One camera, one settings file with Speed=9600: the direct run opens at
// 9600 and is refused, the board run that follows opens at 38400 and gets
// its picture. (A pseudo-terminal keeps the last settings it was given, so
// the board run's 38400 is its own doing, not what was there before.)
TEST_F(LineCheckTest, BoardRunSetsItsOwnSpeedAfterADirectRun) {
    StartCamera({"--expect-line", "38400"}, {"Speed=9600"});
    SnapRun direct = Run(kDirectJpeg);
    EXPECT_NE(direct.status, 0) << direct.out << direct.err;
    SnapRun board = Run({"--board"});
    EXPECT_EQ(board.status, 0) << board.out << board.err;
    EXPECT_TRUE(ReadFile(work / "picture.jpg") == ReadFile(dump / "served.jpg"));
    EXPECT_EQ(CamSimLogLines(LogPath(), "line"),
              (std::vector<std::string>{std::string("9600 8N1 rtscts=0") + kDefaultFlags,
                                        std::string("38400 8N1 rtscts=0") + kDefaultFlags}));
}

// ---- the direct transfer's pauses -----------------------------------------

struct PauseCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    // The acknowledgement kinds of the transfer and their pauses in ms.
    std::vector<std::pair<std::string, double>> kinds;
};

void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectPauses : public LineCheckTest, public ::testing::WithParamInterface<PauseCase> {};

// Each acknowledgement comes at least the tool's own pause after the
// message it answers (the tool sleeps that long, so this holds on any
// machine): 100 ms after CMD_DATA and 50 ms after each JPEG packet; 50 ms
// after CMD_DATA and after the last block of a raw picture.
TEST_P(DirectPauses, NoAcknowledgementComesBeforeItsPause) {
    const PauseCase& c = GetParam();
    StartCamera({}, {"Speed=115200"});
    SnapRun r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto size = fs::file_size(work / c.file);
    CamSimStats st = StopAndReadStats();
    EXPECT_EQ(st.Number("too_soon"), 0);
    EXPECT_EQ(st.Number("ignored"), 0);
    double total = 0;
    for (const auto& [kind, pause] : c.kinds) {
        SCOPED_TRACE(kind);
        double acks = st.Number(kind + "_acks");
        // One per packet after the first; one each otherwise.
        EXPECT_EQ(acks, kind == "jpeg_packet" ? double((size + 199) / 200) : 1.0);
        EXPECT_EQ(st.Number(kind + "_too_soon"), 0);
        EXPECT_EQ(st.Number(kind + "_pause_ms"), pause);
        EXPECT_GE(st.Number(kind + "_min_gap_ms"), pause);
        total += acks;
    }
    EXPECT_EQ(st.Number("acks"), total);
    // The log has a line for each, none too soon.
    std::vector<std::string> logged = CamSimLogLines(LogPath(), "ack");
    EXPECT_EQ(double(logged.size()), total);
    for (const auto& l : logged)
        EXPECT_EQ(l.find("too-soon"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DirectPauses,
    ::testing::Values(PauseCase{"Jpeg",
                                {"--direct", "--resolution", "3", "--type", "7"},
                                "picture.jpg",
                                {{"jpeg_first", 100}, {"jpeg_packet", 50}}},
                      PauseCase{"Raw",
                                {"--direct", "--resolution", "1", "--type", "3"},
                                "picture.raw",
                                {{"raw_start", 50}, {"raw_end", 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a board that only babbles --------------------------------------------

class BoardBabble : public LineCheckTest, public ::testing::WithParamInterface<const char*> {};

// After acknowledging '<' the board sends bytes without end that never make
// a valid frame: noise without STX (babble), or frames with the wrong
// address or without ETX (babble-stx). Every byte comes well inside the read
// time-out, so only a limit on the wait for a frame ends the run; it must
// end, and fail (the board's transfer failure: exit 3). 60 s is many times
// the 10 s a frame may take.
TEST_P(BoardBabble, RunEndsAndFails) {
    StartCamera({"--fault", GetParam()});
    SnapRun r = Run({"--board"}, 60s);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    CamSimStats st = StopAndReadStats();
    EXPECT_GT(st.Number("babble_bytes"), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardBabble, ::testing::Values("babble", "babble-stx"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n == "babble" ? std::string("Noise") : std::string("Frames");
                         });

} // namespace
