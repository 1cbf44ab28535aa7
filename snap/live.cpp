#include "live.h"

#include "capture_once.h"
#include "live_figures.h"
#include "output.h"
#include "stop_signals.h"

#include <atomic>
#include <optional>
#include <csignal>
#include <string>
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

int RunLive(const CaptureRequest& request, const LiveExitCodes& codes) {
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();
    // On a terminal the line is rewritten in place; elsewhere (a pipe, a
    // file, a log a script reads line by line) each state is a line of its
    // own, with no carriage return nor escape in it.
    const bool tty = isatty(STDOUT_FILENO) == 1;
    // The figures are what the live view is for: once they cannot be
    // written (a reader gone, a full disk), it stops and lets the port go.
    Output out(stdout);
    const char* const kStops = "the live view stops";
    auto show = [&](const std::string& line) {
        if (tty)
            out.Printf("\r%s\033[K", line.c_str());
        else
            out.Printf("%s\n", line.c_str());
    };

    CaptureStop stop;
    LiveFigures figures;
    int status = 0;
    int inARow = 0;
    bool lineOpen = false; // a state line on stdout not yet ended
    // A message on stderr starts on a line of its own.
    auto endLine = [&] {
        if (lineOpen)
            out.Put("\n");
        lineOpen = false;
    };
    {
        LiveSignals signals(&stop);
        out.Put("live view: Ctrl+C stops\n");
        while (!signals.Stopped() && !out.Failed()) {
            SnapSession session(request, &stop);
            const CaptureOutcome outcome = TakeCapture(session, {});
            if (signals.Stopped())
                break;
            if (outcome == CaptureOutcome::PortUnavailable ||
                outcome == CaptureOutcome::FolderHeld) {
                const auto& error = session.Report()["error"];
                endLine();
                std::fprintf(stderr, "tarvik-snap: %s\n",
                             error.is_string() ? error.get<std::string>().c_str()
                                               : "the port did not open");
                status = outcome == CaptureOutcome::FolderHeld ? codes.folderHeld
                                                               : codes.portUnavailable;
                break;
            }
            if (const QualityOutcome* q = session.Quality()) {
                figures.Add(SampleOf(q->measures, nullptr, std::nullopt),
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
                    show(figures.Line());
                    if (tty)
                        out.Put("\n");
                    lineOpen = false;
                    std::fprintf(stderr, "tarvik-snap: %d captures in a row failed: %s\n", inARow,
                                 figures.LastFailure().c_str());
                    status = codes.runFailed;
                    break;
                }
            }
            show(figures.Line());
            lineOpen = tty;
        }
    }
    if (!out.Failed())
        out.Printf("%slive view stopped after %ld picture%s (%ld failed); best %s %s%s%s; "
                   "the port is closed\n",
                   lineOpen ? "\n" : "", figures.Pictures(), figures.Pictures() == 1 ? "" : "s",
                   figures.Failures(), figures.Pictures() > 0 ? figures.Measure().name.c_str()
                                                              : "sharpness",
                   figures.Number(figures.Best()).c_str(),
                   figures.Measure().unit.empty() ? "" : " ",
                   figures.Measure().unit.c_str());
    if (out.Failed()) {
        out.TellFailure(kStops);
        status = codes.outputFailed;
    }
    wxLog::SetActiveTarget(oldLog);
    return status;
}
