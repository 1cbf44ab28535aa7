// The traffic tap against camsim's own traffic log: whatever the protocol,
// the modem dialogue or the fault camsim plays, the bytes the tap recorded
// are the bytes camsim logged, in the same order and direction, and the
// annotated log names what went over the line.
#include "camsim_fixture.h"
#include "traffic_log.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace capturetest;

namespace {

// One direction's bytes between two changes of direction, as this system
// sees them (tx to the camera).
struct Turn {
    TrafficDirection direction;
    Bytes bytes;
    bool operator==(const Turn& o) const { return direction == o.direction && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Turn& t) {
    return os << (t.direction == TrafficDirection::Tx ? "tx " : "rx ") << t.bytes.size()
              << " bytes";
}

void AddToTurns(std::vector<Turn>& turns, TrafficDirection d, const Bytes& bytes) {
    if (bytes.empty())
        return;
    if (turns.empty() || turns.back().direction != d)
        turns.push_back({d, {}});
    turns.back().bytes.insert(turns.back().bytes.end(), bytes.begin(), bytes.end());
}

std::vector<Turn> TapTurns(const TrafficTap& tap) {
    std::vector<Turn> turns;
    for (size_t i = 0; i < tap.ChunkCount(); ++i) {
        TrafficChunk c = tap.Chunk(i);
        AddToTurns(turns, c.direction, Bytes(c.data, c.data + c.length));
    }
    return turns;
}

Bytes HexTokens(std::istringstream& words, const std::string& stopAt) {
    Bytes out;
    std::string token;
    while (words >> token && token != stopAt)
        out.push_back(uint8_t(std::strtoul(token.c_str(), nullptr, 16)));
    return out;
}

// camsim's log in this system's directions: what camsim read ("rx") is what
// this system sent.
std::vector<Turn> CamsimTurns(const std::string& path) {
    std::vector<Turn> turns;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string time, kind;
        if (!(words >> time >> kind) || (kind != "rx" && kind != "tx"))
            continue;
        AddToTurns(turns, kind == "rx" ? TrafficDirection::Tx : TrafficDirection::Rx,
                   HexTokens(words, ""));
    }
    return turns;
}

// Our annotated log with every byte, read back from its file.
std::vector<Turn> LogFileTurns(const std::string& path) {
    std::vector<Turn> turns;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string time, kind;
        words >> time >> kind;
        AddToTurns(turns, kind == "tx" ? TrafficDirection::Tx : TrafficDirection::Rx,
                   HexTokens(words, "#"));
    }
    return turns;
}

Bytes Stream(const std::vector<Turn>& turns, TrafficDirection d) {
    Bytes out;
    for (const Turn& t : turns)
        if (t.direction == d)
            out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Case {
    const char* name;
    std::vector<std::string> camsimArgs;
    bool board;
    int pictureType;
    std::vector<std::string> iniLines; // beyond Port=
    int result;                        // PROGRESS_RESULT + n; -1: PROGRESS_FAILED
    std::vector<std::string> meanings; // each somewhere in the annotated log
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> kModemIni = {"Connection=Modem", "ModemInit=ATZ",
                                            "Telephone=5551234"};

const Case kCases[] = {
    {"DirectJpeg",
     {},
     false,
     7,
     {},
     0,
     {"# SYNC\n", "# ACK of SYNC\n", "# INIT type 7 (jpeg) resolution 1 (80x60)", "ACK of INIT",
      "SET_PACKET_SIZE 200 bytes", "ACK of GET_PICTURE", "DATA length ", "packet 0 header",
      ", the last", "ACK of the last packet (F0 F0)"}},
    {"DirectRaw",
     {},
     false,
     3,
     {},
     0,
     {"GET_PICTURE raw (p1 0x02)", "DATA length 4800", "ACK of DATA: start the raw stream",
      "raw block 24, 200 bytes (4800 of 4800), the last", "ACK of the last raw block"}},
    {"ModemDirect",
     {"--modem", "--connect-delay", "50"},
     false,
     7,
     kModemIni,
     0,
     {"modem command \"ATZ\"", "modem reply \"OK\"", "modem command \"ATD5551234\"",
      "modem reply \"CONNECT\"", "ACK of the last packet (F0 F0)", "modem escape \"+++\"",
      "modem reply \"NO CARRIER\"", "modem command \"ATH\""}},
    {"Silent", {"--fault", "silent"}, false, 7, {}, 1, {}},
    {"StopAfter",
     {"--fault", "stop-after=3"},
     false,
     7,
     {},
     2,
     {"packet 2, 200 bytes (600 of ", "ACK packet 3 (3 received)",
      "# the picture transfer ended after 600 of "}},
    {"HangupAfter",
     {"--fault", "hangup-after=2"},
     false,
     7,
     {},
     2,
     {"packet 1, 200 bytes (400 of ", "# the picture transfer ended after 400 of "}},
    {"OverlongPackets", {"--fault", "overlong-packets"}, false, 7, {}, 2, {"more than announced"}},
    {"DirectRefuse",
     {"--fault", "refuse=0x01"},
     false,
     7,
     {},
     2,
     {"id 0x0f, parameters 01 00 00 00: no reply of this protocol"}},
    {"BoardJpeg",
     {},
     true,
     7,
     {},
     0,
     {"# '=' to '1' from '9', argument 'M'", "# ACK to '9' from '1'", "# '<' to '1' from '9'",
      "DATA to '9' from '1', 190 bytes", "END to '9' from '1'"}},
    {"BoardNoise", {"--fault", "noise"}, true, 7, {}, 0, {"noise 6 bytes, dropped; ACK to '9'"}},
    {"BoardWrongAddress",
     {"--fault", "wrong-address"},
     true,
     7,
     {},
     0,
     {"# dropped: ACK to '1' from '1': addressed to '1', not '9'; ACK to '9' from '1'\n",
      "dropped: DATA to '1' from '1', 190 bytes: addressed to '1', not '9'; DATA to '9' from "
      "'1', 190 bytes"}},
    {"BoardOversizeLength",
     {"--fault", "oversize-length"},
     true,
     7,
     {},
     0,
     {"dropped: DATA to '9' from '1', length 250, more than 194; noise "}},
    {"BoardRefuse",
     {"--fault", "refuse=<"},
     true,
     7,
     {},
     1,
     {"# type 0x15 to '9' from '1' (neither ACK, DATA nor END)"}},
};

class TrafficAgainstCamsim : public CamsimTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        gComm.Close();
        gComm.SetTrafficTap(nullptr);
        CamsimTest::TearDown();
    }

    TrafficTap tap;
};

TEST_P(TrafficAgainstCamsim, SameBytesAsCamsimLogged) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartCamsim(c.camsimArgs));
    if (!c.iniLines.empty()) {
        ASSERT_TRUE(WriteSystemIni(dir, camsim.Port(), c.iniLines));
    }

    // As the picture command does: open (and dial), run, close (and hang up).
    tap.Start();
    gComm.SetTrafficTap(&tap);
    ASSERT_EQ(c.board ? gComm.Open(38400, RS485) : gComm.Open(0, 0), 0);
    const std::vector<Message> messages = RunCapture(c.board ? 1 : 0, 1, c.pictureType);
    gComm.Close();
    gComm.SetTrafficTap(nullptr);

    const int expected = c.result < 0 ? PROGRESS_FAILED : PROGRESS_RESULT + c.result;
    bool found = false;
    for (const Message& m : messages)
        found = found || m.code == expected;
    EXPECT_TRUE(found) << "no message " << std::hex << expected;
    EXPECT_FALSE(tap.Cut());

    // camsim logs after each read and write: what it wrote may be read and
    // the capture over before the line is in its log. Wait until it has
    // logged as much as we recorded each way.
    const std::vector<Turn> ours = TapTurns(tap);
    const size_t sent = Stream(ours, TrafficDirection::Tx).size();
    const size_t received = Stream(ours, TrafficDirection::Rx).size();
    std::vector<Turn> theirs;
    testutil::WaitFor(
        [&] {
            theirs = CamsimTurns(LogPath());
            return Stream(theirs, TrafficDirection::Tx).size() >= sent &&
                   Stream(theirs, TrafficDirection::Rx).size() >= received;
        },
        std::chrono::seconds(5));
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(Stream(ours, TrafficDirection::Tx), Stream(theirs, TrafficDirection::Tx));
    EXPECT_EQ(Stream(ours, TrafficDirection::Rx), Stream(theirs, TrafficDirection::Rx));
    EXPECT_EQ(ours, theirs) << "the directions interleave differently";

    // The log file with every byte holds the same bytes; the short one names
    // what they mean.
    std::string error;
    const std::string full = dir + "/traffic-full.log";
    ASSERT_TRUE(WriteTrafficLog(full, AnnotateTraffic(tap, {true, false}), &error)) << error;
    EXPECT_EQ(LogFileTurns(full), ours);
    const std::string text = FormatTrafficLog(AnnotateTraffic(tap));
    for (const std::string& m : c.meanings)
        EXPECT_NE(text.find(m), std::string::npos) << "\"" << m << "\" not in\n" << text;
    if (std::string(c.name) == "Silent") {
        EXPECT_EQ(Count(text, "  # SYNC\n"), size_t(CamThread::kSyncAttempts)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Traffic, TrafficAgainstCamsim, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
