// Shared pieces of the capture tests: a private working directory per test
// with its own system.ini, a handler that records progress messages, a run
// of the worker on a joinable thread, the reading of camsim's log, and a
// scripted board on a pseudo-terminal.
#pragma once

#include "cam_thread.h"
#include "comm.h"
#include "progress.h"
#include "pty.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capturetest {

// One progress message as delivered: every number of its Progress and its
// text take part in the comparison.
struct Message {
    Message(ProgressCode kind, std::string text) : info(Progress::Of(kind)), text(std::move(text)) {}
    Message(const Progress& info, std::string text) : info(info), text(std::move(text)) {}
    Progress info;
    std::string text;
    ProgressCode Kind() const { return info.kind; }
    bool operator==(const Message& o) const;
};
// A PROGRESS_RESULT message's Progress.
inline Progress Result(int result) {
    return Progress::Result(result);
}
std::ostream& operator<<(std::ostream& os, const Message& m);
// A run's messages without its steps (one a packet or a board data frame),
// which go to `steps` when given.
std::vector<Message> WithoutSteps(const std::vector<Message>& messages,
                                  std::vector<Message>* steps = nullptr);

// Records every ProgressEvent (code, text) in the order delivered.
class Recorder : public wxEvtHandler {
public:
    Recorder();
    // Delivers everything queued so far (call in the main thread).
    void Deliver();
    bool Done() const { return !messages.empty() && messages.back().Kind() == PROGRESS_DONE; }
    std::vector<Message> messages;

private:
    void OnProgress(ProgressEvent& event);
};

using Bytes = std::vector<uint8_t>;

// Collects what goes to the toolkit's log while it lives. Messages logged in
// the worker thread wait in the toolkit until the main thread flushes them:
// Text() does that (call it in the main thread).
class LogRecorder : public wxLog {
public:
    LogRecorder();
    ~LogRecorder() override;
    std::string Text();

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    wxLog* previous;
    std::string text;
};

// What an earlier, good capture left in the working directory: a run that
// fails must leave it as it was.
const Bytes kGoodPicture = {0xFF, 0xD8, 0xFF, 0xE0, 'g', 'o', 'o', 'd', 0xFF, 0xD9};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// Bytes camsim received (direction "rx") and sent ("tx"), in order, from its
// --log file.
Bytes LoggedBytes(const std::string& logPath, const std::string& direction);

// A test with its own temporary working directory (made current for the
// test's duration) and gComm closed at the end.
class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes system.ini naming `port` in section comms.
    void WriteIni(const std::string& port);

    // Runs one capture on a joinable CamThread (so that OnExit runs as in
    // the program) and returns the messages it posted, PROGRESS_DONE
    // included. The worker's dataUnits end up in lastDataUnits.
    std::vector<Message> RunCapture(int boardFlag, int resolutionCode, int pictureType,
                                    UserNotice* notice = nullptr);
    unsigned lastDataUnits = 0;
    // The direct run's transfer settings RunCapture gives the worker.
    int packetSize = CamThread::kDefaultPacketSize;
    int ackPauseMs = CamThread::kDefaultAckPauseMs;
    // The request RunCapture makes of its arguments and the two above.
    CaptureRequest Request(int boardFlag, int resolutionCode, int pictureType) const;

    std::string dir;    // the working directory of the test
    std::string oldDir; // restored at the end
};

constexpr uint8_t STX = 0x02, ETX = 0x03;

// A framed-protocol frame: STX, to, from, type, length, payload, ETX. The
// defaults address the system ('9') from the board ('1').
Bytes BoardFrame(uint8_t type, const Bytes& payload, uint8_t to = '9', uint8_t from = '1');

// A scripted board on a real pseudo-terminal: every byte the receiver sees
// is chosen by the test. gComm is open on the terminal (38400, RS485) for
// the test. A peer thread reads what the system sends and, once the
// system's n-th frame has arrived whole, writes the n-th answer that
// Answer() was given (the system discards what the line holds before each
// command, so an answer must come after its command, as a board's does).
class ScriptedBoardTest : public WorkDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The board's answers, one per frame the system sends, in order.
    void Answer(std::vector<Bytes> answers);
    // Writes bytes into the line now.
    void Feed(const Bytes& bytes);
    // Everything the system has sent so far (once the line has been quiet
    // for a moment).
    Bytes Sent();

    PtyPair pty;

private:
    void Peer();

    std::mutex mutex;
    std::vector<Bytes> answers; // guarded by mutex
    Bytes sent;                 // guarded by mutex
    size_t framesSeen = 0;      // guarded by mutex
    std::atomic<bool> stopPeer{false};
    std::thread peer;
};

} // namespace capturetest
