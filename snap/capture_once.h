// One capture as tarvik-snap takes it, for a single capture and for every
// capture of a production run alike: the port opened through the capture
// session exactly as the picture command opens it, one console run of the
// capture worker, the port closed again, the toolkit's log flushed (the
// worker's own lines about a picture file that failed are left out: the
// capture's reason says it).
//
// Error contract: nothing throws. The outcome says how far the capture got;
// whatever happened, the session holds a complete report afterwards
// (CaptureSession::Report()).
#pragma once

#include "capture_session.h"
#include "user_notice.h"

#include <memory>
#include <mutex>

// Notices of the run (the board run's "Error creating JPEG file") go to
// stderr at once; nobody is there to dismiss a message box.
class StderrNotice : public UserNotice {
public:
    void Show(const wxString& text, const wxString& caption) override;
};

enum class CaptureOutcome {
    FolderHeld,      // another process captures in the working folder; nothing was tried
    PortUnavailable, // the port did not open; no run was tried
    WorkerFailed,    // the capture worker could not be started
    RunEnded,        // the run ended: the session knows its result
};

// Lets another thread end the capture under way at its next wait, as the
// progress dialog's Cancel does (CamThread::RequestStop, which cancels the
// port's read or write under way). A stop asked for before the worker
// exists takes effect as soon as it is made.
class CaptureStop {
public:
    // Any thread.
    void Request();
    // The capture thread: the worker of the capture under way, or none.
    void Attach(std::shared_ptr<StopRequest> handle);
    void Detach();

private:
    std::mutex mutex_;
    bool requested_ = false;
    std::shared_ptr<StopRequest> handle_;
};

// The capture session of one tarvik-snap capture: tells `stop` (may be null)
// about its worker as soon as the worker is made.
class SnapSession : public CaptureSession {
public:
    explicit SnapSession(const CaptureRequest& request, CaptureStop* stop = nullptr)
        : CaptureSession(request), stop(stop) {}
    void WorkerMade(const CamThread& worker) override;
    CaptureStop* Stop() const { return stop; }

private:
    CaptureStop* stop;
};

// Takes one capture through `session` (made for this capture, not yet
// opened). `progress` (may be empty) sees each of the worker's messages.
CaptureOutcome TakeCapture(SnapSession& session, const CaptureSession::ProgressFn& progress);
