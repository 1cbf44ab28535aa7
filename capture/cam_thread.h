// The capture worker: one thread per capture run.
//
// CamThread carries the capture request of one run (capture_request.h: the
// protocol, the picture kind, the transfer settings), takes one picture over
// gComm and reports every step as a ProgressEvent queued on `dialog` (any wxEvtHandler: the capture dialog in
// the program, a plain handler in console tools and tests). It never
// touches a window and never reads the handler's state.
//
// Error contract
// --------------
// A run reports only through progress messages (see progress.h):
//  - direct run (boardFlag 0): PROGRESS_RESULT with result 0, the picture in
//    the request's file ("picture.jpg" for a JPEG, "picture.raw" for a raw
//    type: CaptureRequest::FileName); 1 the camera did not sync; 2 taking or
//    receiving the picture failed (including a picture file that could not
//    be created or written).
//  - framed-protocol run (boardFlag 1): PROGRESS_RESULT with result 0, the
//    picture in "picture.jpg"; PROGRESS_FAILED alone when the first command
//    was not acknowledged; result 1 for every later failure.
//  - PROGRESS_DONE comes last after every run, posted from OnExit.
//  - A run that was asked to stop (RequestStop) ends at its next wait with
//    the failure its runs report at that point (result 1 or 2, or, before
//    the board acknowledged its first command, PROGRESS_FAILED). Once it has
//    seen the stop it neither puts a picture in place nor reports one taken;
//    a stop that comes after that (the run has ended) changes nothing.
// A transfer is written to "picture.jpg.partial" or "picture.raw.partial"
// and renamed to the picture's name only when the run succeeds (a rename
// that fails is a failed run). After a failure the last good picture is
// untouched and what was received stays in the ".partial" file (removed
// when empty); see transfer_file.h. Picture file failures are logged once,
// with their cause, through the toolkit's log under the picture file's own
// component (transfer_file.h), in both runs alike: "picture.jpg.partial could
// not be written: <cause>" (or "created", "closed"), "... could not be
// renamed to ...: <cause>". A DATA that announces 0 bytes ends the direct
// run at once (result 2): there is no picture to wait for; so does one that
// announces more than the kind's picture can have (a raw picture's exact
// size, picture::kMaxJpegBytes for a JPEG), before any of it is asked for.
// A board transfer that ends without a byte of picture fails (result 1),
// and in both runs the last good picture stays.
//
// gComm must be open (the caller opens it before the run and closes it after
// the run has ended); the worker is its only user meanwhile.
//
// Threads: normally a detached thread (Create, Run; the toolkit deletes it).
// Tests may create it joinable, or call RunCapture() in a thread of their
// own and post PROGRESS_DONE themselves through PostProgress. While a run
// goes on, the stop request is the one thing another thread may touch;
// dataUnits is for after the run.
#pragma once

#include "board_link.h"
#include "board_protocol.h"
#include "capture_request.h"
#include "comm.h"
#include "direct_protocol.h"
#include "line_time.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <wx/string.h>
#include <wx/thread.h>

class wxEvtHandler;
class UserNotice;

// A request to end one capture run early, shared by the worker and whoever
// may ask for it. It outlives the worker, so a holder may call Request()
// when a detached worker has already ended and deleted itself.
class StopRequest {
public:
    // Any thread, any number of times. The run ends at its next wait: the
    // serial read or write under way on gComm fails at once (Comm::Cancel,
    // in force until the port is next opened or closed), a pause is cut
    // short, and no later step starts.
    void Request();
    bool Requested() const { return requested.load(); }
    // Waits until `deadline` (never less) or a Request, whichever comes
    // first: true when the deadline came with no request. One wait on an
    // absolute time: a pause made of short sleeps wakes late at each of them.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
    std::atomic<bool> requested{false};
    mutable std::mutex mutex;
    mutable std::condition_variable woken;
};


// What one run did, for an account of it a person can follow (the capture
// report, capture_session.h): counts, the start of each phase, and, when it
// failed, the step and its numbers. The run fills it in as it goes without
// changing anything it sends, waits for or reports. Like StopRequest it is
// shared, so that it outlives a detached worker; read it only once the run
// has ended (its PROGRESS_DONE delivered, or Wait() on a joinable worker).
struct RunFacts {
    using Clock = std::chrono::steady_clock;

    enum class Step : uint8_t {
        None,         // nothing failed
        Sync,         // direct: no sync with the camera
        Command,      // a command was not acknowledged: `command`
        Announcement, // direct: no DATA announcement after GET_PICTURE
        Transfer,     // the picture data stopped or did not fit
        PictureFile,  // the picture file could not be created, written, closed or renamed
    };

    Step failedStep = Step::None;
    // The command that failed: a CameraCommand of the direct run, '=' or
    // '<' of the board run.
    uint8_t command = 0;
    // What came instead of an acknowledgement (or of DATA): the direct
    // reply's id or the board frame's type; -1 when nothing whole came.
    int answer = -1;
    // The read that failed: how it ended, the bytes it got of how many
    // (0 of 0 for a board frame), and the wait in force.
    Comm::ReadEnd readEnd = Comm::ReadEnd::Complete;
    size_t readGot = 0;
    size_t readWanted = 0;
    uint32_t waitMs = 0;
    // A packet header that announced more than a packet can hold.
    unsigned oversizePacket = 0;
    // Direct: DATA announced a picture of 0 bytes (the run ends there).
    // Step::Transfer: the transfer ended without a byte of picture (the
    // board's END before any data), which is kept nowhere.
    bool emptyPicture = false;
    // Direct: DATA announced more than a picture of the kind asked for can
    // have; this is that most (picture::MostPictureBytes). The run ends there.
    uint32_t announcedMost = 0;
    // The picture file's failure: its name, what could not be done to it
    // ("created", "written", "closed", "renamed") and errno.
    wxString file;
    const char* fileAction = nullptr;
    int fileError = 0;
    // The user asked the run to stop (StopRequest) before it ended.
    bool stopped = false;

    int syncAttempts = 0;       // direct: CMD_SYNC frames sent
    int syncAcknowledged = 0;   // of those, acknowledged without a SYNC of the camera's own
    int staleSyncFrames = 0;    // late answers to earlier sync attempts passed over by the commands
    uint32_t announced = 0;     // direct: the picture length in DATA
    uint64_t received = 0;      // picture bytes received (packet data, raw blocks, board payloads)
    unsigned units = 0;         // JPEG packets, raw blocks or board data frames received
    unsigned expectedUnits = 0; // direct: the packets or blocks the announced length makes
    uint64_t pausedMs = 0;      // the protocol's pauses the run made (or began)
    // Direct: the run's own answer to each packet or block, beyond its pause.
    linetime::AnswerTimes ownAnswer;

    // When each phase began (a default time point: not reached). Direct:
    // sync, commands (INIT to GET_PICTURE), transfer (DATA and the picture).
    // Board: commands (the pause, '=' and '<'), transfer (the data frames).
    Clock::time_point start, commandsStart, transferStart, end;

    // Records the step that failed and how the read just made on `comm`
    // ended; `wanted` bytes were asked for. The first failure of a run
    // stands: later calls change nothing.
    void ReadFailed(Step step, const Comm& comm, size_t wanted);
    // Records a picture file that could not be `action` ("written"), with
    // errno `error`; the first failure stands.
    void FileFailed(const wxString& name, const char* action, int error);
    // Records a transfer that ended whole but brought no byte of picture;
    // the first failure stands.
    void EmptyTransfer();
};

struct Progress;

class CamThread : public wxThread {
public:
    CamThread(wxEvtHandler* dialog, const CaptureRequest& request,
              wxThreadKind kind = wxTHREAD_DETACHED);

    // What this worker's runs ask for; fixed for its life.
    const CaptureRequest& Request() const { return request; }

    // Where the run shows notices that wait for the user (not owned; must
    // outlive the run). Null: they go to the log and the run goes on.
    void SetNotice(UserNotice* sink) { notice = sink; }

    // The run itself, in the calling thread: RunBoard for the board
    // protocol, else RunDirect. Entry() calls it.
    void RunCapture();

    // Queues a ProgressEvent on `dialog` (nothing when it is null).
    void PostProgress(const Progress& info, const wxString& text);

    // Asks the run to end at its next wait (see StopRequest). Any thread,
    // as long as the worker object exists; a holder that cannot know that
    // (the dialog of a detached worker) keeps StopHandle() instead.
    void RequestStop() { stop->Request(); }
    bool StopRequested() const { return stop->Requested(); }
    std::shared_ptr<StopRequest> StopHandle() const { return stop; }

    // What the run did (see RunFacts); the same record for every run of
    // this worker, reset when a run begins.
    std::shared_ptr<const RunFacts> FactsHandle() const { return facts; }

    // Pauses for `ms` milliseconds from `since` (by default now); false, at
    // once, when a stop was requested before or during the pause. A pause
    // counted from the arrival of what it answers takes in the work done
    // since: the answer goes out `ms` after the camera's last byte, not `ms`
    // plus our own time.
    bool Pause(unsigned long ms);
    bool Pause(unsigned long ms, std::chrono::steady_clock::time_point since);
    // Counts the acknowledgement just written against what it answers,
    // which arrived at `arrived`: the run's own answer time (RunFacts).
    void NoteAnswer(std::chrono::steady_clock::time_point arrived);

    // Direct camera protocol.
    //
    // The transfer's two settings are the request's (request.transfer, read
    // from [capture] of the settings file). packetSize is what
    // CMD_SET_PACKET_SIZE asks for (p2 low byte, p3 high byte): the picture
    // bytes the camera puts in each packet. A packet's data and its 2
    // verification bytes share one 512-byte buffer (ours and the camera's),
    // so a packet carries at most 510 data bytes: sizes 511 and 512 ask for
    // the full buffer and get 510-byte packets. ackPauseMs is the pause
    // before each acknowledgement of a packet and before each of the raw
    // run's two; the one before the JPEG run's first acknowledgement (after
    // DATA, while the camera readies the first packet) is twice as long.
    // The defaults, 200 and 50 (100 before the first), are the camera's own
    // pace. Values outside the limits below (kMinPacketSize ...) are the
    // caller's to refuse (as capture_settings.h does); the run never clamps them.
    unsigned AckPauseMs() const { return static_cast<unsigned>(request.transfer.ackPauseMs); }
    unsigned FirstAckPauseMs() const { return 2 * AckPauseMs(); }
    // The picture bytes a packet carries when `packetSize` is asked for.
    static unsigned DataPerPacket(int packetSize);

    void RunDirect();
    bool SyncCamera();
    // Told of each SYNC frame SyncCamera sends, in the run's thread: the
    // attempts so far and the most the sync can make by then (kSyncAttempts,
    // and one more for each attempt the camera acknowledged without a SYNC
    // of its own). For a display of the sync under way (the link check);
    // it changes nothing the run sends or waits for. May be empty.
    std::function<void(int attempt, int most)> onSyncAttempt;
    int TakePicture(); // 0, or the failed step: 1 init, 2 packet size, 3 get picture, 4 JPEG, 5 raw
    bool ReceiveJpeg();
    bool ReceiveRaw();
    bool SendCommand(uint8_t id);
    void SendFrame(uint8_t id);
    bool ReadFrame();

    // Board protocol.
    void RunBoard();
    // The board run's start: its read time-out, DTR and RTS raised, its
    // settling pause, then its first command ('=' with 'M', which asks for
    // no picture). True when the board acknowledged it; false when it did
    // not (Board().LastAnswer() says what came) or a stop came first.
    // RunBoard begins so, and the link check makes the same start.
    bool StartBoard();
    // The board's framing on gComm, which the board run talks through.
    const BoardLink& Board() const { return boardLink; }
    static constexpr uint32_t kBoardReadTimeoutMs = 10000; // the wait for each board frame
    static constexpr unsigned kBoardSettleMs = 1000;       // after raising the lines

    // Limits of the direct protocol.
    static constexpr int kSyncAttempts = 60;      // unanswered CMD_SYNC frames
    static constexpr int kAckedSyncAttempts = 60; // answered, but no sync of its own
    static constexpr unsigned kPacketBufferSize = direct::kPacketBuffer;
    static constexpr unsigned kMaxPacketData = direct::kMaxPacketData;
    static constexpr int kDefaultPacketSize = 200;
    static constexpr int kMinPacketSize = 64;
    static constexpr int kMaxPacketSize = static_cast<int>(kPacketBufferSize);
    static constexpr int kDefaultAckPauseMs = 50;
    // How long before a pause's end the worker stops sleeping (Pause).
    static constexpr std::chrono::microseconds kWakeMargin{400};
    static constexpr int kMinAckPauseMs = 0;
    static constexpr int kMaxAckPauseMs = 1000;

    wxEvtHandler* dialog;
    uint8_t frame[200] = {};
    // The start of a frame whose read ran out of time (see ReadFrame).
    uint8_t partialFrame[direct::kFrameSize] = {};
    size_t partialCount = 0;

    // JPEG packets, raw blocks or board data frames received in the last
    // run (counted as they arrive, whether or not they reached the file).
    // Written by the run; read it only once the run has ended (after Wait()
    // for a joinable worker). The board run posts no steps, so this is the
    // only count of what it received.
    unsigned dataUnits = 0;

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    const CaptureRequest request;
    void ShowNotice(const wxString& text, const wxString& caption);
    UserNotice* notice = nullptr;
    BoardLink boardLink{gComm};
    const std::shared_ptr<StopRequest> stop = std::make_shared<StopRequest>();
    const std::shared_ptr<RunFacts> facts = std::make_shared<RunFacts>();
};
