// Whole captures through the capture session against camsim with its own
// traffic log: whatever the protocol, the modem dialogue or the fault camsim
// plays, the bytes the tap recorded are the bytes camsim logged, in the same
// order and direction, the annotated log names what went over the line, and
// the report explains the capture: on failure the step and the number
// camsim's fault set, on success figures that agree with the picture camsim
// served and with the report's own times.
#include "camsim_fixture.h"
#include "capture_session.h"
#include "traffic_log.h"

#include <nettle/sha2.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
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

// For each byte one side sends, how many bytes of the other direction the
// same side had before it: the turns give each side's own order.
std::vector<size_t> SeenBefore(const std::vector<Turn>& turns, TrafficDirection d) {
    std::vector<size_t> seen;
    size_t other = 0;
    for (const Turn& t : turns) {
        if (t.direction == d)
            seen.insert(seen.end(), t.bytes.size(), other);
        else
            other += t.bytes.size();
    }
    return seen;
}

// The two logs tell the same story when every byte was sent after the bytes
// it answers: this system sends its k-th byte after reading r bytes, so
// camsim wrote at least r bytes before reading it; camsim writes its j-th
// byte after reading t bytes, so this system had sent at least t bytes
// before reading it. The exact interleaving is the scheduler's: a reply
// may reach this system in two reads, and the next command go out between
// them (seen under load), while camsim logged the reply as one write.
void ExpectSameCausality(const std::vector<Turn>& ours, const std::vector<Turn>& theirs) {
    const std::vector<size_t> oursTx = SeenBefore(ours, TrafficDirection::Tx);
    const std::vector<size_t> theirsTx = SeenBefore(theirs, TrafficDirection::Tx);
    for (size_t k = 0; k < oursTx.size() && k < theirsTx.size(); ++k)
        if (oursTx[k] > theirsTx[k]) {
            ADD_FAILURE() << "sent byte " << k << " after reading " << oursTx[k]
                          << " bytes, but camsim had written only " << theirsTx[k]
                          << " when it read it";
            return;
        }
    const std::vector<size_t> oursRx = SeenBefore(ours, TrafficDirection::Rx);
    const std::vector<size_t> theirsRx = SeenBefore(theirs, TrafficDirection::Rx);
    for (size_t j = 0; j < oursRx.size() && j < theirsRx.size(); ++j)
        if (theirsRx[j] > oursRx[j]) {
            ADD_FAILURE() << "camsim wrote byte " << j << " after reading " << theirsRx[j]
                          << " bytes, but only " << oursRx[j] << " had been sent when it came";
            return;
        }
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
    int result;                        // PROGRESS_RESULT's result; -1: PROGRESS_FAILED
    std::vector<std::string> meanings; // each somewhere in the annotated log
    const char* step = nullptr;        // the report's failed_step; null: a picture taken
    const char* reason = "";           // the start of the report's error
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
    {"Silent",
     {"--fault", "silent"},
     false,
     7,
     {},
     1,
     {},
     "sync",
     "the camera did not answer SYNC in 60 attempts of 20 ms each"},
    {"StopAfter",
     {"--fault", "stop-after=3"},
     false,
     7,
     {},
     2,
     {"packet 2, 200 bytes (600 of ", "ACK packet 3 (3 received)",
      "# the picture transfer ended after 600 of "},
     "transfer",
     "no data for 2000 ms after packet 3 of 10"},
    {"HangupAfter",
     {"--fault", "hangup-after=2"},
     false,
     7,
     {},
     2,
     {"packet 1, 200 bytes (400 of ", "# the picture transfer ended after 400 of "},
     "transfer",
     "the line went down (hang-up or device error) after packet 2 of 10"},
    {"OverlongPackets",
     {"--fault", "overlong-packets"},
     false,
     7,
     {},
     2,
     {"more than announced"},
     "transfer",
     "the packets carried 1,839 bytes, more than the 1,838 announced; then no data for 2000 ms "
     "after packet 10 of 10"},
    {"DirectRefuse",
     {"--fault", "refuse=0x01"},
     false,
     7,
     {},
     2,
     {"id 0x0f, parameters 01 00 00 00: no reply of this protocol"},
     "command",
     "the camera refused INIT (it answered id 0x0f, not ACK)"},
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
     {"# type 0x15 to '9' from '1' (neither ACK, DATA nor END)"},
     "command",
     "the board refused '<' (it answered type 0x15, not ACK)"},
    // The first command refused: the same answer the board's silence gives
    // (no result, PROGRESS_FAILED), without its 10 s wait.
    {"BoardRefuseFirst",
     {"--fault", "refuse=="},
     true,
     7,
     {},
     -1,
     {"# type 0x15 to '9' from '1' (neither ACK, DATA nor END)"},
     "command",
     "the board refused '=' (it answered type 0x15, not ACK)"},
    {"BoardHangupAfter",
     {"--fault", "hangup-after=2"},
     true,
     7,
     {},
     1,
     {},
     "transfer",
     "the line went down (hang-up or device error) after data frame 2 (380 bytes)"},
};

std::string Sha256(const Bytes& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    std::ostringstream hex;
    for (uint8_t b : digest)
        hex << std::hex << std::setw(2) << std::setfill('0') << int(b);
    return hex.str();
}

double Number(const nlohmann::ordered_json& value) {
    return value.is_number() ? value.get<double>() : NAN;
}

// The figures of a report of a picture taken, against the picture camsim
// served and against the report's own times.
void ExpectFiguresAgree(const nlohmann::ordered_json& r, const Case& c, const Bytes& served,
                        const std::string& dir) {
    const bool raw = !c.board && !picture::IsJpeg(c.pictureType);
    const std::string file = raw ? "picture.raw" : "picture.jpg";
    ASSERT_TRUE(r["picture"].is_object()) << r.dump(2);
    EXPECT_EQ(r["picture"]["path"], dir + "/" + file);
    EXPECT_EQ(r["file"], file);
    EXPECT_EQ(ReadFileBytes(dir + "/" + file), served);
    EXPECT_EQ(r["picture"]["size"], served.size());
    EXPECT_EQ(r["bytes"], served.size());
    EXPECT_EQ(r["picture"]["sha256"], Sha256(served));
    EXPECT_EQ(r["bytes_received"], served.size());
    // What camsim served, in its units: 200-byte JPEG packets and raw
    // blocks, 190-byte board data frames.
    const size_t unit = c.board ? 190 : 200;
    EXPECT_EQ(r["packets"], (served.size() + unit - 1) / unit);
    if (!c.board) {
        EXPECT_EQ(r["bytes_announced"], served.size());
        EXPECT_EQ(r["packets_expected"], r["packets"]);
        EXPECT_EQ(r["sync_attempts"], r["retries"].get<int>() + 1);
    }

    // The phases split the time: none is missing, and together they are
    // no longer than the capture (the gaps between them, thread start and
    // message delivery, only add to it).
    const auto& p = r["phases"];
    for (const char* phase : {"open", "commands", "transfer", "close"})
        EXPECT_TRUE(p[phase].is_number()) << "phase " << phase << " missing: " << p.dump();
    const double sync = c.board ? 0 : Number(p["sync"]);
    EXPECT_EQ(p["sync"].is_null(), c.board);
    const double run = sync + Number(p["commands"]) + Number(p["transfer"]);
    const double seconds = Number(r["seconds"]);
    EXPECT_LE(Number(p["open"]) + run, seconds + 0.004);
    // Rates from the figures beside them (each time to the millisecond).
    EXPECT_NEAR(Number(r["bytes_per_second"]), served.size() / seconds,
                served.size() / seconds * 0.0005 / seconds + 0.1);
    const double transfer = Number(p["transfer"]);
    EXPECT_GE(Number(r["transfer_bytes_per_second"]), served.size() / (transfer + 0.0005) - 0.1);
    if (transfer > 0.0005) {
        EXPECT_LE(Number(r["transfer_bytes_per_second"]),
                  served.size() / (transfer - 0.0005) + 0.1);
    }
    // The least time: every byte of the run at the line's 10 bits a byte
    // but the last acknowledgement (the run does not wait for it to cross),
    // plus the pauses the protocol makes; the ratio is the run's time to it.
    // The run's bytes: all of the line's but for a modem's dialogue.
    const uint64_t lineBytes =
        r["traffic"]["tx_bytes"].get<uint64_t>() + r["traffic"]["rx_bytes"].get<uint64_t>();
    if (c.iniLines.empty()) {
        EXPECT_EQ(r["line_bytes"], lineBytes);
    } else {
        EXPECT_LT(r["line_bytes"].get<uint64_t>(), lineBytes);
    }
    const double speed = Number(r["line"]["speed"]);
    const double packets = Number(r["packets"]);
    const double pauses = c.board ? 1.0 : raw ? 0.1 : 0.1 + 0.05 * packets;
    EXPECT_EQ(r["trailing_bytes"], c.board ? 0 : 6);
    EXPECT_NEAR(Number(r["least_seconds"]),
                (Number(r["line_bytes"]) - Number(r["trailing_bytes"])) * 10 / speed + pauses,
                0.001);
    // Each figure is rounded: the phases to the millisecond, the least time
    // to the millisecond and the ratio to four places.
    const double ratio = Number(r["line_ratio"]);
    EXPECT_NEAR(ratio * Number(r["least_seconds"]), run,
                0.002 + 0.0005 * ratio + 0.0001 * Number(r["least_seconds"]));
    EXPECT_EQ(r["traffic"]["cut"], false);
}

class TrafficAgainstCamsim : public CamsimTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TrafficAgainstCamsim, SameBytesAsCamsimLoggedAndAReportThatExplains) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartCamsim(c.camsimArgs));
    if (!c.iniLines.empty()) {
        ASSERT_TRUE(WriteSystemIni(dir, camsim.Port(), c.iniLines));
    }

    // As the picture command does: open (and dial), run, close (and hang up).
    CaptureRequest request;
    request.board = c.board;
    request.kind = {1, c.pictureType};
    CaptureSession session(request);
    ASSERT_EQ(session.Open(), 0);
    std::vector<Message> messages;
    ASSERT_TRUE(session.RunInConsole(
        [&](const Progress& info, const wxString& text) {
            messages.push_back({info, text.ToStdString()});
        },
        nullptr));
    session.Close();
    EXPECT_EQ(gComm.GetTrafficTap(), nullptr) << "the tap stays with the capture";
    const TrafficTap& tap = session.Tap();

    bool found = false;
    for (const Message& m : messages)
        found = found || (c.result < 0 ? m.Kind() == PROGRESS_FAILED
                                       : m.Kind() == PROGRESS_RESULT && m.info.result == c.result);
    EXPECT_TRUE(found) << "no message of result " << c.result;
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().Kind(), PROGRESS_DONE);
    EXPECT_FALSE(tap.Cut());

    // The report: the step and the reason, or the figures of the picture.
    const nlohmann::ordered_json& r = session.Report();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["run"], c.board ? "board" : "direct");
    EXPECT_EQ(r["port"]["device"], camsim.DevicePath());
    EXPECT_EQ(r["result"], c.result < 0 ? 99 : c.result);
    if (c.step == nullptr) {
        EXPECT_TRUE(r["error"].is_null()) << r["error"];
        EXPECT_TRUE(r["failed_step"].is_null());
        EXPECT_TRUE(session.Taken());
        ExpectFiguresAgree(
            r, c, ReadFileBytes(Served(picture::IsJpeg(c.pictureType) ? "served.jpg" : "served.raw")), dir);
    } else {
        EXPECT_EQ(r["failed_step"], c.step);
        ASSERT_TRUE(r["error"].is_string());
        EXPECT_EQ(r["error"].get<std::string>().rfind(c.reason, 0), 0u) << r["error"];
        EXPECT_TRUE(r["picture"].is_null());
        EXPECT_TRUE(r["file"].is_null());
        EXPECT_EQ(session.Summary(),
                  wxString::FromUTF8("Failed: " + r["error"].get<std::string>()));
    }
    if (!c.iniLines.empty()) {
        EXPECT_EQ(r["line"]["connection"], "Modem");
        EXPECT_EQ(r["line"]["dialled"], "*****34") << "all but the last two digits masked";
    }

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
    ExpectSameCausality(ours, theirs);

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
