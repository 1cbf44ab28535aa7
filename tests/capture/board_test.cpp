// The framed-protocol run against camsim over a pseudo-terminal.
#include "camsim_fixture.h"
#include "board_link.h"
#include "comm_fields.h"

#include "user_notice.h"

using namespace capturetest;

namespace {

const Bytes kCommandsOnWire = {0x02, 0x31, 0x39, 0x3D, 0x01, 0x4D, 0x03,
                               0x02, 0x31, 0x39, 0x3C, 0x00, 0x03};

const Message kTaking{PROGRESS_STATUS, "Taking Picture..."};
const std::vector<Message> kSuccess = {kTaking, {Result(0), "OK"}, {PROGRESS_DONE, ""}};
const std::vector<Message> kLaterFailure = {
    kTaking, {Result(1), "Error"}, {PROGRESS_DONE, ""}};

class BoardRun : public CamsimTest {
protected:
    // The run's messages; its steps in `steps`.
    std::vector<Message> Run() {
        EXPECT_EQ(testutil::OpenAsFileSays(gComm, 38400, RS485), 0);
        steps.clear();
        return WithoutSteps(RunCapture(1, 5, 7), &steps);
    }

    // The steps of `frames` data frames of 190 bytes out of `size` bytes:
    // each counted from 1 with the bytes so far (the board announces no
    // length).
    static std::vector<Message> FrameSteps(size_t size, uint32_t frames) {
        std::vector<Message> out;
        for (uint32_t k = 1; k <= frames; ++k) {
            Progress step = Progress::Of(PROGRESS_STEP);
            step.received = k;
            step.bytes = std::min<uint64_t>(uint64_t{k} * 190, size);
            out.push_back({step, "Reading frame " + std::to_string(k)});
        }
        return out;
    }

    std::vector<Message> steps;
};

// The picture arrives whole through a clean line and through each kind of
// disturbance the receiver must ride out.
class BoardPicture : public BoardRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(BoardPicture, FileEqualsServedPicture) {
    std::vector<std::string> args;
    if (*GetParam())
        args = {"--fault", GetParam()};
    StartCamsim(args);
    WriteFileBytes("picture.jpg", kGoodPicture); // replaced by the new picture
    EXPECT_EQ(Run(), kSuccess);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(ReadFileBytes("picture.jpg"), served);
    EXPECT_FALSE(FileExists("picture.jpg.partial"));
    // Data frames of 190 bytes; the oversize frame is no frame at all. A
    // step for each, so that the dialog's gauge moves.
    EXPECT_EQ(lastDataUnits, (served.size() + 189) / 190);
    EXPECT_EQ(steps, FrameSteps(served.size(), lastDataUnits));
    EXPECT_EQ(Received(kCommandsOnWire.size()), kCommandsOnWire);
}

INSTANTIATE_TEST_SUITE_P(Board, BoardPicture,
                         ::testing::Values("", "noise", "wrong-address", "oversize-length"),
                         [](const auto& info) {
                             std::string n = *info.param ? info.param : "clean";
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

TEST_F(BoardRun, FirstCommandRefused) {
    StartCamsim({"--fault", "refuse=0x3d"});
    EXPECT_EQ(Run(),
              (std::vector<Message>{
                  kTaking, {PROGRESS_FAILED, "Failed to send command"}, {PROGRESS_DONE, ""}}));
    EXPECT_EQ(Received(7), Bytes(kCommandsOnWire.begin(), kCommandsOnWire.begin() + 7));
    EXPECT_FALSE(FileExists("picture.jpg"));
}

TEST_F(BoardRun, SecondCommandRefused) {
    StartCamsim({"--fault", "refuse=0x3c"});
    EXPECT_EQ(Run(), kLaterFailure);
    EXPECT_FALSE(FileExists("picture.jpg"));
}

// The board falls silent after two data frames: the run fails after the
// 10 s read time-out, the two payloads stay in "picture.jpg.partial" and the
// last good picture is left as it was.
TEST_F(BoardRun, TransferStopsKeepsGoodPictureAndFragment) {
    StartCamsim({"--fault", "stop-after=2"});
    WriteFileBytes("picture.jpg", kGoodPicture);
    EXPECT_EQ(Run(), kLaterFailure);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    ASSERT_GT(served.size(), 380u);
    EXPECT_EQ(ReadFileBytes("picture.jpg.partial"), Bytes(served.begin(), served.begin() + 380));
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    EXPECT_EQ(lastDataUnits, 2u);
    EXPECT_EQ(steps, FrameSteps(380, 2));
}

// A board keeps streaming the picture of a run that was abandoned on a slow
// line. The next run must not take those stale frames for its answers: three
// captures in a row succeed after a transfer was abandoned half way, by a
// cancelled run or by a program that let go of the line.
enum class Abandon { CancelTheRun, LetGoOfTheLine };

void PrintTo(Abandon a, std::ostream* os) {
    *os << (a == Abandon::CancelTheRun ? "CancelTheRun" : "LetGoOfTheLine");
}

class AbandonedTransfer : public BoardRun, public ::testing::WithParamInterface<Abandon> {};

TEST_P(AbandonedTransfer, DoesNotPoisonTheNextRuns) {
    StartCamsim({"--pace", "19200"});
    ASSERT_EQ(testutil::OpenAsFileSays(gComm, 38400, RS485), 0);
    if (GetParam() == Abandon::CancelTheRun) {
        Recorder recorder;
        CamThread worker(&recorder, Request(1, 5, 7), wxTHREAD_JOINABLE);
        ASSERT_EQ(worker.Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
        // Part of the picture is on its way: the acknowledgements (12
        // bytes) and some data frames.
        EXPECT_TRUE(testutil::WaitFor([&] { return LoggedBytes(LogPath(), "tx").size() > 1000; },
                                      std::chrono::seconds(20)));
        worker.RequestStop();
        worker.Wait();
        recorder.Deliver();
        EXPECT_EQ(WithoutSteps(recorder.messages), kLaterFailure);
        EXPECT_GT(worker.dataUnits, 0u);
    } else {
        ASSERT_TRUE(gComm.SetReadTimeout(10000));
        BoardLink link(gComm);
        const uint8_t mode = 'M';
        ASSERT_TRUE(link.SendCommand('=', '1', &mode, 1));
        ASSERT_TRUE(link.SendCommand('<', '1', nullptr, 0));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(link.ReceiveFrame());
            ASSERT_EQ(link.Frame()[3], BOARD_DATA);
        }
    }
    // The program lets go of the line in the middle of the picture; the
    // board goes on sending.
    EXPECT_EQ(gComm.Close(), 0);
    EXPECT_FALSE(FileExists("picture.jpg"));
    const Bytes abandoned = ReadFileBytes(Served("served.jpg"));
    ASSERT_GT(abandoned.size(), 4000u) << "the rest of the picture must take seconds on the line";

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Run(), kSuccess);
        EXPECT_EQ(gComm.Close(), 0);
        const Bytes served = ReadFileBytes(Served("served.jpg"));
        EXPECT_NE(served, abandoned);
        EXPECT_EQ(ReadFileBytes("picture.jpg"), served);
    }
}

INSTANTIATE_TEST_SUITE_P(Board, AbandonedTransfer,
                         ::testing::Values(Abandon::CancelTheRun, Abandon::LetGoOfTheLine),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

} // namespace
