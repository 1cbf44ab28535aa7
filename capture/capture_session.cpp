// One capture from start to end: the open, the run and the close (see
// capture_session.h). The report is built in capture_report.cpp.
#include "capture_session.h"

#include "comm.h"
#include "progress.h"
#include "user_notice.h"

#include <algorithm>
#include <wx/evtloop.h>
#include <wx/filefn.h>

namespace {

// Receives the worker's progress in RunInConsole's thread and hands it on.
class ConsoleRelay : public wxEvtHandler {
public:
    ConsoleRelay(CaptureSession& session, const CaptureSession::ProgressFn& onProgress,
                 wxEventLoopBase& loop)
        : session(session), onProgress(onProgress), loop(loop) {
        Bind(EVT_CAPTURE_PROGRESS, &ConsoleRelay::OnProgress, this, PROGRESS_EVENT_ID);
    }

private:
    void OnProgress(ProgressEvent& event) {
        session.Progress(event.Info(), event.GetString());
        if (onProgress)
            onProgress(event.Info(), event.GetString());
        if (event.Kind() == PROGRESS_DONE)
            loop.Exit(0);
    }

    CaptureSession& session;
    const CaptureSession::ProgressFn& onProgress;
    wxEventLoopBase& loop;
};

} // namespace

std::string MaskNumber(const std::string& number) {
    size_t digits = 0;
    for (char c : number)
        digits += c >= '0' && c <= '9';
    std::string out = number;
    size_t seen = 0;
    for (char& c : out) {
        if (c >= '0' && c <= '9' && ++seen + 2 <= digits)
            c = '*';
    }
    return out;
}

CaptureSession::CaptureSession(const CaptureRequest& request_) : request(request_) {}

CaptureSession::~CaptureSession() {
    if (gComm.GetTrafficTap() == &tap)
        gComm.SetTrafficTap(nullptr);
}

bool CaptureSession::OpenDialsModem() const {
    return CaptureLine(ReadSettings(gSettingsFile).line, request.board).connection == Modem;
}

int CaptureSession::Open() {
    startedAt = std::chrono::system_clock::now();
    openStart = Clock::now();
    // The working folder is this capture's alone from before its transfer
    // file can be made until its report has read the picture.
    folderHeld.clear();
    if (!folderLock.Take(std::string(wxGetCwd().utf8_str().data()), &folderHeld)) {
        openEnd = Clock::now();
        return kFolderHeld;
    }
    tap.Start();
    gComm.SetTrafficTap(&tap);
    // The settings are read once: the port opens with them and the report
    // tells them.
    const Settings settings = ReadSettings(gSettingsFile);
    line = CaptureLine(settings.line, request.board);
    openResult = OpenForCapture(gComm, settings, request.board);
    openEnd = Clock::now();
    openError = gComm.OpenError();
    devicePath = gComm.DevicePath();
    if (line.connection == Modem) {
        const std::string& raw = settings.modem.telephone;
        dialled = MaskNumber(raw);
        // The port's reason may quote the dial command: the number stays masked there too.
        if (!raw.empty()) {
            openError.Replace(wxString::From8BitData(raw.data(), raw.size()),
                              wxString::From8BitData(dialled.data(), dialled.size()));
            openError.Replace(Comm::Shown(raw), Comm::Shown(dialled));
        }
    }
    return openResult;
}

bool CaptureSession::RunInConsole(const ProgressFn& onProgress, UserNotice* notice) {
    wxEventLoop loop;
    ConsoleRelay relay(*this, onProgress, loop);
    // Joinable, so that the worker is gone before the port is closed; its
    // exit hook still posts PROGRESS_DONE.
    auto worker = std::make_unique<CamThread>(&relay, request, wxTHREAD_JOINABLE);
    worker->SetNotice(notice);
    WorkerMade(*worker);
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR)
        return false;
    loop.Run();
    worker->Wait();
    return true;
}

void CaptureSession::WorkerMade(const CamThread& worker) {
    workerMade = true;
    facts = worker.FactsHandle();
    // The port is quiet until the worker starts.
    lineBytesAtStart = tap.TotalBytes(TrafficDirection::Tx) + tap.TotalBytes(TrafficDirection::Rx);
}

void CaptureSession::Progress(const ::Progress& info, const wxString&) {
    switch (info.kind) {
    case PROGRESS_RESULT:
        result = info.result;
        break;
    case PROGRESS_FAILED:
        firstCommandFailed = true;
        break;
    case PROGRESS_DONE:
        // The worker has left the port: what the tap holds is the run's.
        done = true;
        runEnd = Clock::now();
        lineBytesAtEnd =
            tap.TotalBytes(TrafficDirection::Tx) + tap.TotalBytes(TrafficDirection::Rx);
        trailingTxBytes = std::min(tap.TxSinceRx(), lineBytesAtEnd - lineBytesAtStart);
        break;
    default:
        break;
    }
}

int CaptureSession::Close() {
    closeStart = Clock::now();
    const int closeResult = gComm.Close();
    if (gComm.GetTrafficTap() == &tap)
        gComm.SetTrafficTap(nullptr);
    closeEnd = Clock::now();
    closed = true;
    BuildReport();
    folderLock.Release();
    return closeResult;
}

TrafficLog CaptureSession::Log(const TrafficLogOptions& options) const {
    return AnnotateTraffic(tap, options);
}
