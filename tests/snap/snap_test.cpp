// tarvik-snap as a user runs it: the real binary in a working directory of
// its own, against camsim on a pseudo-terminal, checked by exit status,
// printed texts and the picture file it leaves behind.
#include "snap_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;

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

    // Not a terminal: every text on a line of its own, in order.
    std::istringstream lines(r.out);
    std::string line, shown;
    int packetLines = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("Reading packet ", 0) == 0) {
            EXPECT_EQ(line, "Reading packet " + std::to_string(packetLines));
            ++packetLines;
        } else {
            shown += line + "\n";
        }
    }
    EXPECT_EQ(shown, c.out);
    if (!c.args.empty() && c.args[0] == "--direct") {
        EXPECT_GT(packetLines, 0);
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

struct SilentCase {
    const char* name;
    const char* run;
    int status;
    const char* out;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapSilent : public SnapTest, public ::testing::WithParamInterface<SilentCase> {};

// The direct run gives up after its sync attempts with result 1; the board
// run waits 10 s for the first acknowledgement and then posts no result.
TEST_P(SnapSilent, ExitsWithTheRunsResult) {
    const SilentCase& c = GetParam();
    StartCamera({"--fault", "silent"});
    SnapRun r = Run({c.run});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Runs, SnapSilent,
                         ::testing::Values(SilentCase{"Direct", "--direct", 1,
                                                      "Syncing with camera..\nError\n"},
                                           SilentCase{"Board", "--board", 99,
                                                      "Taking Picture...\n"
                                                      "Failed to send command\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapTest, BoardNoticeGoesToStderr) {
    StartCamera();
    fs::create_directory(work / "picture.jpg.partial"); // cannot be opened for writing
    SnapRun r = Run({"--board"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Taking Picture...\nError\n");
    EXPECT_NE(r.err.find("Create JPEG: Error creating JPEG file"), std::string::npos) << r.err;
}

// ---- --json and --settings ------------------------------------------------

// Parses the summary with Python's JSON reader and prints the fields in a
// fixed form: result|run|file|bytes|packets|seconds>0|bytes_per_second>0.
std::string ParseSummary(const std::string& json, const fs::path& scratch) {
    const fs::path in = scratch / "summary.json";
    std::ofstream(in) << json;
    const std::string cmd =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(\"%s|%s|%s|%s|%s|%s|%s\" % (d[\"result\"], d[\"run\"], d[\"file\"], d[\"bytes\"], "
        "d[\"packets\"], d[\"seconds\"] > 0, d[\"bytes_per_second\"] > 0))' " +
        in.string() + " 2>&1";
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
    EXPECT_EQ(ParseSummary(r.out, root), "0|direct|picture.jpg|" + std::to_string(size) + "|" +
                                             std::to_string(packets) + "|True|True\n")
        << r.out;
}

TEST_F(SnapTest, JsonSummaryOfAFailedRun) {
    ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));
    SnapRun r = Run({"--direct", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("serial port nodev did not open"), std::string::npos) << r.err;
    EXPECT_EQ(ParseSummary(r.out, root), "1|direct|None|0|0|True|False\n") << r.out;
}

// ---- usage ----------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* dirNamed; // a directory of this name in the working dir, or null
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapBadUsage : public SnapTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SnapBadUsage, OneLineOnStderrAndExitTwo) {
    const BadCase& c = GetParam();
    if (c.dirNamed)
        fs::create_directory(work / c.dirNamed);
    else
        ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));
    SnapRun r = Run(c.args, 10s);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.rfind("tarvik-snap: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
    EXPECT_FALSE(fs::exists(work / "picture.raw"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SnapBadUsage,
    ::testing::Values(BadCase{"UnknownOption", {"--flash"}, nullptr},
                      BadCase{"ResolutionNotACode", {"--resolution", "2"}, nullptr},
                      BadCase{"ResolutionMissing", {"--direct", "--resolution"}, nullptr},
                      BadCase{"TypeFourSkipped", {"--type=4"}, nullptr},
                      BadCase{"TypeUnknownLabel", {"--type", "sepia"}, nullptr},
                      BadCase{"BothRuns", {"--board", "--direct"}, nullptr},
                      BadCase{"ValueOnAFlag", {"--json=yes"}, nullptr},
                      BadCase{"SettingsMissing", {"--settings", "absent.ini"}, nullptr},
                      BadCase{"SettingsADirectory", {"--settings", "conf"}, "conf"},
                      BadCase{"SystemIniUnreadable", {"--direct"}, "system.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapTest, HelpPrintsUsage) {
    SnapRun r = Run({"--help"}, 10s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tarvik-snap", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

} // namespace
