// tarvik-snap as a user runs it: the real binary in a working directory of
// its own, against camsim on a pseudo-terminal, checked by exit status,
// printed texts and the picture file it leaves behind.
#include "kinds.h"
#include "pty.h"
#include "snap_fixture.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;
using Json = nlohmann::ordered_json;

namespace {

class SnapTest : public snaptest::SnapFixture {};

// ---- a picture in each run ------------------------------------------------

struct PictureCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;   // in the working directory
    const char* served; // what camsim dumped
    long size;          // expected size, or -1 for any
    const char* out;    // stdout, packet lines left out
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapPicture : public SnapTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(SnapPicture, ExitsZeroWithTheServedPicture) {
    const PictureCase& c = GetParam();
    StartCamera();
    SnapRun r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string got = ReadFile(work / c.file);
    const std::string served = ReadFile(dump / c.served);
    ASSERT_FALSE(served.empty());
    EXPECT_TRUE(got == served) << c.file << " differs from what camsim served (" << got.size()
                               << " vs " << served.size() << " bytes)";
    if (c.size >= 0) {
        EXPECT_EQ(static_cast<long>(got.size()), c.size);
    }

    // Not a terminal: the lines that matter, each on a line of its own, in
    // order; a packet's line (the board's: a data frame's) only with
    // --verbose, then one for each, counted from 1.
    const bool direct = !c.args.empty() && c.args[0] == "--direct";
    const std::string unitLine = direct ? "Reading packet " : "Reading frame ";
    auto split = [&](const std::string& out, int* packetLines) {
        std::istringstream lines(out);
        std::string line, shown;
        *packetLines = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("Reading ", 0) == 0) {
                ++*packetLines;
                EXPECT_EQ(line, unitLine + std::to_string(*packetLines));
            } else {
                shown += line + "\n";
            }
        }
        return shown;
    };
    int packetLines = 0;
    EXPECT_EQ(split(r.out, &packetLines), c.out);
    EXPECT_EQ(packetLines, 0) << r.out;
    {
        std::vector<std::string> verbose = c.args;
        verbose.push_back("--verbose");
        SnapRun v = Run(verbose);
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        EXPECT_EQ(split(v.out, &packetLines), c.out);
        EXPECT_GT(packetLines, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SnapPicture,
    ::testing::Values(
        PictureCase{
            "BoardByDefault", {}, "picture.jpg", "served.jpg", -1, "Taking Picture...\nOK\n"},
        PictureCase{"DirectJpeg",
                    {"--direct", "--resolution", "1", "--type", "7"},
                    "picture.jpg",
                    "served.jpg",
                    -1,
                    "Syncing with camera..\nTaking Picture...\nGetting image data...\n"
                    "Picture taken\nOK\n"},
        // Labels: 80x60 at 8 bits a pixel is 4800 bytes.
        PictureCase{"DirectRawByLabel",
                    {"--direct", "--resolution", "80x60", "--type", "grey8"},
                    "picture.raw",
                    "served.raw",
                    4800,
                    "Syncing with camera..\nTaking Picture...\nGetting image data\n"
                    "Picture taken\nOK\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures -------------------------------------------------------------

// A port named on the command line, as people guess: refused as any unknown
// option, with where the port is named instead; no port is touched.
TEST_F(SnapTest, GuessedPortOptionPointsToTheSettingsFile) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", "pts/3"}, std::vector<std::string>{"--port=pts/3"}}) {
        SnapRun r = Run(args);
        EXPECT_EQ(r.status, 64) << args[0];
        EXPECT_NE(r.err.find("the port is named by Port= in [comms] of system.ini"),
                  std::string::npos)
            << r.err;
        // What was typed, in the order it was typed.
        const std::string typed = args.size() == 2 ? "--port pts/3" : "--port=pts/3";
        EXPECT_EQ(r.err.rfind("tarvik-snap: unexpected argument" +
                                  std::string(args.size() == 2 ? "s: " : ": ") + typed + " ",
                              0),
                  0u)
            << r.err;
    }
    SnapRun other = Run({"--no-such-option"});
    EXPECT_EQ(other.status, 64);
    EXPECT_EQ(other.err.find("Port="), std::string::npos) << other.err;
}

struct SilentCase {
    const char* name;
    const char* run;
    int status;
    const char* out;
    const char* reason; // on stderr, after "tarvik-snap: "
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapSilent : public SnapTest, public ::testing::WithParamInterface<SilentCase> {};

// The direct run gives up after its sync attempts with result 1; the board
// run waits 10 s for the first acknowledgement and then posts no result:
// each has an exit code of its own, and stderr says why in one line.
TEST_P(SnapSilent, ExitsWithTheRunsResult) {
    const SilentCase& c = GetParam();
    StartCamera({"--fault", "silent"});
    SnapRun r = Run({c.run});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string("tarvik-snap: ") + c.reason + "\n");
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SnapSilent,
    ::testing::Values(SilentCase{"Direct", "--direct", 1, "Syncing with camera..\nError\n",
                                 "the camera did not answer SYNC in 60 attempts of 20 ms each"},
                      SilentCase{"Board", "--board", 4,
                                 "Taking Picture...\n"
                                 "Failed to send command\n",
                                 "the board sent no ACK to '=' within 10 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// A working folder where the picture file cannot be made is a file error
// (73), not the camera's failure; stderr names the file and the cause, and
// the board run's notice goes there too. The toolkit's own line about the
// file ("can't open file ...") is not printed beside ours.
TEST_F(SnapTest, PictureFileThatCannotBeMadeExits73) {
    const struct {
        const char* run;
        const char* file;
        const char* err;
    } cases[] = {
        {"--board", "picture.jpg.partial",
         "tarvik-snap: Create JPEG: Error creating JPEG file\n"
         "tarvik-snap: the picture file picture.jpg.partial could not be created: Is a "
         "directory\n"},
        {"--direct", "picture.jpg.partial",
         "tarvik-snap: the picture file picture.jpg.partial could not be created: Is a "
         "directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        camsim.Stop();
        StartCamera();
        fs::create_directory(work / c.file); // cannot be opened for writing
        SnapRun r = Run({c.run});
        EXPECT_EQ(r.status, 73) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(r.out.size() - 6), "Error\n") << r.out;
        fs::remove(work / c.file);
    }
}

// A camera that announces a picture of 0 bytes: the run ends at once and
// says so, instead of waiting for a packet and blaming the pause.
TEST_F(SnapTest, EmptyPictureAnnouncedIsSaidSo) {
    testutil::WriteFile(root / "empty.jpg", "");
    const struct {
        const char* name;
        std::vector<std::string> camera;
        std::vector<std::string> args;
    } cases[] = {
        {"Jpeg", {"--picture", (root / "empty.jpg").string()}, {"--direct", "--ack-pause", "0"}},
        {"Raw", {"--fault", "raw-length=0"}, {"--direct", "--type", "grey8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camsim.Stop();
        StartCamera(c.camera);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        SnapRun r = Run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
                  "tarvik-snap: the camera announced an empty picture (its DATA gave a length of "
                  "0 bytes)\n")
            << r.err;
        const Json report = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << r.out;
        EXPECT_EQ(report["failed_step"], "announcement");
        EXPECT_EQ(report["bytes_announced"], 0);
        EXPECT_EQ(report["packets"], 0);
        EXPECT_FALSE(fs::exists(work / "picture.jpg.partial"));
        EXPECT_FALSE(fs::exists(work / "picture.raw.partial"));
    }
}

// A transfer that brings no byte of picture never replaces the last good
// picture, in either run: the direct camera that announces 0 bytes and the
// board that sends its end frame before any data alike. Nothing is left
// under the transfer file's name either.
TEST_F(SnapTest, EmptyTransferKeepsTheLastGoodPicture) {
    testutil::WriteFile(root / "empty.jpg", "");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* reason;
    } cases[] = {
        {"Direct", {"--direct"}, 2,
         "the camera announced an empty picture (its DATA gave a length of 0 bytes)"},
        {"Board", {"--board"}, 3,
         "the board ended the picture before any data frame: an empty picture is not kept (the "
         "last picture stays)"},
    };
    camsim.Stop();
    StartCamera({"--picture", (root / "empty.jpg").string()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::WriteFile(work / "picture.jpg", "the last good picture");
        SnapRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err, std::string("tarvik-snap: ") + c.reason + "\n");
        EXPECT_EQ(ReadFile(work / "picture.jpg"), "the last good picture");
        EXPECT_FALSE(fs::exists(work / "picture.jpg.partial"));
    }
}

// A command the camera or board refuses ends the run at once; the exit code
// tells which step failed, stderr which command was refused and how.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* refused; // camsim's refuse= argument
    int status;
    const char* out;
    const char* reason; // on stderr, after "tarvik-snap: "
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapRefused : public SnapTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SnapRefused, ExitCodeNamesTheStep) {
    const RefusedCase& c = GetParam();
    StartCamera({"--fault", std::string("refuse=") + c.refused});
    SnapRun r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, std::string("tarvik-snap: ") + c.reason + "\n");
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SnapRefused,
    ::testing::Values(RefusedCase{"DirectGetPicture",
                                  {"--direct"},
                                  "0x04",
                                  2,
                                  "Syncing with camera..\nTaking Picture...\nError\n",
                                  "the camera refused GET_PICTURE (it answered id 0x0f, not ACK)"},
                      RefusedCase{"BoardFirstCommand",
                                  {"--board"},
                                  "=",
                                  4,
                                  "Taking Picture...\nFailed to send command\n",
                                  "the board refused '=' (it answered type 0x15, not ACK)"},
                      RefusedCase{"BoardSecondCommand",
                                  {"--board"},
                                  "<",
                                  3,
                                  "Taking Picture...\nError\n",
                                  "the board refused '<' (it answered type 0x15, not ACK)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- standard streams -----------------------------------------------------

// What camsim received over the line, from its traffic log
// ("<ms> rx <hex> ...").
std::string ReceivedBytes(const fs::path& log) {
    std::ifstream in(log);
    std::string line, bytes;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string ms, dir, hex;
        if (!(words >> ms >> dir) || dir != "rx")
            continue;
        while (words >> hex)
            bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    return bytes;
}

class SnapClosedStreams : public SnapTest,
                          public ::testing::WithParamInterface<std::vector<int>> {};

// Started with standard descriptors closed, the program must not open the
// port in their place: its own texts would go to the camera.
TEST_P(SnapClosedStreams, ProgressNeverReachesTheCamera) {
    const fs::path log = root / "camsim.log";
    StartCamera({"--log", log.string()});
    testutil::RunOptions options;
    options.workDir = work;
    options.outFile = root / "out.txt";
    options.errFile = root / "err.txt";
    options.closedDescriptors = GetParam();
    const testutil::ProgramResult p =
        testutil::RunProgram(SNAP_PATH, {"--direct", "--resolution", "1"}, options);
    ASSERT_TRUE(p.started);
    ASSERT_FALSE(p.timedOut);
    EXPECT_EQ(p.exitCode, 0) << ReadFile(options.errFile);
    EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
    const std::string received = ReceivedBytes(log);
    ASSERT_FALSE(received.empty());
    for (const char* text : {"Syncing", "Taking", "Reading packet", "Picture taken"})
        EXPECT_EQ(received.find(text), std::string::npos)
            << "the camera was sent \"" << text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SnapClosedStreams,
                         ::testing::Values(std::vector<int>{1}, std::vector<int>{0, 1, 2}),
                         [](const auto& info) {
                             return info.param.size() == 1 ? std::string("Stdout")
                                                           : std::string("AllThree");
                         });

// A reader that went away (| head -1) does not kill the program mid-capture:
// the picture is still taken, and the lost output is a non-zero exit with a
// message on stderr.
TEST_F(SnapTest, ClosedPipeIsAnErrorNotASignal) {
    StartCamera();
    testutil::RunOptions options;
    options.workDir = work;
    options.errFile = root / "err.txt";
    options.stdoutBrokenPipe = true;
    const testutil::ProgramResult p =
        testutil::RunProgram(SNAP_PATH, {"--direct", "--resolution", "1"}, options);
    ASSERT_TRUE(p.started);
    ASSERT_FALSE(p.timedOut);
    EXPECT_EQ(p.signal, 0);
    EXPECT_EQ(p.exitCode, 74);
    EXPECT_NE(ReadFile(options.errFile).find("cannot write to standard output: Broken pipe"),
              std::string::npos)
        << ReadFile(options.errFile);
    EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
}

// A full disk under the summary: the summary is lost, so the run must not
// look like a success.
TEST_F(SnapTest, FullStdoutLosesTheSummaryLoudly) {
    StartCamera();
    testutil::RunOptions options;
    options.workDir = work;
    options.outFile = "/dev/full";
    options.errFile = root / "err.txt";
    const testutil::ProgramResult p =
        testutil::RunProgram(SNAP_PATH, {"--direct", "--resolution", "1", "--json"}, options);
    ASSERT_TRUE(p.started);
    ASSERT_FALSE(p.timedOut);
    EXPECT_EQ(p.signal, 0);
    EXPECT_EQ(p.exitCode, 74) << ReadFile(options.errFile);
    EXPECT_NE(
        ReadFile(options.errFile).find("cannot write to standard output: No space left on device"),
        std::string::npos)
        << ReadFile(options.errFile);
}

// ---- --json and --settings ------------------------------------------------

// Parses the summary with Python's JSON reader and prints the fields in a
// fixed form: result|run|file|bytes|packets|seconds>=least|bytes_per_second>0|exit.
// `least` is what the run cannot have taken less than: the pauses its
// protocol makes, the read time-out it waited out, 0 for a run that failed
// at once (which may take less than the millisecond the summary shows); half
// a millisecond below, for the rounding.
std::string ParseSummary(const std::string& json, const fs::path& scratch, double least) {
    const fs::path in = scratch / "summary.json";
    std::ofstream(in) << json;
    const std::string cmd =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); s=d[\"seconds\"]; "
        "print(\"%s|%s|%s|%s|%s|%s|%s|%s\" % (d[\"result\"], d[\"run\"], d[\"file\"], "
        "d[\"bytes\"], d[\"packets\"], type(s) in (int, float) and s >= float(sys.argv[2]), "
        "d[\"bytes_per_second\"] > 0, d[\"exit\"]))' " +
        in.string() + " " + std::to_string(least) + " 2>&1";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            text.append(buf, n);
        pclose(p);
    }
    return text;
}

TEST_F(SnapTest, JsonSummaryWithAnotherSettingsFile) {
    StartCamera();
    // system.ini names a port that does not exist: the picture can only
    // come through the file given with --settings.
    std::ofstream(work / "other.ini") << "[comms]\nPort=" << camsim.Port() << "\n";
    ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));

    SnapRun r = Run({"--direct", "--resolution", "1", "--settings", "other.ini", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto size = fs::file_size(work / "picture.jpg");
    EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
    // The progress texts went to stderr; stdout holds the summary alone.
    EXPECT_NE(r.err.find("Picture taken"), std::string::npos);
    const unsigned packets = static_cast<unsigned>((size + 199) / 200);
    // The direct JPEG run pauses 0.1 s, and 50 ms after each packet.
    EXPECT_EQ(ParseSummary(r.out, root, 0.1 + 0.05 * packets - 0.0005),
              "0|direct|picture.jpg|" + std::to_string(size) + "|" + std::to_string(packets) +
                  "|True|True|0\n")
        << r.out;
}

// The board run posts no step per frame; its packets are its data frames
// (camsim sends 190 picture bytes in each).
TEST_F(SnapTest, JsonSummaryOfABoardRunCountsItsDataFrames) {
    StartCamera();
    SnapRun r = Run({"--board", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto size = fs::file_size(work / "picture.jpg");
    EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
    const unsigned frames = static_cast<unsigned>((size + 189) / 190);
    // The board run waits a second for the board to take the picture.
    EXPECT_EQ(ParseSummary(r.out, root, 1.0 - 0.0005),
              "0|board|picture.jpg|" + std::to_string(size) + "|" + std::to_string(frames) +
                  "|True|True|0\n")
        << r.out;
}

// A board run names the kind of picture that came, as its check read it;
// asked for a kind, it is refused before anything is tried.
TEST_F(SnapTest, BoardRunNamesTheKindItDelivered) {
    StartCamera();
    SnapRun r = Run({"--board", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json report = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out;
    const Json& check = report["picture_check"];
    ASSERT_TRUE(check["width"].is_number()) << check.dump();
    EXPECT_EQ(report["resolution"]["label"],
              std::to_string(check["width"].get<int>()) + " x " +
                  std::to_string(check["height"].get<int>()));
    EXPECT_EQ(report["type"]["label"], "JPEG");

    const SnapRun asked = Run({"--resolution", "640x480", "--type", "grey8", "--json"});
    EXPECT_EQ(asked.status, 64);
    EXPECT_EQ(asked.out, "");
    EXPECT_NE(asked.err.find("--direct"), std::string::npos) << asked.err;
    EXPECT_NE(asked.err.find("the board serves its own kind of picture"), std::string::npos)
        << asked.err;
}

// A port that does not open: no run at all, so no result.
TEST_F(SnapTest, JsonSummaryWhenThePortDoesNotOpen) {
    ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));
    SnapRun r = Run({"--direct", "--json"});
    EXPECT_EQ(r.status, 69);
    EXPECT_NE(r.err.find("nodev"), std::string::npos) << r.err;
    EXPECT_EQ(ParseSummary(r.out, root, 0), "None|direct|None|0|0|True|False|69\n") << r.out;
}

// A run that failed half-way names no file and no byte count, whatever it
// left on disk.
TEST_F(SnapTest, JsonSummaryOfAFailedTransferNamesNoFile) {
    StartCamera({"--fault", "stop-after=2"});
    SnapRun r = Run({"--direct", "--resolution", "1", "--json"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(ParseSummary(r.out, root, 2.0 - 0.0005), "2|direct|None|0|2|True|False|2\n") << r.out;
    // ... and says where it stopped: after the packets camsim let through.
    const Json report = Json::parse(r.out, nullptr, false);
    EXPECT_EQ(report["failed_step"], "transfer") << r.out;
    EXPECT_EQ(report["error"].get<std::string>().rfind("no data for 2000 ms after packet 2 of ", 0),
              0u)
        << r.out;
}

// ---- --report and --log ---------------------------------------------------

std::string Sha256(const std::string& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    std::ostringstream hex;
    for (uint8_t b : digest)
        hex << std::hex << std::setw(2) << std::setfill('0') << int(b);
    return hex.str();
}

// The bytes of one direction in a log of camsim's line shape ("<ms> tx|rx
// <hex bytes>", ours with "  # meaning" after them).
std::string LoggedBytes(const fs::path& log, const std::string& direction) {
    std::ifstream in(log);
    std::string line, bytes;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string ms, dir, hex;
        if (!(words >> ms >> dir) || dir != direction)
            continue;
        while (words >> hex && hex != "#")
            bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    return bytes;
}

// One capture with every output asked for: the report on stdout and the one
// in its file are the same object, with the summary's fields of old; the
// picture it names is the file on disk; the full log holds every byte
// camsim logged, each way.
TEST_F(SnapTest, ReportJsonAndFullLogAgreeWithTheCapture) {
    const fs::path camsimLog = root / "camsim.log";
    StartCamera({"--log", camsimLog.string()});
    SnapRun r = Run({"--direct", "--resolution", "1", "--json", "--report", "report.json", "--log",
                     "traffic.log", "--log-full"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json printed = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(printed.is_object()) << r.out;
    EXPECT_EQ(printed, Json::parse(ReadFile(work / "report.json"), nullptr, false));
    for (const char* key : {"result", "run", "file", "bytes", "packets", "seconds",
                            "bytes_per_second", "exit", "error"})
        EXPECT_TRUE(printed.contains(key)) << key;
    EXPECT_EQ(printed["exit"], 0);
    const std::string picture = ReadFile(work / "picture.jpg");
    EXPECT_EQ(picture, ReadFile(dump / "served.jpg"));
    EXPECT_EQ(printed["picture"]["path"], (fs::canonical(work) / "picture.jpg").string());
    EXPECT_EQ(printed["picture"]["size"], picture.size());
    EXPECT_EQ(printed["picture"]["sha256"], Sha256(picture));

    // Our tx is camsim's rx. camsim logs after each write: wait until it has
    // caught up with what we received.
    const std::string sent = LoggedBytes(work / "traffic.log", "tx");
    const std::string received = LoggedBytes(work / "traffic.log", "rx");
    EXPECT_GT(received.size(), picture.size());
    testutil::WaitFor([&] { return LoggedBytes(camsimLog, "tx").size() >= received.size(); }, 5s);
    EXPECT_TRUE(sent == LoggedBytes(camsimLog, "rx"));
    EXPECT_TRUE(received == LoggedBytes(camsimLog, "tx"));
}

struct UnwritableCase {
    const char* name;
    const char* option;
    const char* path;
    const char* why;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapUnwritable : public SnapTest, public ::testing::WithParamInterface<UnwritableCase> {};

// A file asked for that cannot be written is a message naming it and a
// non-zero exit, never a silent loss; the picture is still taken, and
// nothing half-written is left behind.
TEST_P(SnapUnwritable, NamesTheFileAndExits74) {
    const UnwritableCase& c = GetParam();
    StartCamera();
    fs::create_directory(work / "taken");
    SnapRun r = Run({"--direct", "--resolution", "1", c.option, c.path});
    EXPECT_EQ(r.status, 74) << r.err;
    EXPECT_NE(r.err.find(std::string("tarvik-snap: cannot write '") + c.path + "': " + c.why),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"picture.jpg", "system.ini", "taken"}));
    EXPECT_TRUE(fs::is_empty(work / "taken"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SnapUnwritable,
    ::testing::Values(UnwritableCase{"LogInAMissingFolder", "--log", "missing/traffic.log",
                                     "No such file or directory"},
                      UnwritableCase{"ReportOverAFolder", "--report", "taken", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal named as an output file (here a pseudo-terminal; the console
// or a serial port alike) is refused for each file option: the picture is
// taken, the message names the device, the exit is 74, and not a byte went
// down the terminal.
TEST_F(SnapTest, TerminalIsRefusedAsAnOutputFile) {
    StartCamera();
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty)) << std::strerror(errno);
    for (const char* option : {"--report", "--log", "--png"}) {
        SCOPED_TRACE(option);
        SnapRun r = Run({"--direct", "--resolution", "1", option, pty.slavePath});
        EXPECT_EQ(r.status, 74) << r.err;
        EXPECT_NE(r.err.find("tarvik-snap: cannot write '" + pty.slavePath +
                             "': a terminal (the console, a serial port or a pseudo-terminal) "
                             "is not an output file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
    }
    ASSERT_EQ(write(pty.slave, "after", 5), 5);
    std::string got;
    char part[16];
    ssize_t n = 0;
    while (got.size() < 5 && (n = read(pty.master, part, sizeof part)) > 0)
        got.append(part, size_t(n));
    EXPECT_EQ(got, "after"); // the first bytes there: nothing came before
    ClosePty(pty);
}

// The files asked for go where their names lead: through a link to its
// target (a dangling one gets its target), into a terminal or a pipe
// rather than over it, and /dev/stdout is the program's own output, after
// its progress lines. The links stay links.
TEST_F(SnapTest, FileOptionsWriteWhereTheirNamesLead) {
    StartCamera();
    fs::create_directory(work / "kept");
    testutil::WriteFile(work / "kept" / "report.json", "old");
    fs::create_symlink("kept/report.json", work / "report.json");
    fs::create_symlink("kept/traffic.log", work / "traffic.log"); // not there yet
    fs::create_symlink("/dev/stdout", work / "out");
    SnapRun r = Run({"--direct", "--resolution", "1", "--report", "report.json", "--log",
                     "traffic.log", "--png", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* link : {"report.json", "traffic.log", "out"})
        EXPECT_TRUE(fs::is_symlink(work / link)) << link;
    const Json report = Json::parse(ReadFile(work / "kept" / "report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["exit"], 0);
    EXPECT_NE(ReadFile(work / "kept" / "traffic.log").find("SYNC"), std::string::npos);
    // The PNG came after the progress texts on stdout.
    const size_t png = r.out.find("\x89PNG");
    ASSERT_NE(png, std::string::npos) << r.out.substr(0, 200);
    EXPECT_EQ(r.out.rfind("OK\n", png), png - 3);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work / "kept"))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"report.json", "traffic.log"}));
}

// ---- usage ----------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* dirNamed; // a directory of this name in the working dir, or null
    int status;           // 64 bad options, 66 settings file unusable
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapBadUsage : public SnapTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SnapBadUsage, OneLineOnStderrAndItsExitCode) {
    const BadCase& c = GetParam();
    if (c.dirNamed)
        fs::create_directory(work / c.dirNamed);
    else
        ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));
    SnapRun r = Run(c.args, 10s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.rfind("tarvik-snap: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
    EXPECT_FALSE(fs::exists(work / "picture.raw"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SnapBadUsage,
    ::testing::Values(BadCase{"UnknownOption", {"--flash"}, nullptr, 64},
                      BadCase{"ResolutionNotACode", {"--resolution", "2"}, nullptr, 64},
                      BadCase{"ResolutionMissing", {"--direct", "--resolution"}, nullptr, 64},
                      BadCase{"TypeFourSkipped", {"--type=4"}, nullptr, 64},
                      BadCase{"TypeUnknownLabel", {"--type", "sepia"}, nullptr, 64},
                      BadCase{"BothRuns", {"--board", "--direct"}, nullptr, 64},
                      // The board serves its own kind: none is asked of it.
                      BadCase{"BoardGivenAResolution", {"--resolution", "640x480"}, nullptr, 64},
                      BadCase{"BoardGivenAType", {"--board", "--type", "grey8"}, nullptr, 64},
                      BadCase{"BoardLiveGivenAType", {"--live", "--type", "jpeg"}, nullptr, 64},
                      BadCase{"ValueOnAFlag", {"--json=yes"}, nullptr, 64},
                      BadCase{"ReportWithoutAFile", {"--report"}, nullptr, 64},
                      // A production option without its value: the same code.
                      BadCase{"OutWithoutAValue", {"--out"}, nullptr, 64},
                      BadCase{"RepeatNotANumber", {"--repeat", "x", "--out", "o"}, nullptr, 64},
                      BadCase{"LogFullWithoutALog", {"--log-full"}, nullptr, 64},
                      BadCase{"SettingsMissing", {"--settings", "absent.ini"}, nullptr, 66},
                      BadCase{"SettingsADirectory", {"--settings", "conf"}, "conf", 66},
                      BadCase{"SystemIniUnreadable", {"--direct"}, "system.ini", 66}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture kinds are named from their one table: --help and each
// refusal list every kind's word, and a kind's label as the window shows it
// is taken as well as its word and its older spelling.
TEST_F(SnapTest, KindsAreNamedFromTheirOneTable) {
    const SnapRun help = Run({"--help"}, 10s);
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> words;
    for (const picture::ResolutionKind& r : picture::kResolutionKinds)
        words.push_back(std::to_string(r.code) + " " + r.word);
    for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds)
        words.push_back(std::to_string(t.code) + " " + t.word + " (" + t.label + ")");
    // --help wraps its lines: compare with the spaces of the wrap undone.
    std::string flat;
    for (char c : help.out)
        if (c != '\n' && !(c == ' ' && !flat.empty() && flat.back() == ' '))
            flat += c;
    for (const std::string& word : words)
        EXPECT_NE(flat.find(word), std::string::npos) << word;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--type", "sepia"},
          {"--resolution", "2"},
          {"--direct", "--matrix=80x60:sepia", "--out", "o"}}) {
        const SnapRun r = Run(args, 10s);
        EXPECT_EQ(r.status, 64) << args.back();
        const auto& table = args[0] == "--resolution"
                                ? std::vector<std::string>(words.begin(), words.begin() + 4)
                                : std::vector<std::string>(words.begin() + 4, words.end());
        for (const std::string& word : table)
            EXPECT_NE(r.err.find(word), std::string::npos) << args.back() << ": " << r.err;
    }
    // Taken: the refusal that follows is the settings file's (66), not the
    // option's (64).
    for (const char* type : {"16-bit colour", "colour16", "color16", "6"}) {
        const SnapRun r = Run(
            {"--direct", "--type", type, "--resolution", "640 x 480", "--settings", "absent.ini"},
            10s);
        EXPECT_EQ(r.status, 66) << type << ": " << r.err;
    }
}

TEST_F(SnapTest, HelpPrintsUsage) {
    SnapRun r = Run({"--help"}, 10s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tarvik-snap", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    // A terminal's 80 columns hold every line, the exit codes' included.
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_LT(line.size(), 80u) << line;
    // Examples, which the manual page takes from here.
    EXPECT_NE(r.out.find("\nExamples:\n  tarvik-snap --direct --resolution 640x480"),
              std::string::npos);
}

} // namespace
