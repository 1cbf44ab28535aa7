// The capture worker's entry, exit hook and progress channel.
#include "cam_thread.h"

#include "comm.h"
#include "precise_timers.h"
#include "progress.h"
#include "user_notice.h"

#include <algorithm>
#include <thread>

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
    const PreciseTimers precise;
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
    const auto deadline = since + std::chrono::milliseconds(ms);
    // Asleep until just short of the deadline, then awake for the rest:
    // waking from a sleep takes the system a good part of a millisecond at
    // times (an idle processor, a virtual machine), and every acknowledgement
    // of the transfer would carry it. The margin costs under 1 % of a
    // processor at the default pause.
    if (StopRequested() || !stop->WaitUntil(deadline - kWakeMargin))
        return false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (StopRequested())
            return false;
        std::this_thread::yield();
    }
    return true;
}

void CamThread::NoteAnswer(std::chrono::steady_clock::time_point arrived) {
    const auto took = std::chrono::steady_clock::now() - arrived -
                      std::chrono::milliseconds(AckPauseMs());
    facts->ownAnswer.Add(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

void CamThread::ShowNotice(const wxString& text, const wxString& caption) {
    // Nobody waits for a message about a run that is being cancelled.
    if (notice && !StopRequested())
        notice->Show(text, caption);
    else
        LogNotice().Show(text, caption);
}
