/*
 * Runs a capture inside a temporary directory and turns what came of it into values a test can
 * compare: progress messages, file contents and logged line traffic. A run's worker thread posts
 * to a Recorder, and its events are delivered on the test's thread once the worker has ended. For
 * scripted runs a second thread holds the far end of a pseudo-terminal and sends the next prepared
 * answer after each whole frame it reads. That thread and the test share the answers and the bytes
 * sent so far under one mutex, and it must be joined before the terminal is closed.
 */
#include "capture_fixture.h"
#include "comm_fields.h"

#include "user_notice.h"

#include <wx/app.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace capturetest {

// Compares field by field, so a field added to Progress goes unnoticed by the tests until it is
// listed here.
bool Message::operator==(const Message& o) const {
    const Progress& a = info;
    const Progress& b = o.info;
    return a.kind == b.kind && a.result == b.result && a.total == b.total &&
           a.perPacket == b.perPacket && a.packets == b.packets && a.received == b.received &&
           a.bytes == b.bytes && text == o.text;
}

// Order is kept within both lists. Steps are appended to the caller's vector without clearing it,
// and are dropped when the pointer is null.
std::vector<Message> WithoutSteps(const std::vector<Message>& messages,
                                  std::vector<Message>* steps) {
    std::vector<Message> rest;
    for (const Message& m : messages)
        if (m.Kind() != PROGRESS_STEP)
            rest.push_back(m);
        else if (steps != nullptr)
            steps->push_back(m);
    return rest;
}

std::ostream& operator<<(std::ostream& os, const Message& m) {
    const Progress& p = m.info;
    os << "{0x" << std::hex << std::setw(4) << std::setfill('0') << int(p.kind) << std::dec;
    if (p.kind == PROGRESS_RESULT)
        os << " result " << p.result;
    if (p.kind == PROGRESS_RANGE || p.kind == PROGRESS_STEP)
        os << " total " << p.total << " per " << p.perPacket << " packets " << p.packets;
    if (p.kind == PROGRESS_STEP)
        os << " received " << p.received << " bytes " << p.bytes;
    return os << ", \"" << m.text << "\"}";
}

Recorder::Recorder() {
    Bind(EVT_CAPTURE_PROGRESS, &Recorder::OnProgress, this, PROGRESS_EVENT_ID);
}

void Recorder::Deliver() {
    // The application object goes round every handler with queued events
    // until none is left; a handler's own call takes one event at a time.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

void Recorder::OnProgress(ProgressEvent& event) {
    messages.push_back({event.Info(), event.GetString().ToStdString()});
}

LogRecorder::LogRecorder() : previous(wxLog::SetActiveTarget(this)) {}

// The flush comes while this object is still the active target, so text still held back lands here
// and not in the restored log.
LogRecorder::~LogRecorder() {
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
}

std::string LogRecorder::Text() {
    wxLog::FlushActive();
    return text;
}

void LogRecorder::DoLogTextAtLevel(wxLogLevel, const wxString& msg) {
    text += msg.ToStdString() + "\n";
}

// A file that cannot be opened gives an empty result, just like an empty file; FileExists tells
// the two apart.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Reads the whole log afresh on each call, so a caller can poll it while the log grows. A log that
// is not there yet gives no bytes.
Bytes LoggedBytes(const std::string& logPath, const std::string& direction) {
    Bytes out;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string time, dir, token;
        if (!(words >> time >> dir) || dir != direction)
            continue;
        // Hex bytes, either as separate pairs or run together.
        while (words >> token) {
            std::string digits;
            for (char c : token)
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    digits += c;
            // Both "02 31 39" and "023139" give 0x02, 0x31, 0x39. A digit left without a partner
            // is dropped.
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                out.push_back(uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
        }
    }
    return out;
}

void WorkDirTest::SetUp() {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    std::string tmpl = (std::filesystem::temp_directory_path() / "capture-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place. dir is set only after it succeeds, so
    // TearDown never removes a directory that was not made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // Tests name files such as "picture.jpg" without a path, so the working directory has to be
    // the temporary one.
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

void WorkDirTest::TearDown() {
    gComm.Close();
    if (!oldDir.empty())
        (void)!chdir(oldDir.c_str());
    if (!dir.empty()) {
        std::error_code ec;
        // A test may have made the directory read-only.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }
}

void WorkDirTest::WriteIni(const std::string& port) {
    std::ofstream ini(dir + "/system.ini");
    ini << "[comms]\nPort=" << port << "\n";
}

CaptureRequest WorkDirTest::Request(int boardFlag, int resolutionCode, int pictureType) const {
    CaptureRequest request;
    request.board = boardFlag != 0;
    request.kind = {resolutionCode, pictureType};
    request.transfer = {packetSize, ackPauseMs};
    return request;
}

// The worker is joinable so that Wait can mark its end: dataUnits is read and the queue delivered
// only after that. The recorder is declared first and so outlives the worker that posts to it.
std::vector<Message> WorkDirTest::RunCapture(int boardFlag, int resolutionCode, int pictureType,
                                             UserNotice* notice) {
    Recorder recorder;
    CamThread worker(&recorder, Request(boardFlag, resolutionCode, pictureType), wxTHREAD_JOINABLE);
    worker.SetNotice(notice);
    EXPECT_EQ(worker.Create(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    worker.Wait();
    lastDataUnits = worker.dataUnits;
    recorder.Deliver();
    return recorder.messages;
}

// A frame is six bytes longer than its payload: {1, 2, 3} gives 9 bytes, with the length 3 at
// index 4, the payload at 5 to 7 and ETX at 8. The length is a single byte, so a payload may hold
// at most 255 bytes.
Bytes BoardFrame(uint8_t type, const Bytes& payload, uint8_t to, uint8_t from) {
    // Filled in place: GCC 12 takes an insert after a short initialiser
    // list for an out-of-bounds copy (-Warray-bounds).
    Bytes f(payload.size() + 6);
    f[0] = STX;
    f[1] = to;
    f[2] = from;
    f[3] = type;
    f[4] = uint8_t(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 5);
    f.back() = ETX;
    return f;
}

void ScriptedBoardTest::SetUp() {
    // A fatal failure in the base only returns from the base, so it is checked here before going
    // on.
    ASSERT_NO_FATAL_FAILURE(WorkDirTest::SetUp());
    ASSERT_TRUE(OpenPty(pty));
    WriteIni(pty.portName);
    ASSERT_EQ(testutil::OpenAsFileSays(gComm, 38400, RS485), 0);
    peer = std::thread(&ScriptedBoardTest::Peer, this);
}

// Peer uses pty.master until it is joined, so the join precedes ClosePty. The thread is not
// joinable if SetUp stopped before starting it.
void ScriptedBoardTest::TearDown() {
    stopPeer = true;
    if (peer.joinable())
        peer.join();
    gComm.Close();
    ClosePty(pty);
    WorkDirTest::TearDown();
}

// Answers are matched by the count of frames seen since SetUp, which is not reset here, so set
// them before the first command goes out.
void ScriptedBoardTest::Answer(std::vector<Bytes> a) {
    std::lock_guard<std::mutex> lock(mutex);
    answers = std::move(a);
}

void ScriptedBoardTest::Feed(const Bytes& bytes) {
    ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Returns everything received since SetUp. The first pass cannot match, so a call takes at least
// one 50 ms pause.
Bytes ScriptedBoardTest::Sent() {
    // Quiet for 50 ms: whatever the system was sending has arrived.
    size_t seen = size_t(-1);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (sent.size() == seen)
                return sent;
            seen = sent.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void ScriptedBoardTest::Peer() {
    Bytes pending; // bytes of a frame of the system's not yet complete
    uint8_t buf[512];
    while (!stopPeer) {
        pollfd p{pty.master, POLLIN, 0};
        // The 20 ms limit lets the loop notice stopPeer on a silent line.
        if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0)
            continue;
        // Answers are collected under the lock but written after its release, so a slow write does
        // not hold up Answer or Sent.
        std::vector<Bytes> toSend;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.insert(sent.end(), buf, buf + n);
            pending.insert(pending.end(), buf, buf + n);
            // The system's frames are well formed: STX to from type length
            // payload ETX.
            for (;;) {
                while (!pending.empty() && pending[0] != STX)
                    pending.erase(pending.begin());
                // The length at index 4 needs five bytes. With length 1 the whole frame is 7
                // bytes; anything shorter waits in pending for the next read.
                if (pending.size() < 5 || pending.size() < size_t(6 + pending[4]))
                    break;
                pending.erase(pending.begin(), pending.begin() + 6 + pending[4]);
                // Frames beyond the last prepared answer are counted but get no reply.
                if (framesSeen < answers.size())
                    toSend.push_back(answers[framesSeen]);
                ++framesSeen;
            }
        }
        for (const Bytes& answer : toSend) {
            size_t done = 0;
            while (done < answer.size()) {
                const ssize_t w = write(pty.master, answer.data() + done, answer.size() - done);
                if (w <= 0)
                    break;
                done += size_t(w);
            }
        }
    }
}

} // namespace capturetest
