// One capture from start to end, the same for the window and the command
// line: open gComm as the picture command opens it, record the port's
// traffic, follow one CamThread run through its progress messages, close,
// and hand back a report that explains what happened.
//
// The steps, in the picture command's order:
//  1. Open(): takes the working folder's lock (folder_lock.h: one capture
//     at a time in a folder, before anything can make the transfer file;
//     kFolderHeld when another process holds it, and nothing else is
//     done), starts the traffic tap (traffic_tap.h) on gComm and opens the
//     port as every capture opens it (OpenForCapture, capture_open.h: the
//     board run at 38400 bit/s as RS485, the direct run with every setting
//     from the settings file). Its result is given back;
//     whether to run after a failed open is the caller's choice (the window
//     runs its dialog all the same, tarvik-snap stops).
//  2. The run. In the window, the capture dialog makes its own CamThread and
//     tells the session about it through CaptureObserver: WorkerMade before
//     the worker starts, then every progress message as it is delivered. A
//     console program calls RunInConsole instead, which does the same with a
//     joinable worker and an event loop of its own.
//  3. Close(): closes gComm (a modem hangs up), stops the tap, and builds
//     the report: the picture file's size and SHA-256 are taken now. Then
//     the working folder's lock is given back.
//  4. Report(), Summary(), Log(): what the front-end shows or writes.
//
// The report (Report(), one JSON object; docs/capture-report.md lists every field):
// what was asked, the port and the line settings as applied (a dialled
// number masked but for its last two digits), the result code and its
// meaning, on failure the step and a reason a person understands, made from
// the facts the run recorded (RunFacts in cam_thread.h) and the port's own
// account of a failed open (Comm::OpenError), the counts, the time of each
// phase, the effective rate and its ratio to the least time the line and
// the protocol's pauses allow (the pauses the run actually made) and to the
// line's own limit, the direct run's packet size and acknowledgement pause,
// the picture file's path, size and digest, and the picture check
// (picture.h): whether the picture, or what a failed run left of it in the
// ".partial" file, is a whole picture of the size asked for. A picture that
// fails the check is kept as it is, and the result code stays what the run
// gave: the check only reports.
//
// Error contract
// --------------
// Nothing here throws or logs. Open and Close return gComm's results. A
// capture that failed in any way still gives a complete report: the failure
// is in it (result, failed_step, error), never an exception. Report(),
// Summary() and Log() are meant for after Close(); before it Report() is
// null and Summary() empty. RunInConsole returns false when the worker
// could not be started (the report then says so).
//
// Threads
// -------
// Open and Close may run in any thread (the window runs them off its GUI
// thread), one at a time and never while a run goes on. WorkerMade and
// Progress are called in the thread that delivers the worker's progress
// messages (the GUI thread, or RunInConsole's caller); the run's facts and
// the tap are read only after PROGRESS_DONE has been delivered. One session
// serves one capture; gComm has one user at a time, so one session is open
// at a time.
#pragma once

#include "cam_thread.h"
#include "capture_open.h"
#include "capture_request.h"
#include "folder_lock.h"
#include "picture.h"
#include "quality_limits.h"
#include "quality_report.h"
#include "traffic_log.h"
#include "traffic_tap.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <wx/string.h>

class UserNotice;

// Told about a capture run by whoever starts its worker (the capture dialog).
class CaptureObserver {
public:
    virtual ~CaptureObserver() = default;
    // The worker has been made (with the session's request) and is about to
    // be started.
    virtual void WorkerMade(const CamThread& worker) = 0;
    // Each progress message of the run, in order, as it is delivered.
    virtual void Progress(const ::Progress& info, const wxString& text) = 0;
};

class CaptureSession : public CaptureObserver {
public:
    using Clock = std::chrono::steady_clock;
    using ProgressFn = std::function<void(const ::Progress& info, const wxString& text)>;

    explicit CaptureSession(const CaptureRequest& request);
    ~CaptureSession() override; // takes the tap off gComm if it is still ours
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    const CaptureRequest& Request() const { return request; }

    // Whether Open will dial a modem: only the direct run takes its
    // connection type from the settings file (read as Open reads it).
    bool OpenDialsModem() const;

    // Takes the working folder (folder_lock.h), starts the tap and opens
    // gComm as the picture command does. Comm::Open's result (0 ready), or
    // kFolderHeld when another process holds the working folder: then the
    // port is not touched, no run may follow, and the report says who
    // holds it (failed_step "working folder").
    static constexpr int kFolderHeld = -2;
    int Open();
    bool FolderHeld() const { return !folderHeld.empty(); }

    // The run for a console program: a joinable worker (made with the
    // request) reporting to this thread, whose event loop runs until PROGRESS_DONE; `onProgress` (may be
    // empty) sees each message after the session has. `notice` (may be
    // null) is the run's notice sink. False when the worker could not be
    // started.
    bool RunInConsole(const ProgressFn& onProgress, UserNotice* notice);

    // CaptureObserver.
    void WorkerMade(const CamThread& worker) override;
    void Progress(const ::Progress& info, const wxString& text) override;

    // Closes gComm, stops the tap and builds the report. Comm::Close's result.
    int Close();

    // After Close.
    const nlohmann::ordered_json& Report() const { return report; }
    // One line for a status bar, the verdict first: "Picture OK · 320 x 240
    // JPEG · 5,229 bytes · 27 packets · 1.9 s · 1.02 × least time" (or
    // "Picture check failed: " and its reason first), or "Failed: " and the
    // reason alone. Its two parts: SummaryVerdict() and SummaryFigures()
    // (empty for a failed run).
    wxString Summary() const;
    wxString SummaryVerdict() const;
    wxString SummaryFigures() const;
    // The annotated traffic log of the capture (see traffic_log.h).
    TrafficLog Log(const TrafficLogOptions& options = {}) const;
    const TrafficTap& Tap() const { return tap; }

    // What the run reported.
    bool Taken() const { return done && result == 0 && !firstCommandFailed; }
    bool RunEnded() const { return done; }
    int Result() const { return result; } // 99: none came
    bool FirstCommandFailed() const { return firstCommandFailed; }
    // The picture's quality measures and limits' verdicts; null when there
    // was no whole picture to measure.
    const QualityOutcome* Quality() const { return quality ? &*quality : nullptr; }
    // The run failed because the picture file could not be created,
    // written, closed or renamed (not because of the camera or the line).
    bool PictureFileFailed() const {
        return done && facts && facts->failedStep == RunFacts::Step::PictureFile && !facts->stopped;
    }
    // After Close: a picture file was checked and failed the check.
    bool PictureCheckFailed() const { return check && !check->ok; }
    std::string PictureCheckReason() const { return check ? check->reason : std::string(); }
    int OpenResult() const { return openResult; }

private:
    // The step that failed and why, in words; both empty for a picture taken.
    void Failure(std::string* step, std::string* reason) const;
    std::string RunFailure(std::string* step) const;
    void BuildReport();
    // The report's "picture_check" for the picture file at `path`.
    nlohmann::ordered_json PictureCheckJson(const std::string& path, bool fragmentWritten);

    CaptureRequest request;
    TrafficTap tap;

    FolderLock folderLock;
    std::string folderHeld; // why the working folder was refused; "" when it was not
    int openResult = -1; // -1: not opened
    wxString openError;
    LineSettings line; // as the port was opened with it
    std::string devicePath;
    std::string dialled; // masked
    std::chrono::system_clock::time_point startedAt;
    Clock::time_point openStart, openEnd, runEnd, closeStart, closeEnd;

    bool workerMade = false;
    bool done = false;
    int result = 99;
    bool firstCommandFailed = false;
    std::shared_ptr<const RunFacts> facts;
    uint64_t lineBytesAtStart = 0, lineBytesAtEnd = 0;
    uint64_t trailingTxBytes = 0; // sent after the run's last byte received

    bool closed = false;
    nlohmann::ordered_json report;
    std::optional<picture::PictureCheck> check; // none: no picture file to check
    std::optional<QualityOutcome> quality;      // none: no whole picture to measure
};

// A picture file's size and SHA-256 (lower-case hex), as the report gives
// them. False when it cannot be read.
bool PictureDigest(const std::string& path, uint64_t* size, std::string* hex);

// "555-0123" -> "***-**23": every digit but the last two replaced by "*".
std::string MaskNumber(const std::string& number);
