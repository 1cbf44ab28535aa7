// The worker-side notice layer, and the framed-protocol run's picture file
// failures that show it (against a scripted board on a pseudo-terminal).
#include "capture_fixture.h"
#include "ordinary_user.h"

#include "user_notice.h"
#include "wait_for.h"

#include <atomic>
#include <wx/app.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace capturetest;
using namespace std::chrono_literals;

namespace {

struct Shown {
    std::string text, caption;
    bool operator==(const Shown& o) const { return text == o.text && caption == o.caption; }
};

// Records what the worker showed; returns at once, as a user who clicks OK.
class RecordingNotice : public UserNotice {
public:
    void Show(const wxString& text, const wxString& caption) override {
        shown.push_back({text.ToStdString(), caption.ToStdString()});
    }
    std::vector<Shown> shown;
};

TEST(CallAfterNotice, ShowsInHandlerThreadAndWaitsUntilDismissed) {
    wxEvtHandler gui;
    std::vector<Shown> shown;
    CallAfterNotice notice(&gui, [&](const wxString& text, const wxString& caption) {
        shown.push_back({text.ToStdString(), caption.ToStdString()});
    });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        notice.Show("Error creating JPEG file", "Create JPEG");
        returned = true;
    });
    // Nothing is shown until this (the "GUI") thread handles its queue: once
    // the call is queued, the worker is still waiting.
    ASSERT_TRUE(testutil::WaitFor([&] { return wxTheApp->HasPendingEvents(); }, 5s));
    EXPECT_FALSE(returned);
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            wxTheApp->ProcessPendingEvents();
            return returned.load();
        },
        5s));
    worker.join();
    EXPECT_EQ(shown, (std::vector<Shown>{{"Error creating JPEG file", "Create JPEG"}}));
}

// A GUI thread that is about to wait for the worker shuts the sink down
// first: a worker waiting for its message must come back without the GUI
// thread ever handling the queued call.
TEST(CallAfterNotice, ShutdownReleasesWaitingWorker) {
    wxEvtHandler gui;
    bool called = false;
    CallAfterNotice notice(&gui, [&](const wxString&, const wxString&) { called = true; });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        notice.Show("text", "caption");
        returned = true;
    });
    ASSERT_TRUE(testutil::WaitFor([&] { return wxTheApp->HasPendingEvents(); }, 5s));
    EXPECT_FALSE(returned);
    notice.Shutdown();
    EXPECT_TRUE(testutil::WaitFor([&] { return returned.load(); }, 5s));
    worker.join();
    // The call still queued must not show anything after shut-down.
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(called);
    // Later notices do not wait at all.
    notice.Show("again", "caption");
}

const std::vector<Message> kLaterFailure = {
    {PROGRESS_STATUS, "Taking Picture..."}, {Result(1), "Error"}, {PROGRESS_DONE, ""}};

class BoardFileFailure : public ScriptedBoardTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScriptedBoardTest::SetUp());
        Bytes picture;
        for (const Bytes& f : {BoardFrame(BOARD_ACK, {}), BoardFrame(BOARD_DATA, Bytes(100, 0x42)),
                               BoardFrame(BOARD_END, {})})
            picture.insert(picture.end(), f.begin(), f.end());
        Answer({BoardFrame(BOARD_ACK, {}), picture});
    }
};

TEST_F(BoardFileFailure, TransferFileIsDirectoryShowsNotice) {
    ASSERT_EQ(mkdir("picture.jpg.partial", 0755), 0);
    RecordingNotice notice;
    EXPECT_EQ(WithoutSteps(RunCapture(1, 5, 7, &notice)), kLaterFailure);
    EXPECT_EQ(notice.shown, (std::vector<Shown>{{"Error creating JPEG file", "Create JPEG"}}));
}

TEST_F(BoardFileFailure, WithoutSinkRunGoesOn) {
    ASSERT_EQ(mkdir("picture.jpg.partial", 0755), 0);
    EXPECT_EQ(WithoutSteps(RunCapture(1, 5, 7, nullptr)), kLaterFailure);
}

// The capture's thread acts as an ordinary user, whom the folder's mode
// holds back (root's would not).
TEST_F(BoardFileFailure, ReadOnlyDirectoryShowsNotice) {
    WriteFileBytes("picture.jpg", kGoodPicture);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    RecordingNotice notice;
    {
        testutil::ActAsNobody nobody;
        ASSERT_TRUE(nobody.ok()) << nobody.why();
        EXPECT_EQ(WithoutSteps(RunCapture(1, 5, 7, &notice)), kLaterFailure);
    }
    EXPECT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
}

// A full disk under a payload smaller than any buffer: the transfer file
// is written without one, so its first write already fails with the
// disk's own cause. The last good picture stays, and the log says why.
TEST_F(BoardFileFailure, DiskFullFailsRunAtItsFirstWrite) {
    WriteFileBytes("picture.jpg", kGoodPicture);
    ASSERT_EQ(symlink("/dev/full", "picture.jpg.partial"), 0);
    LogRecorder log;
    RecordingNotice notice;
    EXPECT_EQ(WithoutSteps(RunCapture(1, 5, 7, &notice)), kLaterFailure);
    EXPECT_TRUE(notice.shown.empty());
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    EXPECT_EQ(lastDataUnits, 1u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("picture.jpg.partial could not be written: No space left on device"),
              std::string::npos)
        << text;
}

// More than the stream's buffer: the write itself fails, the run stops
// there (the frames after it are not counted) and the log says why.
TEST_F(BoardFileFailure, DiskFullFailsRunAtWrite) {
    Bytes picture = BoardFrame(BOARD_ACK, {});
    for (int i = 0; i < 60; ++i) {
        const Bytes f = BoardFrame(BOARD_DATA, Bytes(194, uint8_t(i)));
        picture.insert(picture.end(), f.begin(), f.end());
    }
    const Bytes end = BoardFrame(BOARD_END, {});
    picture.insert(picture.end(), end.begin(), end.end());
    Answer({BoardFrame(BOARD_ACK, {}), picture});
    WriteFileBytes("picture.jpg", kGoodPicture);
    ASSERT_EQ(symlink("/dev/full", "picture.jpg.partial"), 0);
    LogRecorder log;
    EXPECT_EQ(WithoutSteps(RunCapture(1, 5, 7)), kLaterFailure);
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    EXPECT_GT(lastDataUnits, 0u);
    EXPECT_LT(lastDataUnits, 60u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("picture.jpg.partial could not be written: No space left on device"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("could not be closed"), std::string::npos) << "one failure, one message";
}

// The picture comes whole but cannot be put in place: a failed run, no
// notice (the file was created), the picture kept under the transfer file's
// name and the cause in the log.
TEST_F(BoardFileFailure, PictureIsDirectoryFailsRunAtRename) {
    ASSERT_EQ(mkdir("picture.jpg", 0755), 0);
    LogRecorder log;
    RecordingNotice notice;
    EXPECT_EQ(WithoutSteps(RunCapture(1, 5, 7, &notice)), kLaterFailure);
    EXPECT_TRUE(notice.shown.empty());
    EXPECT_EQ(ReadFileBytes("picture.jpg.partial"), Bytes(100, 0x42));
    const std::string text = log.Text();
    EXPECT_NE(text.find("picture.jpg.partial could not be renamed to picture.jpg: Is a directory"),
              std::string::npos)
        << text;
}

} // namespace
