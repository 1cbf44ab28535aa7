// The framed-protocol run against a scripted board on a real
// pseudo-terminal: the test writes the board's whole answer into the line
// before the run starts, so every byte the receiver sees is chosen here
// (noise, frames for other stations, oversize length bytes, ...).
#include "capture_fixture.h"

#include "pty.h"
#include "user_notice.h"
#include "wait_for.h"

#include <poll.h>
#include <unistd.h>

using namespace capturetest;

namespace {

constexpr uint8_t STX = 0x02, ETX = 0x03;

Bytes Frame(uint8_t type, const Bytes& payload, uint8_t to = '9', uint8_t from = '1') {
    Bytes f = {STX, to, from, type, uint8_t(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(ETX);
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kAck = Frame(BOARD_ACK, {});
const Bytes kEnd = Frame(BOARD_END, {});
Bytes Data(const Bytes& payload) {
    return Frame(BOARD_DATA, payload);
}

const Bytes kCommandsOnWire = {0x02, 0x31, 0x39, 0x3D, 0x01, 0x4D, 0x03,
                               0x02, 0x31, 0x39, 0x3C, 0x00, 0x03};

const std::vector<Message> kSuccess = {
    {PROGRESS_STATUS, "Taking Picture..."}, {PROGRESS_RESULT + 0, "OK"}, {PROGRESS_DONE, ""}};
const std::vector<Message> kLaterFailure = {
    {PROGRESS_STATUS, "Taking Picture..."}, {PROGRESS_RESULT + 1, "Error"}, {PROGRESS_DONE, ""}};
const std::vector<Message> kFirstNotAcked = {{PROGRESS_STATUS, "Taking Picture..."},
                                             {PROGRESS_FAILED, "Failed to send command"},
                                             {PROGRESS_DONE, ""}};

class ScriptedBoardTest : public WorkDirTest {
protected:
    void SetUp() override {
        WorkDirTest::SetUp();
        ASSERT_TRUE(OpenPty(pty));
        WriteIni(pty.portName);
        ASSERT_EQ(gComm.Open(38400, RS485), 0);
    }
    void TearDown() override {
        gComm.Close();
        ClosePty(pty);
        WorkDirTest::TearDown();
    }
    // Queues the board's answer; Open has already purged the line.
    void Feed(const Bytes& bytes) {
        ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Everything the system has sent so far.
    Bytes Sent() {
        Bytes out;
        pollfd p{pty.master, POLLIN, 0};
        uint8_t buf[512];
        while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    PtyPair pty;
};

struct ScriptCase {
    const char* name;
    Bytes script;
    bool success;
    Bytes picture; // expected "picture.jpg" after a success
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ScriptCase> ScriptCases() {
    Bytes full(194);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t(i * 7);
    return {
        {"Plain", Cat({kAck, kAck, Data({1, 2, 3}), Data({4}), kEnd}), true, {1, 2, 3, 4}},
        {"NoiseBeforeStxSkipped",
         Cat({{0xFF, 0x00, 0x55, 0x03}, kAck, {0x7F}, kAck, Data({1}), kEnd}),
         true,
         {1}},
        {"FrameToOtherStationDropped",
         Cat({Frame(BOARD_ACK, {}, '1', '9'), kAck, kAck, Frame(BOARD_DATA, {9}, '1'), Data({1}),
              kEnd}),
         true,
         {1}},
        {"AckWithAnySourceOrPayloadAccepted",
         Cat({Frame(BOARD_ACK, {0xAA, 0xBB}, '9', '7'), Frame(BOARD_ACK, {1}, '9', '0'), Data({5}),
              kEnd}),
         true,
         {5}},
        {"AckDuringTransferSkipped",
         Cat({kAck, kAck, Data({1, 2}), kAck, Data({3}), kEnd}),
         true,
         {1, 2, 3}},
        {"OtherTypesDuringTransferSkipped",
         Cat({kAck, kAck, Data({1}), Frame(0x15, {8, 8}), kEnd}),
         true,
         {1}},
        {"EmptyDataFrameWritesNothing",
         Cat({kAck, kAck, Data({}), Data({7}), Data({}), kEnd}),
         true,
         {7}},
        {"EndBeforeDataGivesEmptyFile", Cat({kAck, kAck, kEnd}), true, {}},
        {"StxAndEtxInsidePayloadKept",
         Cat({kAck, kAck, Data({STX, ETX, STX}), kEnd}),
         true,
         {STX, ETX, STX}},
        {"FrameWithoutEtxDropped",
         Cat({kAck, kAck, {STX, '9', '1', BOARD_DATA, 1, 0x55, 0x04}, Data({9}), kEnd}),
         true,
         {9}},
        // A length byte over 194 does not fit the 200-byte buffer: the frame
        // is dropped and the hunt for STX starts with the next byte.
        {"OversizeLengthDroppedAndHuntGoesOn",
         Cat({kAck,
              kAck,
              {STX, '9', '1', BOARD_DATA, 195},
              Data({1}),
              {STX, '9', '1', BOARD_DATA, 255},
              Data({2}),
              kEnd}),
         true,
         {1, 2}},
        {"LargestFrameKept", Cat({kAck, kAck, Data(full), kEnd}), true, full},
        {"SecondCommandAnsweredWithOtherType",
         Cat({kAck, Frame(0x15, {}), Data({1}), kEnd}),
         false,
         {}},
    };
}

class ScriptedRun : public ScriptedBoardTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedRun, MessagesAndPicture) {
    const ScriptCase& c = GetParam();
    Feed(c.script);
    std::vector<Message> messages = RunCapture(1, 5, 7);
    EXPECT_EQ(Sent(), kCommandsOnWire);
    if (c.success) {
        EXPECT_EQ(messages, kSuccess);
        EXPECT_EQ(ReadFileBytes("picture.jpg"), c.picture);
        EXPECT_TRUE(FileExists("picture.jpg"));
    } else {
        EXPECT_EQ(messages, kLaterFailure);
        EXPECT_FALSE(FileExists("picture.jpg"));
    }
}

INSTANTIATE_TEST_SUITE_P(Board, ScriptedRun, ::testing::ValuesIn(ScriptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedBoardTest, FirstCommandNotAcknowledgedEndsWithoutResult) {
    Feed(Frame(0x15, {}));
    EXPECT_EQ(RunCapture(1, 5, 7), kFirstNotAcked);
    EXPECT_EQ(Sent(), Bytes(kCommandsOnWire.begin(), kCommandsOnWire.begin() + 7));
    EXPECT_FALSE(FileExists("picture.jpg"));
}

// As in the program: a detached worker that deletes itself, with the
// handler's queue drained by this thread until PROGRESS_DONE has come.
TEST_F(ScriptedBoardTest, DetachedWorkerPostsDoneLast) {
    Feed(Cat({kAck, kAck, Data({1, 2}), kEnd}));
    Recorder recorder;
    auto* worker = new CamThread(&recorder, 1, 5, 7);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            recorder.Deliver();
            return recorder.Done();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(recorder.messages, kSuccess);
    EXPECT_EQ(ReadFileBytes("picture.jpg"), (Bytes{1, 2}));
}

// Direct tests of the framing operations on gComm.
TEST_F(ScriptedBoardTest, SendBoardFrameRefusesPayloadBeyondBuffer) {
    Bytes big(195, 0x11);
    EXPECT_FALSE(gComm.SendBoardFrame(BOARD_DATA, '1', big.data(), uint8_t(big.size())));
    EXPECT_TRUE(Sent().empty());
    Bytes ok(194, 0x11);
    EXPECT_TRUE(gComm.SendBoardFrame(BOARD_DATA, '1', ok.data(), uint8_t(ok.size())));
    EXPECT_EQ(Sent(), Frame(BOARD_DATA, ok, '1', '9'));
}

TEST_F(ScriptedBoardTest, ReceiveBoardFrameFailsOnSilence) {
    gComm.SetReadTimeout(100);
    Feed({STX, '9', '1', BOARD_DATA}); // a frame that never completes
    EXPECT_FALSE(gComm.ReceiveBoardFrame());
}

} // namespace
