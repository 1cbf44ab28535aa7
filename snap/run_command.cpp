#include "run_command.h"

#include "capture_once.h"
#include "capture_open.h"
#include "output.h"
#include "progress.h"
#include "run_records.h"
#include "stop_signals.h"
#include "traffic_log.h"
#include "utf8.h"

#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM, taken by a thread of their own (they are blocked in
// every other thread, the capture workers included): the first ends the run
// after the capture under way, the second ends that capture at once.
class SignalWatch {
public:
    explicit SignalWatch(CaptureStop* stop) : stop_(stop) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~SignalWatch() {
        quit_.store(true);
        thread_.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool StopAsked() const { return count_.load() > 0; }
    int Signal() const { return signal_.load(); }
    // Whether a capture is under way, for what the first signal says.
    void Capturing(bool on) { capturing_.store(on); }

    // Waits for `seconds` or until a stop is asked for; false when stopped.
    bool Pause(double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return count_.load() > 0; });
    }

private:
    void Watch() {
        while (!quit_.load()) {
            int sig = signals_.Wait(100);
            if (sig <= 0)
                continue;
            int n = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (signal_.load() == 0)
                    signal_.store(sig);
                n = ++count_;
            }
            cv_.notify_all();
            // On a terminal the progress line is open: the message starts
            // below it. Anywhere else a line break first would be an empty line.
            const char* below = breakLine_ ? "\n" : "";
            if (n == 1 && capturing_.load()) {
                std::fprintf(stderr,
                             "%s%s: %s: stopping after this capture (again to stop at once)\n",
                             below, kProgram, sig == SIGINT ? "SIGINT" : "SIGTERM");
            } else if (n == 1) {
                std::fprintf(stderr, "%s%s: %s: stopping (no capture is under way)\n", below,
                             kProgram, sig == SIGINT ? "SIGINT" : "SIGTERM");
            } else if (n == 2) {
                std::fprintf(stderr, "%s%s: stopping now\n", below, kProgram);
                stop_->Request();
            }
        }
    }

    CaptureStop* stop_;
    // The progress line is redrawn in place on the terminal both streams share.
    const bool breakLine_ = isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    StopSignals signals_; // before thread_: blocked before the watcher starts
    std::atomic<bool> quit_{false};
    std::atomic<int> count_{0};
    std::atomic<int> signal_{0};
    std::atomic<bool> capturing_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
};

// The run's progress: on a terminal one line redrawn in place (done / total,
// pass rate so far, time left, the capture's latest step) with failures
// printed above it; otherwise one plain line per capture.
class RunProgress {
public:
    RunProgress(long total, double durationSeconds)
        : total_(total), duration_(durationSeconds), live_(isatty(fileno(stdout)) == 1) {}

    // Once stdout fails (a full disk, a reader gone: >/dev/full, | head -c1)
    // it is said once on stderr and the run goes on without progress: the
    // records are what matters; the run's exit status tells it at the end.
    bool Failed() const { return failed_; }

    // The summary at the end; false when it could not be written.
    bool Print(const std::string& text) {
        if (failed_)
            return false;
        Clear();
        out_.Put(text.c_str());
        Flush();
        return !failed_;
    }

    void CaptureStarts(long number, const std::string& kind) {
        number_ = number;
        kind_ = kind;
        step_.clear();
        Draw();
    }

    void Step(const std::string& text) {
        if (!live_ || text == step_)
            return;
        step_ = text;
        Draw();
    }

    void CaptureEnds(const CaptureRow& row, double elapsed) {
        if (failed_)
            return;
        done_ += row.cancelled ? 0 : 1;
        passed_ += row.passed ? 1 : 0;
        elapsed_ = elapsed;
        char line[512];
        const std::string of = total_ > 0 ? "/" + std::to_string(total_) : "";
        if (row.passed)
            std::snprintf(line, sizeof line, "capture %ld%s %s: passed, %s bytes in %.2f s",
                          row.number, of.c_str(), row.kind.c_str(), Thousands(row.bytes).c_str(),
                          row.seconds);
        else
            std::snprintf(line, sizeof line, "capture %ld%s %s: %s (%s): %s", row.number,
                          of.c_str(), row.kind.c_str(), row.cancelled ? "CANCELLED" : "FAILED",
                          row.step.c_str(), row.error.c_str());
        if (!live_ || !row.passed) {
            Clear();
            out_.Printf("%s\n", line);
        }
        step_.clear();
        Draw();
        Flush();
    }

private:
    // Every write is flushed as it is made (Output); a failure is told once.
    void Flush() {
        if (failed_ || !out_.Failed())
            return;
        failed_ = true;
        out_.TellFailure("the run goes on without progress lines (exit status 74 at its end)");
    }

    void Clear() {
        if (shown_) {
            out_.Put("\r\x1b[K");
            shown_ = false;
        }
    }

    void Draw() {
        if (!live_ || failed_)
            return;
        std::string text =
            "[" + std::to_string(done_) + (total_ > 0 ? "/" + std::to_string(total_) : "") + "]";
        if (done_ > 0) {
            char rate[64];
            std::snprintf(rate, sizeof rate, " %.1f%% passed (%ld failed)",
                          100.0 * static_cast<double>(passed_) / static_cast<double>(done_),
                          done_ - passed_);
            text += rate;
        }
        double left = -1;
        if (total_ > 0 && done_ > 0)
            left = elapsed_ / static_cast<double>(done_) * static_cast<double>(total_ - done_);
        if (duration_ > 0)
            left = left < 0 ? std::max(0.0, duration_ - elapsed_)
                            : std::min(left, std::max(0.0, duration_ - elapsed_));
        if (left >= 0) {
            char t[64];
            long s = std::lround(left);
            std::snprintf(t, sizeof t, " · %ld:%02ld:%02ld left", s / 3600, s / 60 % 60, s % 60);
            text += t;
        }
        text += " · capture " + std::to_string(number_) + " " + kind_;
        if (!step_.empty())
            text += ": " + step_;
        out_.Printf("\r%s\x1b[K", text.c_str());
        Flush();
        shown_ = true;
    }

    Output out_{stdout};
    long total_;
    double duration_;
    bool live_;
    bool shown_ = false;
    bool failed_ = false;
    long number_ = 0, done_ = 0, passed_ = 0;
    double elapsed_ = 0;
    std::string kind_, step_;
};

} // namespace

namespace {

// The run against the camera: each capture through the same session as a
// single one, signals taken by SignalWatch, progress on the terminal.
class CameraHost : public RunHost {
public:
    CameraHost(long total, double durationSeconds)
        : signals_(&stop_), progress_(total, durationSeconds) {}

    TakenCapture Capture(const CaptureRequest& request) override {
        auto session = std::make_shared<SnapSession>(request, &stop_);
        auto onProgress = [this](const Progress& info, const wxString& text) {
            if (info.kind == PROGRESS_STEP || info.kind == PROGRESS_STATUS)
                progress_.Step(Utf8(text));
            wxLog::FlushActive();
        };
        signals_.Capturing(true);
        TakeCapture(*session, onProgress);
        signals_.Capturing(false);
        return TakenFrom(session);
    }
    int StopAsked() const override { return signals_.StopAsked() ? signals_.Signal() : 0; }
    bool Pause(double seconds) override { return signals_.Pause(seconds); }
    void CaptureStarts(long number, const std::string& kind) override {
        progress_.CaptureStarts(number, kind);
    }
    void CaptureEnds(const CaptureRow& row, double elapsed) override {
        progress_.CaptureEnds(row, elapsed);
    }
    void Problem(const std::string& line) override {
        std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    }
    bool OutputFailed() const override { return progress_.Failed(); }
    bool Finish(const std::string& text) override { return progress_.Print(text); }

private:
    CaptureStop stop_;
    SignalWatch signals_;
    RunProgress progress_;
};

} // namespace

int RunProduction(const CaptureRequest& base, const ProductionPlan& plan) {
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();
    if (!plan.settings.empty())
        gSettingsFile = wxString::FromUTF8(plan.settings.c_str());
    const long perRound = base.board ? 1 : static_cast<long>(plan.kinds.size());
    long total = 0;
    if (plan.repeat > 0 && __builtin_mul_overflow(plan.repeat, perRound, &total))
        total = 0;
    int status;
    {
        CameraHost host(total, plan.durationSeconds);
        status = RunPlan(base, plan, host);
    }
    wxLog::SetActiveTarget(oldLog);
    return status;
}
