// Captures against camsim keeping time like a wire (--pace line): a run
// never finishes before the least time its bytes and pauses take on the
// line, and camsim's log shows that it kept time as a wire would: no byte
// handed over before its stop bit would have ended, no byte of the
// program's acted on before then, one byte at a time on the line.
#include "camsim_fixture.h"
#include "cam_thread.h"
#include "capture_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <fstream>
#include <sstream>

using namespace capturetest;

namespace {

// What camsim's log says about the modelled wire.
struct Write {
    double ms; // just before the write (tx) or when it was read (rx)
    size_t bytes;
};
struct WireMessage {
    bool tx;
    size_t bytes;
    double firstMs, lastMs; // when its first and its last byte's stop bit ended
};
struct WireLog {
    std::vector<Write> tx, rx;
    std::vector<WireMessage> messages; // in the order logged
    size_t Bytes(bool tx) const {
        size_t n = 0;
        for (const WireMessage& m : messages)
            n += m.tx == tx ? m.bytes : 0;
        return n;
    }
};

WireLog ReadWireLog(const std::string& path) {
    WireLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        double ms = 0;
        std::string kind;
        if (!(words >> ms >> kind))
            continue;
        if (kind == "tx" || kind == "rx") {
            size_t n = 0;
            for (std::string b; words >> b;)
                ++n;
            (kind == "tx" ? log.tx : log.rx).push_back({ms, n});
        } else if (kind == "wire") {
            std::string dir, first, last;
            WireMessage m{};
            if (words >> dir >> m.bytes >> first >> m.firstMs >> last >> m.lastMs)
                log.messages.push_back({dir == "tx", m.bytes, m.firstMs, m.lastMs});
        }
    }
    return log;
}

// The stop bit's end of every byte of one direction, in order.
std::vector<double> ByteEnds(const WireLog& log, bool tx, double byteMs) {
    std::vector<double> ends;
    for (const WireMessage& m : log.messages)
        if (m.tx == tx)
            for (size_t i = 0; i < m.bytes; ++i)
                ends.push_back(m.firstMs + static_cast<double>(i) * byteMs);
    return ends;
}

// The log's times are in whole microseconds, each cut down from the time
// camsim computed.
constexpr double kLogMs = 0.002;

void ExpectWireKept(const WireLog& log, double byteMs) {
    ASSERT_FALSE(log.messages.empty());
    // Each message's bytes follow each other no faster than the line's
    // pace. Slower is right when the reader fell behind (a loaded machine):
    // camsim's writes then block, and the line stands still meanwhile.
    for (const WireMessage& m : log.messages)
        EXPECT_GE(m.lastMs - m.firstMs, static_cast<double>(m.bytes - 1) * byteMs - kLogMs)
            << (m.tx ? "tx " : "rx ") << m.bytes << " bytes at " << m.firstMs;
    // Half duplex: a message starts (its first byte's start bit) only once
    // the one before it, either way, has ended; so an answer begins only
    // after the whole command has arrived.
    std::vector<WireMessage> byStart = log.messages;
    std::stable_sort(
        byStart.begin(), byStart.end(),
        [](const WireMessage& a, const WireMessage& b) { return a.firstMs < b.firstMs; });
    for (size_t i = 1; i < byStart.size(); ++i)
        EXPECT_GE(byStart[i].firstMs - byteMs, byStart[i - 1].lastMs - kLogMs)
            << "message " << i << " (" << (byStart[i].tx ? "tx" : "rx")
            << ") overlaps the one before";

    // camsim's writes: every byte only once its stop bit has ended.
    const std::vector<double> txEnds = ByteEnds(log, true, byteMs);
    size_t at = 0;
    for (const Write& w : log.tx) {
        at += w.bytes;
        ASSERT_LE(at, txEnds.size()) << "a write outside every message";
        EXPECT_GE(w.ms, txEnds[at - 1] - kLogMs)
            << "a write at " << w.ms << " ms hands over byte " << at - 1 << " before its stop bit ("
            << txEnds[at - 1] << " ms)";
    }
    EXPECT_EQ(at, txEnds.size());
    // The program's bytes: on the wire no sooner than camsim read them.
    const std::vector<double> rxEnds = ByteEnds(log, false, byteMs);
    at = 0;
    for (const Write& r : log.rx) {
        ASSERT_LE(at + r.bytes, rxEnds.size());
        EXPECT_GE(rxEnds[at] - byteMs, r.ms - kLogMs) << "read at " << r.ms << " ms";
        at += r.bytes;
    }
    EXPECT_EQ(at, rxEnds.size());
}

struct WireCase {
    const char* name;
    bool board;
    int pictureType;
    int packetSize;
    int ackPauseMs;
    double speed; // the direct run's from the settings; the board's 38400
};

const WireCase kWireCases[] = {
    {"JpegAtTheCamerasPace", false, 7, 200, 50, 9600},
    // No pause: nothing but the line between the packets, where a byte
    // handed over early would show most.
    {"JpegWithoutPause", false, 7, 512, 0, 9600},
    {"Raw", false, 1, 200, 50, 9600},
    {"Board", true, 7, 200, 50, 38400},
};

class WireAgainstCamsim : public CamsimTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireAgainstCamsim, NeverBeforeTheLeastTimeAndNoByteBeforeItsStopBit) {
    const WireCase& c = GetParam();
    ASSERT_EQ(mkdir((dir + "/served").c_str(), 0755), 0);
    CaptureRequest request;
    request.board = c.board;
    request.kind = {1, c.pictureType};
    request.transfer = {c.packetSize, c.ackPauseMs};
    ASSERT_TRUE(camsim.Start({"--pace", "line", "--log", LogPath()}));
    ASSERT_TRUE(WriteSystemIni(dir, camsim.Port(), {"Speed=9600"}));
    auto session = std::make_unique<CaptureSession>(request);
    ASSERT_EQ(session->Open(), 0);
    ASSERT_TRUE(session->RunInConsole({}, nullptr));
    session->Close();
    ASSERT_TRUE(session->Taken()) << session->Report().dump(2);

    const nlohmann::ordered_json& r = session->Report();
    ASSERT_EQ(r["line"]["speed"].get<double>(), c.speed);
    ASSERT_TRUE(r["least_seconds"].is_number());
    ASSERT_TRUE(r["line_ratio"].is_number());
    EXPECT_GE(r["line_ratio"].get<double>(), 1.0)
        << "finished before its least time: " << r.dump(2);

    // The run's own last acknowledgement may still be crossing the line in
    // camsim's model when the run is over: wait until camsim has it.
    const size_t sent = session->Tap().TotalBytes(TrafficDirection::Tx);
    const size_t received = session->Tap().TotalBytes(TrafficDirection::Rx);
    WireLog log;
    testutil::WaitFor(
        [&] {
            log = ReadWireLog(LogPath());
            return log.Bytes(false) >= sent && log.Bytes(true) >= received;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(log.Bytes(false), sent);
    EXPECT_EQ(log.Bytes(true), received);
    ExpectWireKept(log, 10 * 1000 / c.speed);

    // The run's own share of each answer is measured for the direct run's
    // acknowledgements (the board makes none), and the pause it makes is
    // never cut short by waking early for it: camsim counts no answer
    // sooner than the camera's pause.
    if (c.board) {
        EXPECT_TRUE(r["own_answer_ms_median"].is_null());
    } else {
        ASSERT_TRUE(r["own_answer_ms_median"].is_number()) << r.dump(2);
        EXPECT_GE(r["own_answer_ms_median"].get<double>(), 0.0);
        EXPECT_LE(r["own_answer_ms_median"].get<double>(), r["own_answer_ms_p95"].get<double>());
    }
    if (!c.board && c.ackPauseMs == CamThread::kDefaultAckPauseMs) {
        std::ifstream in(LogPath());
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find("too-soon"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, WireAgainstCamsim, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase>& i) { return i.param.name; });

} // namespace
