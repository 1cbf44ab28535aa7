// Faults in whole captures through the real console program, tarvik-snap,
// against camsim: the camera falling silent in the middle of a picture (the
// run sits out exactly its read time-out, then fails with the received part
// on disk), and a file size limit that stops the picture file part way. In
// both the received part is kept beside the picture, in "<picture>.partial",
// and the good picture an earlier run left stays as it was. And a camera
// that announces more bytes than the picture can have: refused before any
// of them is asked for.
#include "snap_fixture.h"
#include "wait_for.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;

namespace {

// Milliseconds on CLOCK_MONOTONIC, the clock of camsim's log; steady_clock
// is that clock on Linux.
double Ms(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Time of the last chunk camsim sent, from its log ("<ms> tx <hex>..."), or
// a negative value when it sent nothing.
double LastSentMs(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    double last = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        double ms = 0;
        std::string dir;
        if (words >> ms >> dir && dir == "tx")
            last = ms;
    }
    return last;
}

using RunCaseArgs = std::vector<std::string>;

class SnapFaultTest : public snaptest::SnapFixture {
protected:
    // camsim also logs what it sends, with times, to root/camsim.log.
    void StartCamera(std::vector<std::string> args) {
        args.insert(args.end(), {"--log", (root / "camsim.log").string()});
        SnapFixture::StartCamera(args);
    }

    // Runs tarvik-snap, looking for its end every 5 ms for the timing
    // checks; fileSizeLimit > 0 puts RLIMIT_FSIZE on it.
    SnapRun Run(const std::vector<std::string>& args, std::uint64_t fileSizeLimit = 0) {
        return SnapFixture::Run(args, 40s, fileSizeLimit, 5ms);
    }

    // Takes a good picture with the camera as it is now and returns it.
    std::string GoodPicture(const RunCaseArgs& args, const char* file) {
        SnapRun r = Run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return ReadFile(work / file);
    }

    // The file is the first `size` bytes of what camsim served.
    void ExpectPrefixOfServed(const std::string& file, const char* served, size_t size) {
        const std::string got = ReadFile(work / file);
        const std::string all = ReadFile(dump / served);
        ASSERT_GT(all.size(), size) << "the picture must be longer than the part kept";
        EXPECT_EQ(got.size(), size);
        EXPECT_TRUE(got == all.substr(0, got.size())) << file << " is not a prefix of " << served;
    }
};

std::string LastLine(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    const char* served;
    size_t unit; // bytes per packet, block or data frame
    int status;  // tarvik-snap's exit status for the run (listed in its --help)
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

const RunCase kDirectJpeg{"DirectJpeg",  {"--direct", "--resolution", "3", "--type", "7"},
                          "picture.jpg", "served.jpg",
                          200,           2};
const RunCase kDirectRaw{"DirectRaw",   {"--direct", "--resolution", "1", "--type", "3"},
                         "picture.raw", "served.raw",
                         200,           2};
const RunCase kBoard{"Board", {"--board"}, "picture.jpg", "served.jpg", 190, 3};

std::string CaseName(const ::testing::TestParamInfo<RunCase>& info) {
    return info.param.name;
}

// ---- the camera falls silent ----------------------------------------------

struct SilenceCase {
    RunCase run;
    int stopAfter;
    double timeoutMs;   // the read time-out of that run
    const char* reason; // how stderr's last line starts, after "tarvik-snap: "
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.run.name;
}

class CameraFallsSilent : public SnapFaultTest,
                          public ::testing::WithParamInterface<SilenceCase> {};

// The run fails only once the line has been quiet for the whole read
// time-out, not sooner and not much later, and the part that came is kept.
TEST_P(CameraFallsSilent, FailsAfterTheReadTimeoutWithThePartOnDisk) {
    const SilenceCase& c = GetParam();
    StartCamera({});
    const std::string good = GoodPicture(c.run.args, c.run.file);
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(camsim.Stop());
    fs::remove(root / "camsim.log");

    StartCamera({"--fault", "stop-after=" + std::to_string(c.stopAfter)});
    SnapRun r = Run(c.run.args);
    EXPECT_EQ(r.status, c.run.status) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), "Error");
    ExpectPrefixOfServed(std::string(c.run.file) + ".partial", c.run.served,
                         c.run.unit * size_t(c.stopAfter));
    EXPECT_TRUE(ReadFile(work / c.run.file) == good) << "the good picture was touched";
    // Why, with the wait and the place where camsim stopped.
    EXPECT_EQ(LastLine(r.err).rfind(std::string("tarvik-snap: ") + c.reason, 0), 0u) << r.err;

    const double lastSent = LastSentMs(root / "camsim.log");
    ASSERT_GT(lastSent, 0);
    const double silence = Ms(r.ended) - lastSent;
    // The lower bound is the run's own: its last read starts after the last
    // bytes came (a little below for the gap between camsim's write and its
    // log stamp), so no machine can make it shorter. Above, a loaded machine
    // may add seconds to the run's end, as much as a time-out or two of the
    // direct run: only a run that went on waiting well past its time-out
    // (a time-out taken in the wrong unit, a wait renewed again and again)
    // is caught.
    RecordProperty("silence_ms", int(silence));
    EXPECT_GE(silence, c.timeoutMs - 100) << "gave up before the read time-out";
    EXPECT_LT(silence, c.timeoutMs + double(testutil::kHang.count()))
        << "went on waiting well past the read time-out";
}

// The board's 10 s is slow by nature: one case of it.
INSTANTIATE_TEST_SUITE_P(
    Runs, CameraFallsSilent,
    ::testing::Values(SilenceCase{kDirectJpeg, 3, 2000, "no data for 2000 ms after packet 3 of "},
                      SilenceCase{kDirectRaw, 4, 2000, "no data for 2000 ms after block 4 of 24"},
                      SilenceCase{kBoard, 2, 10000,
                                  "no frame from the board within 10 s after data frame 2 "
                                  "(380 bytes)"}),
    [](const auto& info) { return std::string(info.param.run.name); });

// ---- the disk takes only part of the picture ------------------------------

class FileSizeLimit : public SnapFaultTest, public ::testing::WithParamInterface<RunCase> {};

// With files limited to 1000 bytes, the write that would pass the limit
// fails: the run reports its failure (and the program is not killed by the
// limit's signal), the bytes that fitted are the picture's first, kept in
// the ".partial" file, and the good picture of the run before is untouched.
// A file that cannot be written is a file error, whichever run it was: exit
// 73, not the camera's codes, and one line on stderr, ours, not the
// toolkit's ("Error: can't write to file descriptor 11") beside it.
TEST_P(FileSizeLimit, RunFailsAndKeepsWhatFitted) {
    const RunCase& c = GetParam();
    constexpr size_t kLimit = 1000;
    StartCamera({});
    const std::string good = GoodPicture(c.args, c.file);
    ASSERT_GT(good.size(), kLimit);
    SnapRun r = Run(c.args, kLimit);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << " (" << strsignal(r.signal) << ")";
    EXPECT_EQ(r.status, 73) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), "Error");
    const std::string got = ReadFile(work / (std::string(c.file) + ".partial"));
    const std::string served = ReadFile(dump / c.served);
    ASSERT_GT(served.size(), kLimit);
    EXPECT_LE(got.size(), kLimit);
    EXPECT_TRUE(got == served.substr(0, got.size())) << c.file << ".partial is not a prefix";
    EXPECT_TRUE(ReadFile(work / c.file) == good) << "the good picture was touched";
    EXPECT_EQ(r.err, std::string("tarvik-snap: the picture file ") + c.file +
                         ".partial could not be written: File too large\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, FileSizeLimit, ::testing::Values(kDirectJpeg, kDirectRaw, kBoard),
                         CaseName);

// ---- the camera announces more than the picture can have -------------------

struct AnnounceCase {
    const char* name;
    const char* fault;         // camsim's
    const char* type;          // tarvik-snap's --type, at 80 x 60
    const char* file;
    const char* stderrPattern; // the whole of stderr, a regular expression
};

void PrintTo(const AnnounceCase& c, std::ostream* os) {
    *os << c.name;
}

class AnnouncedLength : public SnapFaultTest, public ::testing::WithParamInterface<AnnounceCase> {};

// The length in DATA is held to the kind's size (a raw picture's exact
// bytes, a JPEG's stated most) before anything is acknowledged: the run
// fails at once in the announcement step, where it would otherwise read up
// to 16 MiB (24 minutes at 115200 bit/s) to fail at the end. No fragment is
// left and the good picture stays.
TEST_P(AnnouncedLength, MoreThanThePictureCanHaveFailsAtOnce) {
    const AnnounceCase& c = GetParam();
    const std::vector<std::string> args = {"--direct", "--resolution", "80x60", "--type", c.type};
    StartCamera({});
    const std::string good = GoodPicture(args, c.file);
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(camsim.Stop());

    StartCamera({"--fault", c.fault});
    std::vector<std::string> withReport = args;
    withReport.insert(withReport.end(), {"--report", "report.json"});
    const SnapRun r = Run(withReport);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_THAT(r.err, ::testing::MatchesRegex(c.stderrPattern));
    const std::string report = ReadFile(work / "report.json");
    EXPECT_NE(report.find("\"failed_step\": \"announcement\""), std::string::npos) << report;
    EXPECT_TRUE(ReadFile(work / c.file) == good) << "the good picture was touched";
    EXPECT_FALSE(fs::exists(work / (std::string(c.file) + ".partial")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AnnouncedLength,
    ::testing::Values(
        // 80 x 60 at 2 bits a pixel is 1,200 bytes; the length field's most.
        AnnounceCase{"RawAtTheFieldsMost", "raw-length=16777215", "grey2", "picture.raw",
                     "tarvik-snap: the camera announced 16,777,215 bytes for a 1,200-byte "
                     "picture\n"},
        // One block more than the picture.
        AnnounceCase{"RawOneBlockOver", "raw-length=1400", "grey2", "picture.raw",
                     "tarvik-snap: the camera announced 1,400 bytes for a 1,200-byte picture\n"},
        // A test card padded past the 1 MiB a JPEG may have.
        AnnounceCase{"JpegOverItsMost", "jpeg-size=1100000", "jpeg", "picture.jpg",
                     "tarvik-snap: the camera announced 1,1[0-9][0-9],[0-9][0-9][0-9] bytes for a "
                     "JPEG picture, more than the 1,048,576 a JPEG may have\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
