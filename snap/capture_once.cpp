#include "capture_once.h"

#include "transfer_file.h"

#include <cstdio>
#include <wx/log.h>

void StderrNotice::Show(const wxString& text, const wxString& caption) {
    std::fprintf(stderr, "tarvik-snap: %s: %s\n", caption.utf8_str().data(),
                 text.utf8_str().data());
    std::fflush(stderr);
}

void CaptureStop::Request() {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    if (handle_)
        handle_->Request();
    else
        gComm.Cancel(); // an open or a close under way; the worker checks too
}

void CaptureStop::Attach(std::shared_ptr<StopRequest> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = std::move(handle);
    if (requested_ && handle_)
        handle_->Request();
}

void CaptureStop::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_.reset();
}

void SnapSession::WorkerMade(const CamThread& worker) {
    CaptureSession::WorkerMade(worker);
    if (stop)
        stop->Attach(worker.StopHandle());
}

CaptureOutcome TakeCapture(SnapSession& session, const CaptureSession::ProgressFn& progress) {
    // A picture file that fails is told once, in the capture's reason on
    // stderr ("the picture file picture.jpg.partial could not be written: No
    // space left on device"): the worker's own log lines about it, which the
    // window shows, would say it again.
    wxLog::SetComponentLevel(transferfile::kLogComponent, wxLOG_FatalError);
    CaptureOutcome outcome = CaptureOutcome::RunEnded;
    // Exactly as the picture command opens the port. Without an open port
    // the run could only fail, and more slowly: say why and stop.
    const int opened = session.Open();
    if (opened == CaptureSession::kFolderHeld) {
        outcome = CaptureOutcome::FolderHeld;
    } else if (opened != 0) {
        outcome = CaptureOutcome::PortUnavailable;
    } else {
        StderrNotice notice;
        if (!session.RunInConsole(progress, &notice))
            outcome = CaptureOutcome::WorkerFailed;
    }
    if (session.Stop())
        session.Stop()->Detach();
    session.Close();
    wxLog::FlushActive();
    return outcome;
}
