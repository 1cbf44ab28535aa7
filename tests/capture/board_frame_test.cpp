// The framed-protocol run against a scripted board on a real
// pseudo-terminal: the test writes the board's whole answer into the line
// before the run starts, so every byte the receiver sees is chosen here
// (noise, frames for other stations, oversize length bytes, ...).
#include "capture_fixture.h"
#include "board_link.h"

#include "user_notice.h"
#include "wait_for.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace capturetest;
using namespace std::chrono_literals;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kAck = BoardFrame(BOARD_ACK, {});
const Bytes kEnd = BoardFrame(BOARD_END, {});
Bytes Data(const Bytes& payload) {
    return BoardFrame(BOARD_DATA, payload);
}

const Bytes kCommandsOnWire = {0x02, 0x31, 0x39, 0x3D, 0x01, 0x4D, 0x03,
                               0x02, 0x31, 0x39, 0x3C, 0x00, 0x03};

const std::vector<Message> kSuccess = {
    {PROGRESS_STATUS, "Taking Picture..."}, {Result(0), "OK"}, {PROGRESS_DONE, ""}};
const std::vector<Message> kLaterFailure = {
    {PROGRESS_STATUS, "Taking Picture..."}, {Result(1), "Error"}, {PROGRESS_DONE, ""}};
const std::vector<Message> kFirstNotAcked = {{PROGRESS_STATUS, "Taking Picture..."},
                                             {PROGRESS_FAILED, "Failed to send command"},
                                             {PROGRESS_DONE, ""}};

enum class Outcome { Success, LaterFailure, FirstNotAcked };

struct ScriptCase {
    const char* name;
    Bytes stale;       // already in the line when the run starts
    Bytes answerFirst; // the board's answer to '=' ...
    Bytes answerNext;  // ... and to '<', the picture with it
    Outcome outcome;
    Bytes picture; // expected "picture.jpg" after a success
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ScriptCase> ScriptCases() {
    Bytes full(194);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t(i * 7);
    const Bytes kRefusal = BoardFrame(0x15, {});
    return {
        {"Plain",
         {},
         kAck,
         Cat({kAck, Data({1, 2, 3}), Data({4}), kEnd}),
         Outcome::Success,
         {1, 2, 3, 4}},
        {"NoiseBeforeStxSkipped",
         {},
         Cat({{0xFF, 0x00, 0x55, 0x03}, kAck}),
         Cat({{0x7F}, kAck, Data({1}), kEnd}),
         Outcome::Success,
         {1}},
        {"FrameToOtherStationDropped",
         {},
         Cat({BoardFrame(BOARD_ACK, {}, '1', '9'), kAck}),
         Cat({kAck, BoardFrame(BOARD_DATA, {9}, '1'), Data({1}), kEnd}),
         Outcome::Success,
         {1}},
        {"AckWithAnySourceOrPayloadAccepted",
         {},
         BoardFrame(BOARD_ACK, {0xAA, 0xBB}, '9', '7'),
         Cat({BoardFrame(BOARD_ACK, {1}, '9', '0'), Data({5}), kEnd}),
         Outcome::Success,
         {5}},
        {"AckDuringTransferSkipped",
         {},
         kAck,
         Cat({kAck, Data({1, 2}), kAck, Data({3}), kEnd}),
         Outcome::Success,
         {1, 2, 3}},
        {"OtherTypesDuringTransferSkipped",
         {},
         kAck,
         Cat({kAck, Data({1}), BoardFrame(0x15, {8, 8}), kEnd}),
         Outcome::Success,
         {1}},
        {"EmptyDataFrameWritesNothing",
         {},
         kAck,
         Cat({kAck, Data({}), Data({7}), Data({}), kEnd}),
         Outcome::Success,
         {7}},
        // An end before any data brings no picture: a failed transfer, which
        // never replaces the last good picture with an empty file.
        {"EndBeforeDataIsAFailedTransfer", {}, kAck, Cat({kAck, kEnd}), Outcome::LaterFailure,
         {}},
        {"StxAndEtxInsidePayloadKept",
         {},
         kAck,
         Cat({kAck, Data({STX, ETX, STX}), kEnd}),
         Outcome::Success,
         {STX, ETX, STX}},
        {"FrameWithoutEtxDropped",
         {},
         kAck,
         Cat({kAck, {STX, '9', '1', BOARD_DATA, 1, 0x55, 0x04}, Data({9}), kEnd}),
         Outcome::Success,
         {9}},
        // A length byte over 194 does not fit the 200-byte buffer: the frame
        // is dropped and the hunt for STX starts with the next byte.
        {"OversizeLengthDroppedAndHuntGoesOn",
         {},
         kAck,
         Cat({kAck,
              {STX, '9', '1', BOARD_DATA, 195},
              Data({1}),
              {STX, '9', '1', BOARD_DATA, 255},
              Data({2}),
              kEnd}),
         Outcome::Success,
         {1, 2}},
        {"LargestFrameKept", {}, kAck, Cat({kAck, Data(full), kEnd}), Outcome::Success, full},
        // A board still streaming an abandoned picture: its data and end
        // frames are no answer to a command and are skipped.
        {"StalePictureFramesBeforeAcksSkipped",
         {},
         Cat({Data({9, 9}), Data({8}), kEnd, kAck}),
         Cat({Data({7}), kEnd, kAck, Data({1}), kEnd}),
         Outcome::Success,
         {1}},
        // What the line held before a command is discarded, even a frame
        // that would have ended the command.
        {"LineDrainedBeforeTheFirstCommand",
         Cat({Data({9}), kRefusal, kAck}),
         kAck,
         Cat({kAck, Data({1}), kEnd}),
         Outcome::Success,
         {1}},
        // Any other type answers at once: the acknowledgement after it is
        // never looked at.
        {"FirstCommandRefused", {}, Cat({kRefusal, kAck}), {}, Outcome::FirstNotAcked, {}},
        {"FirstCommandRefusedAfterStaleFrames",
         {},
         Cat({Data({9}), kEnd, kRefusal, kAck}),
         {},
         Outcome::FirstNotAcked,
         {}},
        {"SecondCommandAnsweredWithOtherType",
         {},
         kAck,
         Cat({kRefusal, kAck, Data({1}), kEnd}),
         Outcome::LaterFailure,
         {}},
    };
}

class ScriptedRun : public ScriptedBoardTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedRun, MessagesAndPicture) {
    const ScriptCase& c = GetParam();
    if (!c.stale.empty())
        Feed(c.stale);
    Answer({c.answerFirst, c.answerNext});
    // The data frames' steps are board_test's; here, what the run came to.
    std::vector<Message> messages = WithoutSteps(RunCapture(1, 5, 7));
    switch (c.outcome) {
    case Outcome::Success:
        EXPECT_EQ(Sent(), kCommandsOnWire);
        EXPECT_EQ(messages, kSuccess);
        EXPECT_TRUE(FileExists("picture.jpg"));
        EXPECT_EQ(ReadFileBytes("picture.jpg"), c.picture);
        break;
    case Outcome::LaterFailure:
        EXPECT_EQ(Sent(), kCommandsOnWire);
        EXPECT_EQ(messages, kLaterFailure);
        EXPECT_FALSE(FileExists("picture.jpg"));
        break;
    case Outcome::FirstNotAcked:
        EXPECT_EQ(Sent(), Bytes(kCommandsOnWire.begin(), kCommandsOnWire.begin() + 7));
        EXPECT_EQ(messages, kFirstNotAcked);
        EXPECT_FALSE(FileExists("picture.jpg"));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Board, ScriptedRun, ::testing::ValuesIn(ScriptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// As in the program: a detached worker that deletes itself, with the
// handler's queue drained by this thread until PROGRESS_DONE has come.
TEST_F(ScriptedBoardTest, DetachedWorkerPostsDoneLast) {
    Answer({kAck, Cat({kAck, Data({1, 2}), kEnd})});
    Recorder recorder;
    auto* worker = new CamThread(&recorder, Request(1, 5, 7));
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            recorder.Deliver();
            return recorder.Done();
        },
        std::chrono::seconds(20)));
    // One data frame of 2 bytes: its step, then the result and the end.
    Progress step = Progress::Of(PROGRESS_STEP);
    step.received = 1;
    step.bytes = 2;
    EXPECT_EQ(recorder.messages, (std::vector<Message>{kSuccess[0], {step, "Reading frame 1"},
                                                       kSuccess[1], kSuccess[2]}));
    EXPECT_EQ(ReadFileBytes("picture.jpg"), (Bytes{1, 2}));
}

// Direct tests of the framing operations on gComm.
TEST_F(ScriptedBoardTest, SendBoardFrameRefusesPayloadBeyondBuffer) {
    BoardLink link(gComm);
    Bytes big(195, 0x11);
    EXPECT_FALSE(link.SendFrame(BOARD_DATA, '1', big.data(), uint8_t(big.size())));
    EXPECT_TRUE(Sent().empty());
    Bytes ok(194, 0x11);
    EXPECT_TRUE(link.SendFrame(BOARD_DATA, '1', ok.data(), uint8_t(ok.size())));
    EXPECT_EQ(Sent(), BoardFrame(BOARD_DATA, ok, '1', '9'));
}

TEST_F(ScriptedBoardTest, ReceiveBoardFrameFailsOnSilence) {
    gComm.SetReadTimeout(100);
    Feed({STX, '9', '1', BOARD_DATA}); // a frame that never completes
    EXPECT_FALSE(BoardLink(gComm).ReceiveFrame());
}

// A line that never falls quiet but never carries a whole valid frame: the
// wait for a frame still ends once the read time-out in force has passed
// since it began, however many bytes came meanwhile.
struct BabbleCase {
    const char* name;
    Bytes pattern; // sent again and again, whole; never a valid frame
};

void PrintTo(const BabbleCase& c, std::ostream* os) {
    *os << c.name;
}

class Babble : public ScriptedBoardTest, public ::testing::WithParamInterface<BabbleCase> {};

TEST_P(Babble, ReceiveEndsAfterTheReadTimeout) {
    const Bytes& pattern = GetParam().pattern;
    const int flags = fcntl(pty.master, F_GETFL);
    ASSERT_EQ(fcntl(pty.master, F_SETFL, flags | O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread babbler([&] {
        while (!stop) {
            // Each copy goes out whole, so no two copies mix into a frame.
            size_t sent = 0;
            while (!stop && sent < pattern.size()) {
                const ssize_t n = write(pty.master, pattern.data() + sent, pattern.size() - sent);
                if (n > 0) {
                    sent += size_t(n);
                } else {
                    pollfd p{pty.master, POLLOUT, 0};
                    poll(&p, 1, 10);
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    constexpr uint32_t kTimeoutMs = 300;
    ASSERT_TRUE(gComm.SetReadTimeout(kTimeoutMs));
    std::atomic<bool> done{false};
    bool received = true;
    std::chrono::steady_clock::time_point ended;
    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
        received = BoardLink(gComm).ReceiveFrame();
        ended = std::chrono::steady_clock::now();
        done = true;
    });
    // Without a bound on the whole wait it never ends while the babble goes
    // on: a generous deadline, then the babble stops and the receiver
    // comes back after one quiet time-out.
    const bool endedInTime = testutil::WaitFor([&] { return done.load(); }, 10s);
    stop = true;
    babbler.join();
    receiver.join();
    EXPECT_TRUE(endedInTime) << "the receiver kept reading the babble";
    EXPECT_FALSE(received);
    EXPECT_GE(ended - start, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(gComm.ReadTimeoutInForce(), kTimeoutMs) << "the time-out in force is put back";
}

INSTANTIATE_TEST_SUITE_P(
    Board, Babble,
    ::testing::Values(BabbleCase{"NoiseWithoutStx", {0x55, 0xAA, 0xFF, 0x00, 0x39}},
                      // No ETX anywhere, so no frame can ever end well.
                      BabbleCase{"StxWithoutEtx", {STX, '9', '1', BOARD_DATA, 2, 0x55, 0x55, 0x04}},
                      BabbleCase{"FramesForAnotherStation", BoardFrame(BOARD_ACK, {}, '1', '9')}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
