#include "live.h"

#include "capture_once.h"
#include "live_figures.h"
#include "stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <wx/log.h>

namespace {

// SIGINT and SIGTERM taken in a thread of their own, so that a stop reaches
// the capture under way at once (CaptureStop), whatever the main thread is
// doing.
class LiveSignals {
public:
    explicit LiveSignals(CaptureStop* stop) : stop_(stop) {
        thread_ = std::thread([this] {
            while (!quit_.load()) {
                if (signals_.Wait(100) != 0) {
                    stopped_.store(true);
                    stop_->Request();
                }
            }
        });
    }
    ~LiveSignals() {
        quit_.store(true);
        thread_.join();
    }
    LiveSignals(const LiveSignals&) = delete;
    LiveSignals& operator=(const LiveSignals&) = delete;
    bool Stopped() const { return stopped_.load(); }

private:
    CaptureStop* stop_;
    StopSignals signals_;
    std::atomic<bool> quit_{false}, stopped_{false};
    std::thread thread_;
};

} // namespace

int RunLive(const CaptureRequest& request, int portUnavailable, int runFailed) {
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();
    // On a terminal the line is rewritten in place; elsewhere (a pipe, a
    // file) each state ends with a carriage return all the same, so that
    // the last one is what a terminal would show.
    const bool tty = isatty(STDOUT_FILENO) == 1;
    const char* clear = tty ? "\033[K" : "";

    CaptureStop stop;
    LiveFigures figures;
    int status = 0;
    int inARow = 0;
    {
        LiveSignals signals(&stop);
        std::printf("live view: Ctrl+C stops\n");
        std::fflush(stdout);
        while (!signals.Stopped()) {
            SnapSession session(request, &stop);
            const CaptureOutcome outcome = TakeCapture(session, {});
            if (signals.Stopped())
                break;
            if (outcome == CaptureOutcome::PortUnavailable) {
                const auto& error = session.Report()["error"];
                std::fprintf(stderr, "\ntarvik-snap: %s\n",
                             error.is_string() ? error.get<std::string>().c_str()
                                               : "the port did not open");
                status = portUnavailable;
                break;
            }
            if (const QualityOutcome* q = session.Quality()) {
                figures.Add(q->measures.sharpness, q->measures.brightness,
                            LiveFigures::Clock::now());
                inARow = 0;
            } else {
                const auto& error = session.Report()["error"];
                const auto& check = session.Report()["picture_check"];
                figures.AddFailure(error.is_string() ? error.get<std::string>()
                                   : check.is_object() && check["reason"].is_string()
                                       ? check["reason"].get<std::string>()
                                       : "no picture");
                if (++inARow >= kLiveFailuresInARow) {
                    std::printf("\r%s%s\n", figures.Line().c_str(), clear);
                    std::fprintf(stderr, "tarvik-snap: %d captures in a row failed: %s\n", inARow,
                                 figures.LastFailure().c_str());
                    status = runFailed;
                    break;
                }
            }
            std::printf("\r%s%s", figures.Line().c_str(), clear);
            std::fflush(stdout);
        }
    }
    std::printf("\nlive view stopped after %ld pictures (%ld failed); best sharpness %.1f; the "
                "port is closed\n",
                figures.Pictures(), figures.Failures(), figures.Best());
    std::fflush(stdout);
    wxLog::SetActiveTarget(oldLog);
    return status;
}
