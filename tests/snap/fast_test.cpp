// The direct run's fast transfer through tarvik-snap against camsim: larger
// packets and shorter pauses from [capture] and the options, the values it
// refuses, what the report says about them, a camera that needs a pause,
// and the search for the fastest settings.
#include "snap_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;
using Json = nlohmann::ordered_json;

namespace {

class SnapFast : public snaptest::SnapFixture {
protected:
    // Names camsim's port in system.ini, with these lines after [comms].
    void WriteIni(const std::vector<std::string>& lines) {
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port(), lines));
    }
    // The run's report (--report), parsed; null when there is none.
    Json Report() const {
        const std::string text = ReadFile(root / "report.json");
        return text.empty() ? Json() : Json::parse(text);
    }
    // camsim's traffic log, which these tests ask for.
    std::string Log() const { return (root / "camsim.log").string(); }
};

std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// The bytes of the 6-byte frame with id `id` that the system sent, from
// camsim's log; empty when none.
std::vector<std::string> FramesWithId(const std::string& log, const char* id) {
    // One string: a frame may have come in two reads.
    std::string all;
    for (const std::string& line : CamSimLogLines(log, "rx"))
        all += line + " ";
    std::vector<std::string> out;
    const std::string start = "aa " + std::string(id) + " ";
    for (size_t at = all.find(start); at != std::string::npos; at = all.find(start, at + 1))
        out.push_back(all.substr(at, 17));
    return out;
}

// ---- the picture arrives whole with 512-byte packets and no pause --------

struct FastCase {
    const char* name;
    std::vector<std::string> args; // after --direct
    std::vector<std::string> ini;  // lines after [comms]
    const char* file;
    const char* served;
    int packetSize;
    int ackPause;
};

void PrintTo(const FastCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapFastPicture : public SnapFast, public ::testing::WithParamInterface<FastCase> {};

TEST_P(SnapFastPicture, ArrivesWholeAndTheReportSaysHow) {
    const FastCase& c = GetParam();
    StartCamera({"--log", Log()});
    WriteIni(c.ini);
    std::vector<std::string> args = {"--direct", "--report", (root / "report.json").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SnapRun r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string served = ReadFile(dump / c.served);
    ASSERT_GT(served.size(), 1000u);
    EXPECT_TRUE(ReadFile(work / c.file) == served) << c.file << " differs from what camsim served";

    // The size asked for, low byte first in p2 and p3.
    const std::vector<std::string> asked = FramesWithId(Log(), "06");
    ASSERT_EQ(asked.size(), 1u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "aa 06 08 %02x %02x 00", c.packetSize & 0xFF,
                  c.packetSize >> 8);
    EXPECT_EQ(asked[0], expected);

    const Json report = Report();
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["packet_size"], c.packetSize);
    EXPECT_EQ(report["ack_pause_ms"], c.ackPause);
    // 8N1: 10 bits a byte at the default speed of 9600 bit/s.
    EXPECT_EQ(report["line_limit_bytes_per_second"], 960.0);
    // The least time holds exactly the pauses made: none for a pause of 0,
    // so it is the pure line time.
    ASSERT_TRUE(report["pure_line_seconds"].is_number());
    ASSERT_TRUE(report["pure_line_ratio"].is_number());
    // The run's last acknowledgement is not waited for: its 6 bytes are left out.
    EXPECT_EQ(report["trailing_bytes"], 6);
    EXPECT_DOUBLE_EQ(report["pure_line_seconds"].get<double>(),
                     std::round((report["line_bytes"].get<double>() - 6) * 10 / 9600 * 1000) /
                         1000);
    if (c.ackPause == 0) {
        EXPECT_EQ(report["least_seconds"], report["pure_line_seconds"]);
    }
    if (std::string(c.file) == "picture.jpg") {
        // 510 data bytes a packet: the packet buffer holds data and 2 more.
        const size_t perPacket = std::min(c.packetSize, 510);
        EXPECT_EQ(report["packets"], (served.size() + perPacket - 1) / perPacket);
        EXPECT_EQ(report["packets_expected"], report["packets"]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Direct, SnapFastPicture,
    ::testing::Values(FastCase{"JpegFromOptions",
                               {"--resolution", "5", "--packet-size", "512", "--ack-pause", "0"},
                               {},
                               "picture.jpg",
                               "served.jpg",
                               512,
                               0},
                      FastCase{"RawFromOptions",
                               {"--resolution", "1", "--type", "grey8", "--packet-size", "512",
                                "--ack-pause", "0"},
                               {},
                               "picture.raw",
                               "served.raw",
                               512,
                               0},
                      FastCase{"JpegFromTheFile",
                               {"--resolution", "5"},
                               {"[capture]", "PacketSize=512", "AckPause=0"},
                               "picture.jpg",
                               "served.jpg",
                               512,
                               0},
                      // The options win over the file.
                      FastCase{"OptionsOverTheFile",
                               {"--resolution", "3", "--packet-size", "300", "--ack-pause", "5"},
                               {"[capture]", "PacketSize=64", "AckPause=900"},
                               "picture.jpg",
                               "served.jpg",
                               300,
                               5},
                      FastCase{"RawFromTheFile",
                               {"--resolution", "1", "--type", "colour16"},
                               {"[capture]", "PacketSize=511", "AckPause=0"},
                               "picture.raw",
                               "served.raw",
                               511,
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapFast, DefaultsAreRecordedAndTheBoardRunHasNone) {
    StartCamera();
    SnapRun r = Run({"--direct", "--resolution", "1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json report = Json::parse(LastLine(r.out));
    EXPECT_EQ(report["packet_size"], 200);
    EXPECT_EQ(report["ack_pause_ms"], 50);

    r = Run({"--board", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    report = Json::parse(LastLine(r.out));
    EXPECT_TRUE(report["packet_size"].is_null());
    EXPECT_TRUE(report["ack_pause_ms"].is_null());
    EXPECT_EQ(report["line_limit_bytes_per_second"], 3840.0) << "38400 bit/s, 10 bits a byte";
}

TEST_F(SnapFast, NoLineLimitWhenThePortDidNotOpen) {
    ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));
    SnapRun r = Run({"--direct", "--json"});
    EXPECT_EQ(r.status, 69);
    const Json report = Json::parse(LastLine(r.out));
    EXPECT_TRUE(report["line_limit_bytes_per_second"].is_null());
    EXPECT_EQ(report["packet_size"], 200) << "what was asked for";
}

// ---- values out of range: never clamped, the capture does not start ------

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> ini; // after [comms]
    int status;
    const char* message; // the whole stderr line after "tarvik-snap: "
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class SnapFastRefused : public SnapFast, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SnapFastRefused, NamesValueSourceAndRangeAndTakesNoPicture) {
    const RefusedCase& c = GetParam();
    StartCamera({"--log", Log()});
    WriteIni(c.ini);
    SnapRun r = Run(c.args, 10s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("tarvik-snap: ") + c.message + "\n");
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
    EXPECT_FALSE(fs::exists(work / "picture.raw"));
    EXPECT_TRUE(CamSimLogLines(Log(), "rx").empty()) << "the camera was spoken to";
}

INSTANTIATE_TEST_SUITE_P(
    Values, SnapFastRefused,
    ::testing::Values(
        RefusedCase{"PacketSizeOptionBelow",
                    {"--direct", "--packet-size", "63"},
                    {},
                    64,
                    "--packet-size 63 is out of range: allowed 64 to 512"},
        RefusedCase{"PacketSizeOptionAbove",
                    {"--direct", "--packet-size", "513"},
                    {},
                    64,
                    "--packet-size 513 is out of range: allowed 64 to 512"},
        RefusedCase{"PacketSizeOptionHuge",
                    {"--direct", "--packet-size", "99999999999999999999"},
                    {},
                    64,
                    "--packet-size 99999999999999999999 is out of range: allowed 64 to 512"},
        RefusedCase{"PacketSizeOptionNotANumber",
                    {"--direct", "--packet-size", "512b"},
                    {},
                    64,
                    "--packet-size 512b is not a whole number: allowed 64 to 512"},
        RefusedCase{"AckPauseOptionNegative",
                    {"--direct", "--ack-pause=-1"},
                    {},
                    64,
                    "--ack-pause -1 is out of range: allowed 0 to 1000 ms"},
        RefusedCase{"AckPauseOptionAbove",
                    {"--direct", "--ack-pause", "1001"},
                    {},
                    64,
                    "--ack-pause 1001 is out of range: allowed 0 to 1000 ms"},
        RefusedCase{"OptionOnTheBoardRun",
                    {"--packet-size", "512"},
                    {},
                    64,
                    "option --packet-size is for the direct run (--direct)"},
        RefusedCase{"PacketSizeFileAbove",
                    {"--direct"},
                    {"[capture]", "PacketSize=600"},
                    66,
                    "PacketSize=600 in [capture] of system.ini is out of range: allowed 64 to 512"},
        RefusedCase{"PacketSizeFileZero",
                    {"--direct"},
                    {"[capture]", "PacketSize=0"},
                    66,
                    "PacketSize=0 in [capture] of system.ini is out of range: allowed 64 to 512"},
        RefusedCase{"AckPauseFileAbove",
                    {"--direct"},
                    {"[capture]", "AckPause=1500"},
                    66,
                    "AckPause=1500 in [capture] of system.ini is out of range: allowed 0 to "
                    "1000 ms"},
        RefusedCase{"AckPauseFileNotANumber",
                    {"--direct"},
                    {"[capture]", "AckPause = 20ms"},
                    66,
                    "AckPause=20ms in [capture] of system.ini is not a whole number: allowed 0 "
                    "to 1000 ms"},
        // The file is refused even where an option would replace its value.
        RefusedCase{"FileRefusedUnderAnOption",
                    {"--direct", "--packet-size", "200"},
                    {"[capture]", "PacketSize=1024"},
                    66,
                    "PacketSize=1024 in [capture] of system.ini is out of range: allowed 64 to "
                    "512"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a camera that needs a pause -----------------------------------------

// camsim ignores an acknowledgement that comes within 30 ms of the packet:
// with no pause the camera falls silent, and the reason says so and points
// at the pause.
TEST_F(SnapFast, NoPauseForACameraThatNeedsOneStopsIt) {
    StartCamera({"--min-ack-gap", "30"});
    SnapRun r = Run({"--direct", "--packet-size", "512", "--ack-pause", "0"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::string reason = LastLine(r.err);
    EXPECT_EQ(reason.rfind("tarvik-snap: the camera stopped answering after ", 0), 0u) << reason;
    EXPECT_NE(reason.find("sent after a pause of 0 ms (AckPause 0)"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
}

// The search against that camera: the largest packet size passes at the
// camera's own pace, and the pause it finds is one that took its pictures,
// not none (which stops the camera). It prints the lines and leaves the
// settings file alone. The pause is not held to the camera's 30 ms: on a
// loaded machine an acknowledgement comes later than its pause, so a
// shorter pause may pass there, rightly, as it did on the line.
TEST_F(SnapFast, FindFastestFindsThePauseTheCameraNeeds) {
    StartCamera({"--min-ack-gap", "30"});
    const std::string ini = ReadFile(work / "system.ini");
    // The link check first, then the search, as a bench engineer runs it.
    SnapRun r = Run({"--check", "--find-fastest"}, 300s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string lines = "[capture]\nPacketSize=512\nAckPause=";
    const size_t at = r.out.find(lines);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(0, at).find("Result:"), std::string::npos) << r.out;
    const std::string found = r.out.substr(at);
    const int pause = std::stoi(found.substr(lines.size()));
    EXPECT_GT(pause, 0) << r.err;
    EXPECT_LE(pause, 50) << r.err;
    EXPECT_NE(
        r.err.find("PacketSize=512 AckPause=" + std::to_string(pause) + ": 3 pictures in a row"),
        std::string::npos)
        << "the pause found did not take its pictures\n"
        << r.err;
    EXPECT_EQ(found.back(), '\n');
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 3) << r.out;
    EXPECT_EQ(ReadFile(work / "system.ini"), ini);
    EXPECT_NE(r.err.find("PacketSize=512 AckPause=0: failed after 0 pictures: the camera stopped "
                         "answering"),
              std::string::npos)
        << r.err;
}

TEST_F(SnapFast, FindFastestTakesEverythingFromAQuickCamera) {
    StartCamera();
    SnapRun r = Run({"--find-fastest"}, 120s);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[capture]\nPacketSize=512\nAckPause=0\n");
    EXPECT_NE(r.err.find("6 captures"), std::string::npos) << r.err;
}

TEST_F(SnapFast, FindFastestWithoutAPortSaysWhy) {
    ASSERT_TRUE(WriteSystemIni(work.string(), "nodev"));
    SnapRun r = Run({"--find-fastest"}, 30s);
    EXPECT_EQ(r.status, 69);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(LastLine(r.err).find("serial port did not open"), std::string::npos) << r.err;
}

// Each new option starts a line of its own in --help, as the others do.
TEST_F(SnapFast, HelpListsTheOptions) {
    SnapRun r = Run({"--help"}, 10s);
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--packet-size N", "--ack-pause MS", "--find-fastest", "--json"})
        EXPECT_NE(r.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
}

} // namespace
