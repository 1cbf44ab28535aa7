// The capture worker's entry, exit hook and progress channel.
#include "cam_thread.h"

#include "comm.h"
#include "progress.h"
#include "user_notice.h"

#include <algorithm>

void StopRequest::Request() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        requested.store(true);
    }
    woken.notify_all();
    gComm.Cancel();
}

bool StopRequest::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate form waits again after an early wake-up, so the pause
    // is never shorter than asked.
    return !woken.wait_until(lock, deadline, [this] { return requested.load(); });
}

CamThread::CamThread(wxEvtHandler* dialog_, const CaptureRequest& request_, wxThreadKind kind)
    : wxThread(kind), dialog(dialog_), request(request_) {}

unsigned CamThread::DataPerPacket(int packetSize) {
    if (packetSize <= 0)
        return 0;
    return std::min(static_cast<unsigned>(packetSize), kMaxPacketData);
}

void RunFacts::ReadFailed(Step step, const Comm& comm, size_t wanted) {
    if (failedStep != Step::None)
        return;
    failedStep = step;
    readEnd = comm.LastReadEnd();
    readGot = comm.LastReadCount();
    readWanted = wanted;
    waitMs = comm.ReadTimeoutInForce();
}

void RunFacts::FileFailed(const wxString& name, const char* action, int error) {
    if (failedStep != Step::None)
        return;
    failedStep = Step::PictureFile;
    file = name;
    fileAction = action;
    fileError = error;
}

void RunFacts::EmptyTransfer() {
    if (failedStep != Step::None)
        return;
    failedStep = Step::Transfer;
    emptyPicture = true;
}

void CamThread::RunCapture() {
    dataUnits = 0;
    *facts = RunFacts{};
    facts->start = RunFacts::Clock::now();
    if (request.board)
        RunBoard();
    else
        RunDirect();
    facts->units = dataUnits;
    facts->stopped = StopRequested();
    facts->end = RunFacts::Clock::now();
}

wxThread::ExitCode CamThread::Entry() {
    RunCapture();
    return 0;
}

void CamThread::OnExit() {
    PostProgress(Progress::Of(PROGRESS_DONE), wxString());
}

void CamThread::PostProgress(const Progress& info, const wxString& text) {
    ::PostProgress(dialog, info, text);
}

bool CamThread::Pause(unsigned long ms) {
    return Pause(ms, std::chrono::steady_clock::now());
}

bool CamThread::Pause(unsigned long ms, std::chrono::steady_clock::time_point since) {
    facts->pausedMs += ms;
    return !StopRequested() && stop->WaitUntil(since + std::chrono::milliseconds(ms));
}

void CamThread::ShowNotice(const wxString& text, const wxString& caption) {
    // Nobody waits for a message about a run that is being cancelled.
    if (notice && !StopRequested())
        notice->Show(text, caption);
    else
        LogNotice().Show(text, caption);
}
