#include "station_run.h"

#include "cam_thread.h"
#include "capture_session.h"
#include "capture_settings.h"
#include "comm.h"
#include "folder_lock.h"
#include "kinds.h"
#include "progress.h"
#include "server_url.h"
#include "traffic_log.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

const char kStopped[] = "station mode was closed during the test";

// Takes the worker's progress messages in the unit's own thread, which has
// no event loop: the events are kept here, in order, until Next() takes
// them (the toolkit's queue would hand them to the GUI thread instead).
class ProgressQueue : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.emplace_back(event);
        }
        ready_.notify_one();
    }
    // The next progress message; waits for it. The worker always ends with
    // PROGRESS_DONE, whatever happened, within the capture's own timeouts.
    std::unique_ptr<wxEvent> Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !events_.empty(); });
        std::unique_ptr<wxEvent> event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<wxEvent>> events_;
};

} // namespace

// A stop asked for by the screen, handed to the worker under way or, while
// the port opens, to the port itself (a modem dials for up to a minute).
struct StationRun::StopState {
    void Request() {
        std::lock_guard<std::mutex> lock(mutex);
        requested = true;
        if (worker)
            worker->Request();
        else
            gComm.Cancel();
    }
    bool Requested() {
        std::lock_guard<std::mutex> lock(mutex);
        return requested;
    }
    void Attach(std::shared_ptr<StopRequest> handle) {
        std::lock_guard<std::mutex> lock(mutex);
        worker = std::move(handle);
        if (requested && worker)
            worker->Request();
    }

    std::mutex mutex;
    bool requested = false;
    std::shared_ptr<StopRequest> worker;
};

namespace {

// The unit's captures, each through a capture session of its own in the
// unit's thread, told to the screen as they start and end.
class StationHost : public line::UnitHost {
public:
    using Post = StationRun::Post;
    StationHost(StationListener& listener, const Post& post,
                const std::function<void(std::shared_ptr<StopRequest>)>& attach,
                const std::function<bool()>& stopped)
        : listener_(listener), post_(post), attach_(attach), stopped_(stopped) {}

    TakenCapture Capture(const CaptureRequest& request, Fault* fault) override {
        TakenCapture taken;
        if (stopped_()) {
            *fault = Fault::WorkerFailed;
            taken.report["error"] = kStopped;
            return taken;
        }
        post_([l = &listener_, n = number_, a = attempt_] { l->CaptureStarts(n, a); });
        auto session = std::make_shared<CaptureSession>(request);
        const int opened = session->Open();
        *fault = opened == CaptureSession::kFolderHeld ? Fault::FolderHeld
                 : opened != 0                         ? Fault::PortUnavailable
                 : !Run(*session)                      ? Fault::WorkerFailed
                                                       : Fault::None;
        session->Close();
        taken = TakenFrom(session);
        if (*fault == Fault::None && stopped_()) {
            *fault = Fault::WorkerFailed;
            taken.report["error"] = kStopped;
        }
        return taken;
    }

    void CaptureEnds(const line::CaptureTry& t) override {
        // The next call takes this capture again, or the next one.
        number_ = t.retried ? t.number : t.number + 1;
        attempt_ = t.retried ? t.attempt + 1 : 1;
        post_([l = &listener_, t] { l->CaptureEnds(t); });
    }

    void Problem(const std::string& line) override {
        post_([l = &listener_, line] { l->Problem(line); });
    }

private:
    // One run of the capture worker, as RunInConsole makes it but without
    // an event loop in this thread. False when it could not be started.
    bool Run(CaptureSession& session) {
        ProgressQueue queue;
        auto worker = std::make_unique<CamThread>(&queue, session.Request(), wxTHREAD_JOINABLE);
        session.WorkerMade(*worker);
        attach_(worker->StopHandle());
        const bool started =
            worker->Create() == wxTHREAD_NO_ERROR && worker->Run() == wxTHREAD_NO_ERROR;
        if (started) {
            for (;;) {
                std::unique_ptr<wxEvent> event = queue.Next();
                auto* progress = dynamic_cast<ProgressEvent*>(event.get());
                if (progress == nullptr)
                    continue;
                session.Progress(progress->Info(), progress->GetString());
                if (progress->Kind() == PROGRESS_DONE)
                    break;
            }
            worker->Wait();
        }
        attach_(nullptr);
        return started;
    }

    StationListener& listener_;
    const Post& post_;
    std::function<void(std::shared_ptr<StopRequest>)> attach_;
    std::function<bool()> stopped_;
    int number_ = 1;
    int attempt_ = 1;
};

// The picture a person looks at after the verdict: the first failed
// capture's (its last attempt), else the last capture's.
void PictureOf(const line::TestPlan& plan, const line::UnitResult& result,
               StationListener::Outcome* out) {
    const line::CaptureTry* shown = nullptr;
    for (const line::CaptureTry& t : result.captures)
        if (!t.retried && !t.passed && !t.picture.empty()) {
            shown = &t;
            break;
        }
    if (shown == nullptr)
        for (auto it = result.captures.rbegin(); it != result.captures.rend(); ++it)
            if (!it->picture.empty()) {
                shown = &*it;
                break;
            }
    if (shown == nullptr) {
        out->pictureNote = "no picture of this unit came whole";
        return;
    }
    picture::PictureKind kind;
    for (const line::PlanCapture& pc : plan.captures)
        if (picture::KindWord(pc.kind) == shown->kind)
            kind = pc.kind;
    std::string error;
    out->pictureShown =
        picture::IsJpeg(kind.pictureType)
            ? picture::DecodeJpegFile(shown->picture, &out->picture, &error)
            : picture::DecodeRawFile(shown->picture, kind.resolutionCode, kind.pictureType,
                                     nullptr, &out->picture, &error);
    out->pictureNote = "capture " + std::to_string(shown->number) + " (" + shown->kind + ")";
    if (!out->pictureShown)
        out->pictureNote += " is not shown: " + error;
}

// The serial's earlier tests in the records, when there are records.
void Earlier(const std::string& serial, std::vector<line::EarlierTest>* tests, std::string* note) {
    std::error_code ec;
    if (!line::RecordsAvailable() || !std::filesystem::exists(line::kRecordsFileName, ec))
        return;
    line::Records records;
    if (!records.Open(line::kRecordsFileName, false, note) ||
        !records.TestsOf(serial, tests, note))
        tests->clear();
}

} // namespace

StationRun::StationRun(StationListener& listener, Post post)
    : listener_(listener), post_(std::move(post)) {}

StationRun::~StationRun() {
    if (thread_.joinable()) {
        Stop();
        thread_.join();
    }
}

bool StationRun::Start(std::shared_ptr<const line::TestPlan> plan, const line::UnitInfo& info,
                       const std::string& settingsFile) {
    if (running_)
        return false;
    Join(); // the last unit's thread, already at its end
    running_ = true;
    stop_ = std::make_shared<StopState>();
    thread_ = std::thread(&StationRun::Work, this, std::move(plan), info, settingsFile);
    return true;
}

void StationRun::Stop() {
    if (stop_)
        stop_->Request();
}

void StationRun::Join() {
    if (thread_.joinable())
        thread_.join();
    running_ = false;
}

void StationRun::Work(std::shared_ptr<const line::TestPlan> plan, line::UnitInfo info,
                      std::string settingsFile) {
    StationListener::Outcome out;
    auto end = [&] { post_([l = &listener_, out] { l->Ended(out); }); };
    {
        std::vector<line::EarlierTest> tests;
        std::string note;
        Earlier(info.serial, &tests, &note);
        post_([l = &listener_, tests, note] { l->Earlier(tests, note); });
    }
    // Each unit reads the settings afresh, as each capture does.
    CaptureRequest base;
    base.board = false; // a unit is tested through the module's own protocol
    std::string error;
    if (!LoadTransferSettings(wxString::FromUTF8(settingsFile), settingsFile, &base.transfer,
                              &error)) {
        out.fault = error;
        return end();
    }
    // The factory's server, when the settings name one: the unit then also
    // waits for it in records.db, and the screen sends it on. A [records]
    // section that is refused tests nothing, as for tarvik-snap --unit.
    std::string server;
    if (!line::ServerFromSettings(settingsFile, settingsFile, &server, &error)) {
        out.fault = error;
        return end();
    }
    // The working folder is this unit's alone from its first capture to its
    // record: no other program's capture slips in between two of its own.
    FolderLock workingFolder;
    if (!workingFolder.Take("", &error)) {
        out.fault = error;
        return end();
    }
    std::shared_ptr<StopState> stop = stop_;
    StationHost host(
        listener_, post_, [stop](std::shared_ptr<StopRequest> h) { stop->Attach(std::move(h)); },
        [stop] { return stop->Requested(); });
    std::string fault;
    if (line::RunUnit(*plan, info, base, "units", host, &out.result, &fault) ==
        line::UnitOutcome::StationFault) {
        out.fault = stop->Requested() ? kStopped : fault;
        return end();
    }
    out.tested = true;
    // Recorded before the verdict is shown, as tarvik-snap --unit does.
    line::Records records;
    bool added = false;
    if (!line::RecordsAvailable())
        out.recordError = "this build keeps no records (built without SQLite)";
    else if ((out.recorded = records.Open(line::kRecordsFileName, true, &out.recordError))) {
        records.QueueForServer(!server.empty());
        out.recorded = records.Add(out.result, &added, &out.recordError);
    }
    if (out.recorded && !server.empty()) {
        std::string ignored;
        out.server = server;
        out.waiting = records.WaitingCount(&ignored);
    }
    PictureOf(*plan, out.result, &out);
    end();
}
