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
#include <unistd.h>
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
                      SilenceCase{kDirectRaw, 4, 2000, "no data for 2000 ms after packet 4 of 24"},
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

// ---- a full disk ------------------------------------------------------------

// A file system of 64 KiB that the picture fills: a tmpfs mounted in a mount
// namespace of the run's own (unshare), so that nothing outside sees it and
// nothing stays mounted. The write that crosses its last page is taken only
// in part, and the system gives the cause (ENOSPC) when the rest is written:
// every writer must report that cause, not an errno some earlier call left.
struct FullDiskCase {
    const char* name;
    std::vector<std::string> camera;
    std::vector<std::string> args;
    const char* into; // where the program runs: "full" (the picture there) or "."
    int status;
    const char* message; // stderr holds it
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class FullDisk : public SnapFaultTest, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    // work/full is the small file system; what it holds at the end is copied
    // to work/kept, since the file system goes with the namespace.
    static constexpr const char* kScript =
        "top=$(pwd); mkdir -p full kept && mount -t tmpfs -o size=64k tarvik-full full || "
        "exit 99; cd \"$1\" && shift; \"$@\"; s=$?; cp -R \"$top/full/.\" \"$top/kept/\"; exit $s";

    static std::vector<std::string> Unshare() {
        return geteuid() == 0 ? std::vector<std::string>{"-m"}
                              : std::vector<std::string>{"-U", "-r", "-m"};
    }

    testutil::ProgramResult Inside(const std::string& into, const std::vector<std::string>& args) {
        std::vector<std::string> all = Unshare();
        all.insert(all.end(), {"sh", "-c", kScript, "sh", into, SNAP_PATH});
        all.insert(all.end(), args.begin(), args.end());
        testutil::RunOptions options;
        options.workDir = work;
        options.outFile = root / "out.txt";
        options.errFile = root / "err.txt";
        options.deadline = 60s;
        return testutil::RunProgram("/usr/bin/unshare", all, options);
    }
};

TEST_P(FullDisk, ReportsNoSpaceLeftOnDevice) {
    const FullDiskCase& c = GetParam();
    {
        // Only root, or a user in a namespace of its own, may mount.
        testutil::RunOptions probe;
        probe.workDir = work;
        std::vector<std::string> args = Unshare();
        args.insert(args.end(), {"sh", "-c", "mkdir -p p && mount -t tmpfs -o size=64k t p"});
        const testutil::ProgramResult p = testutil::RunProgram("/usr/bin/unshare", args, probe);
        fs::remove(work / "p");
        if (p.exitCode != 0)
            GTEST_SKIP() << "a small file system cannot be mounted here (needs root or user "
                            "namespaces), so a full disk cannot be shown";
    }
    StartCamera(c.camera);
    const testutil::ProgramResult p = Inside(c.into, c.args);
    ASSERT_TRUE(p.started);
    ASSERT_FALSE(p.timedOut);
    const std::string err = ReadFile(root / "err.txt");
    ASSERT_NE(p.exitCode, 99) << err;
    EXPECT_EQ(p.exitCode, c.status) << ReadFile(root / "out.txt") << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("cross-device"), std::string::npos) << err;
    EXPECT_EQ(err.find("ioctl"), std::string::npos) << err;
    if (std::string(c.into) == "full") {
        // What fitted is kept under the transfer file's name, a prefix of the picture.
        const std::string got = ReadFile(work / "kept" / "picture.jpg.partial");
        const std::string served = ReadFile(dump / "served.jpg");
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), served.size());
        EXPECT_TRUE(got == served.substr(0, got.size()));
        EXPECT_FALSE(fs::exists(work / "kept" / "picture.jpg"));
    } else {
        // The capture whose picture could not be kept did not pass.
        const std::string record = ReadFile(work / "kept" / "run" / "captures.jsonl");
        EXPECT_NE(record.find("\"passed\":false"), std::string::npos) << record;
        EXPECT_NE(record.find("\"failed_step\":\"picture file\""), std::string::npos) << record;
    }
}

const char kNoSpace[] = "picture.jpg.partial could not be written: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(
    Writers, FullDisk,
    ::testing::Values(
        FullDiskCase{"DirectTransfer",
                     {"--fault", "jpeg-size=100000"},
                     {"--direct", "--ack-pause", "0", "--settings", "../system.ini", "--resolution", "1"},
                     "full",
                     73,
                     kNoSpace},
        FullDiskCase{"BoardTransfer",
                     {"--fault", "jpeg-size=100000"},
                     {"--board", "--settings", "../system.ini"},
                     "full",
                     73,
                     kNoSpace},
        FullDiskCase{"KeptPictureCopy",
                     {"--fault", "jpeg-size=100000"},
                     {"--direct", "--ack-pause", "0", "--resolution", "1", "--out", "full/run"},
                     ".",
                     74,
                     "full/run/0001-80x60-jpeg.jpg': No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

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
