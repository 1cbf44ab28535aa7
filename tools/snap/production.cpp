/*
 * Takes captures one after another and leaves a folder with their pictures, traffic logs, records
 * and summary. Each pass of the main loop makes a fresh session, turns its report into a row,
 * moves the picture into the folder, and only then appends the record, which names the files kept,
 * and rewrites the summary. A second thread takes the signals; it shares a stop object with the
 * sessions, and the loop asks it between captures and waits on it during pauses. The exit status
 * is settled after the loop from the rows, the signals and any failure to write.
 */
#include "production.h"

#include "capture_once.h"
#include "picture.h"
#include "progress.h"
#include "run_records.h"
#include "run_report.h"
#include "tarvik_version.h"
#include "traffic_log.h"
#include "whole_file.h"

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char kProgram[] = "tarvik-snap";

std::string IsoNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part of the second: a count ending in 7042 ms leaves 42, printed as
    // ".042".
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

// Read from the steady clock, so setting the system's time during a run neither shortens nor
// stretches a limit given as a duration.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "0007-80x60-jpeg": the capture's number, resolution and type, the stem of
// its picture and traffic log names. The board serves one kind of picture.
std::string Stem(long number, const CaptureRequest& request) {
    // Four digits keep the names in capture order when sorted as text, up to 9999; a larger number
    // simply takes more digits.
    char n[32];
    std::snprintf(n, sizeof n, "%04ld", number);
    if (request.board)
        return std::string(n) + "-board";
    return std::string(n) + "-" + picture::ResolutionSlug(request.resolutionCode) + "-" +
           picture::PictureTypeSlug(request.pictureType);
}

// Moves the picture the capture left in the working directory to `to`,
// which must not exist: never overwritten, never seen half-written. A hard
// link is atomic and refuses an existing name; across file systems the
// bytes are copied under a temporary name in the folder and linked from it.
bool KeepPicture(const std::string& from, const std::string& to, std::string* error) {
    // Returns false so that each failing step can set the message and leave in one statement.
    auto fail = [&](const std::string& what) {
        *error = "cannot keep the picture as '" + to + "': " + what;
        return false;
    };
    // The usual case, both names on one file system: the picture gains its new name first and
    // loses the old one after, so at no moment is it without a name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    // Only a link across file systems goes on to the copy. Any other reason, an existing `to`
    // (EEXIST) among them, is final.
    if (errno != EXDEV)
        return fail(std::strerror(errno));
    // Beside `to`, hence on the same file system, so that the link made from it below cannot fail
    // with EXDEV again.
    const std::string tmp = to + ".part";
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(std::strerror(errno));
    // O_EXCL refuses a temporary file that is already there instead of writing into it.
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        // Saved first, because close may change errno before the message is made.
        int e = errno;
        ::close(in);
        return fail(std::strerror(e));
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 || ::write(out, buffer, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    // Taken before the closes below, which can change errno.
    int e = errno ? errno : EIO;
    ::close(in);
    // The bytes are forced to the disk before the final name exists, so that the name does not
    // stand for data still waiting to be written.
    ok = ok && ::fsync(out) == 0;
    // The close stands before `&& ok` so that it runs even after a failure; its own result counts
    // too, since a write error may be told only there.
    ok = (::close(out) == 0) && ok;
    ok = ok && ::link(tmp.c_str(), to.c_str()) == 0;
    if (!ok)
        e = errno ? errno : e;
    ::unlink(tmp.c_str());
    // On failure the picture stays under its old name in the working directory; it is removed
    // there only once `to` exists.
    if (!ok)
        return fail(std::strerror(e));
    ::unlink(from.c_str());
    return true;
}

// SIGINT and SIGTERM, taken by a thread of their own (they are blocked in
// every other thread, the capture workers included): the first ends the run
// after the capture under way, the second ends that capture at once.
class SignalWatch {
public:
    // The signals are blocked before the thread starts because a new thread inherits the mask of
    // its maker. Construct this before any capture starts a thread, or a signal could reach that
    // thread and end the process by its default action.
    explicit SignalWatch(CaptureStop* stop) : stop_(stop) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        thread_ = std::thread([this] { Watch(); });
    }
    // The watcher looks at quit_ between waits of 100 ms, so the join can take about that long.
    // The old mask comes back only after the thread has ended.
    ~SignalWatch() {
        quit_.store(true);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // True from the first signal on and never reset. signal_ is set before count_ rises, so once
    // this is true Signal() gives a real signal number.
    bool StopAsked() const { return count_.load() > 0; }
    int Signal() const { return signal_.load(); }

    // Waits for `seconds` or until a stop is asked for; false when stopped.
    bool Pause(double seconds) {
        // wait_for returns the predicate's value, hence the negation: time running out gives true,
        // a stop gives false. A stop asked for before the call returns false without waiting.
        std::unique_lock<std::mutex> lock(mutex_);
        return !cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return count_.load() > 0; });
    }

private:
    void Watch() {
        while (!quit_.load()) {
            timespec wait{0, 100 * 1000 * 1000};
            // Waits with a limit so that quit_ is looked at regularly. Running out of time returns
            // -1, as an interrupted wait does, and both just go round again.
            int sig = sigtimedwait(&set_, nullptr, &wait);
            if (sig <= 0)
                continue;
            int n = 0;
            {
                // The count changes under the mutex Pause holds while it tests it. Otherwise a
                // signal landing between that test and the sleep would be missed, and the pause
                // would last its full time.
                std::lock_guard<std::mutex> lock(mutex_);
                // The first signal is the one kept: SIGINT followed by SIGTERM is still reported
                // as SIGINT.
                if (signal_.load() == 0)
                    signal_.store(sig);
                n = ++count_;
            }
            cv_.notify_all();
            if (n == 1) {
                std::fprintf(stderr,
                             "\n%s: %s: stopping after this capture (again to stop at once)\n",
                             kProgram, sig == SIGINT ? "SIGINT" : "SIGTERM");
            } else if (n == 2) {
                std::fprintf(stderr, "\n%s: stopping now\n", kProgram);
                // Reaches the session through the shared stop object. A third signal and later
                // ones are counted but do nothing more.
                stop_->Request();
            }
        }
    }

    // Not owned; it must outlive this object, whose thread may use it until the join.
    CaptureStop* stop_;
    sigset_t set_, old_;
    std::atomic<bool> quit_{false};
    std::atomic<int> count_{0};
    std::atomic<int> signal_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
};

// The run's progress: on a terminal one line redrawn in place (done / total,
// pass rate so far, time left, the capture's latest step) with failures
// printed above it; otherwise one plain line per capture.
class RunProgress {
public:
    // A total or a duration of 0 means no such limit; the matching part of the line is then left
    // out.
    RunProgress(long total, double durationSeconds)
        : total_(total), duration_(durationSeconds), live_(isatty(fileno(stdout)) == 1) {}

    void CaptureStarts(long number, const std::string& kind) {
        number_ = number;
        kind_ = kind;
        step_.clear();
        Draw();
    }

    void Step(const std::string& text) {
        // Repeated step texts are dropped, so the line is redrawn only when it would change.
        if (!live_ || text == step_)
            return;
        step_ = text;
        Draw();
    }

    void CaptureEnds(const CaptureRow& row, double elapsed) {
        // A cancelled capture counts neither as done nor as passed, so it does not lower the pass
        // rate.
        done_ += row.cancelled ? 0 : 1;
        passed_ += row.passed ? 1 : 0;
        elapsed_ = elapsed;
        // A long error text is cut to fit the buffer; the row itself keeps it whole.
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
        // On a terminal a pass only moves the counters, while a failure or a cancellation stays on
        // a line of its own. Elsewhere every capture gets its line.
        if (!live_ || !row.passed) {
            Clear();
            std::printf("%s\n", line);
        }
        step_.clear();
        Draw();
        std::fflush(stdout);
    }

    void Finish() {
        Clear();
        std::fflush(stdout);
    }

private:
    void Clear() {
        // Only Draw sets shown_, and only on a terminal, so no escape codes get into output sent
        // to a file or a pipe.
        if (shown_) {
            std::printf("\r\x1b[K");
            shown_ = false;
        }
    }

    void Draw() {
        if (!live_)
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
        // Negative means not known yet, and no time is shown.
        double left = -1;
        // The mean time per finished capture, pauses included, times the captures left: 3 of 10
        // done in 30 s gives 10 s each and 70 s left, shown as 0:01:10. With a duration as well,
        // the limit that comes first counts. elapsed_ moves only when a capture ends, so the
        // figure stands still during one.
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
        // Erasing to the end of the line after the text removes what is left of a longer line
        // drawn before.
        std::printf("\r%s\x1b[K", text.c_str());
        std::fflush(stdout);
        shown_ = true;
    }

    long total_;
    double duration_;
    bool live_;
    bool shown_ = false;
    long number_ = 0, done_ = 0, passed_ = 0;
    double elapsed_ = 0;
    std::string kind_, step_;
};

// Limits that are not set are written as null, not 0, so a reader can tell "no limit" from a
// number. A board run has one kind with both fields null.
Json PlanJson(const CaptureRequest& base, const ProductionPlan& plan, long total) {
    Json kinds = Json::array();
    if (base.board)
        kinds.push_back({{"resolution", nullptr}, {"type", nullptr}});
    else
        for (const auto& [res, type] : plan.kinds)
            kinds.push_back({{"resolution", picture::ResolutionSlug(res)},
                             {"type", picture::PictureTypeSlug(type)}});
    Json j;
    j["kinds"] = kinds;
    j["repeat"] = plan.repeat > 0 ? Json(plan.repeat) : Json();
    j["duration_seconds"] = plan.durationSeconds > 0 ? Json(plan.durationSeconds) : Json();
    j["until_fail"] = plan.untilFail;
    j["pause_seconds"] = plan.pauseSeconds;
    j["captures_planned"] = total > 0 ? Json(total) : Json();
    return j;
}

// Bytes that are not valid UTF-8 are replaced; with the library's default handling dump would
// throw on them.
std::string Dump(const Json& j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// Adds up number and unit pairs: "1h30m" is 3600 + 30 * 60 = 5400. A bare number is taken as
// seconds only when it stands alone. *seconds is written only on success.
bool ParseDuration(const std::string& text, double* seconds, bool allowZero) {
    if (text.empty())
        return false;
    double total = 0;
    size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
            ++j;
        if (j == i)
            return false;
        char* end = nullptr;
        const std::string number = text.substr(i, j - i);
        double value = std::strtod(number.c_str(), &end);
        // The scan above takes any run of digits and dots, so "1.2.3" gets this far; strtod stops
        // at the second dot and it is refused.
        if (*end != '\0' || !std::isfinite(value))
            return false;
        double unit = 1;
        if (j < text.size()) {
            switch (text[j]) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            default:
                return false;
            }
            ++j;
        } else if (any) {
            return false; // "1h30" is ambiguous
        }
        total += value * unit;
        any = true;
        i = j;
    }
    // The upper limit is 366 days; a sum that overflows to infinity is refused here as well.
    if ((total <= 0 && !(allowZero && total == 0)) || total > 366.0 * 86400)
        return false;
    *seconds = total;
    return true;
}

// Unless base.board is set, plan.kinds must not be empty: the loop picks the kind by a remainder
// of its size.
int RunProduction(const CaptureRequest& base, const ProductionPlan& plan) {
    std::error_code ec;
    const std::string dir = fs::absolute(plan.outDir, ec).lexically_normal().string();
    // Checked before anything is made, so a folder holding an earlier run is left as it was.
    if (fs::exists(dir + "/captures.jsonl", ec) || fs::exists(dir + "/captures.csv", ec)) {
        std::fprintf(stderr, "%s: '%s' already holds a run's records; give a new folder\n",
                     kProgram, plan.outDir.c_str());
        return kRunUsage;
    }
    // Makes the run's folder on the way, so it must come before the record files are opened.
    fs::create_directories(dir + "/traffic", ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot make the folder '%s': %s\n", kProgram, dir.c_str(),
                     ec.message().c_str());
        return kRunOutput;
    }
    std::string error;
    RecordFiles records;
    if (!records.Open(dir, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kRunOutput;
    }

    // The target lives on this function's stack, so the old one must be put back before returning.
    // There is no return between here and that call; keep it so.
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();
    if (!plan.settings.empty())
        gComm.settingsFile = wxString::FromUTF8(plan.settings.c_str());

    const long perRound = base.board ? 1 : static_cast<long>(plan.kinds.size());
    // 3 rounds of 2 kinds plan 6 captures; 0 stands for no planned end.
    const long total = plan.repeat > 0 ? plan.repeat * perRound : 0;

    CaptureStop stop;
    // Declared after `stop`, so it is destroyed first and its thread has ended before the stop
    // object goes.
    SignalWatch signals(&stop);
    RunProgress progress(total, plan.durationSeconds);

    RunInfo info;
    info.tool = "tarvik";
    info.version = TARVIK_VERSION;
    info.station = plan.station;
    info.run = base.board ? "board" : "direct";
    info.started = IsoNow();
    info.plan = PlanJson(base, plan, total);
    // Stays in summary.json between captures, so a run that was killed can be told from one that
    // ended.
    info.stoppedBy = "running";
    const Clock::time_point start = Clock::now();

    std::vector<CaptureRow> rows;
    bool recordsFailed = false;
    // Used after every capture and again at the end; only the final form sets the end time. It
    // says on stderr what failed and leaves the consequence to the caller.
    auto writeSummary = [&](bool final) {
        info.wallSeconds = Since(start);
        if (final)
            info.ended = IsoNow();
        std::string e;
        if (!WriteFileWhole(dir + "/summary.json", Dump(MakeSummary(info, rows), 2) + "\n", &e)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, e.c_str());
            return false;
        }
        return true;
    };

    for (long number = 1;; ++number) {
        // Signals are asked about first, so a stop during the last planned capture is recorded as
        // the signal, not as "plan".
        if (signals.StopAsked()) {
            info.stoppedBy = signals.Signal() == SIGTERM ? "SIGTERM" : "SIGINT";
            break;
        }
        if (total > 0 && number > total) {
            info.stoppedBy = "plan";
            break;
        }
        // Looked at only between captures: one under way when the time runs out is finished.
        if (plan.durationSeconds > 0 && Since(start) >= plan.durationSeconds) {
            info.stoppedBy = "duration";
            break;
        }
        CaptureRequest request = base;
        if (!base.board) {
            // Numbers start at 1, so with 2 kinds captures 1 and 3 take the first and capture 2
            // the second.
            const auto& kind = plan.kinds[static_cast<size_t>(number - 1) % plan.kinds.size()];
            request.resolutionCode = kind.first;
            request.pictureType = kind.second;
        }
        const std::string stem = Stem(number, request);
        SnapSession session(request, &stop);
        progress.CaptureStarts(
            number, base.board ? std::string("board")
                               : std::string(picture::ResolutionSlug(request.resolutionCode)) +
                                     " " + picture::PictureTypeSlug(request.pictureType));
        auto onProgress = [&](int code, const wxString& text) {
            const int kind = code & PROGRESS_KIND_MASK;
            if (kind == PROGRESS_STEP || kind == PROGRESS_STATUS)
                progress.Step(std::string(text.utf8_str().data()));
            wxLog::FlushActive();
        };
        TakeCapture(session, onProgress);

        Json report = session.Report();
        CaptureRow row = MakeRow(number, report);
        // Does not ask whether the capture passed: the picture of a failed one is kept too. The
        // object test comes first because looking up "path" in a string or a number would throw.
        if (report["picture"].is_object() && report["picture"]["path"].is_string()) {
            const std::string from = report["picture"]["path"].get<std::string>();
            const std::string name =
                stem + (fs::path(from).extension().string() == ".raw" ? ".raw" : ".jpg");
            if (!KeepPicture(from, dir + "/" + name, &error)) {
                std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
                // The loop does not end here: the capture still gets its record, and the test
                // after that stops the run.
                recordsFailed = true;
            } else {
                row.pictureFile = name;
                // The report is changed before the record is made from it, so the record gives the
                // picture's new place.
                report["picture"]["path"] = dir + "/" + name;
                // A raw picture is no use to a person without a converter:
                // its usual layout decoded beside it, when asked. One that
                // does not decode (a short picture) is said and left.
                if (plan.rawPng && fs::path(name).extension() == ".raw") {
                    const std::string png = stem + ".png";
                    picture::RgbImage image;
                    if (picture::DecodeRawFile(dir + "/" + name, request.resolutionCode,
                                               request.pictureType, nullptr, &image, &error) &&
                        picture::WritePng(image, dir + "/" + png, &error))
                        report["picture"]["png"] = dir + "/" + png;
                    else
                        std::fprintf(stderr, "%s: no PNG beside %s: %s\n", kProgram, name.c_str(),
                                     error.c_str());
                }
            }
        }
        // Includes a cancelled capture, whose row has not passed either. A log that cannot be
        // written does not stop the run.
        if (!row.passed) {
            TrafficLogOptions logOptions;
            logOptions.fullData = plan.logFull;
            const std::string name = "traffic/" + stem + ".txt";
            if (WriteTrafficLog(dir + "/" + name, session.Log(logOptions), &error))
                row.trafficLog = name;
            else
                std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        }
        const Json record = MakeRecord(plan.station, row, report);
        if (!records.Append(record, &error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            recordsFailed = true;
        }
        // Added before the summary is written, so summary.json already counts this capture.
        rows.push_back(row);
        progress.CaptureEnds(row, Since(start));
        // Records that cannot be kept end the run, since further captures would leave no trace. A
        // failed summary counts the same.
        if (recordsFailed || !writeSummary(false)) {
            recordsFailed = true;
            info.stoppedBy = "records";
            break;
        }
        if (row.cancelled) {
            info.stoppedBy = signals.Signal() == SIGTERM ? "SIGTERM" : "SIGINT";
            break;
        }
        // A cancelled capture has left the loop above, so this is a real failure.
        if (plan.untilFail && !row.passed) {
            info.stoppedBy = "until-fail";
            break;
        }
        // Avoids a useless wait after the last planned capture or once the time is up.
        const bool more = (total == 0 || number < total) &&
                          (plan.durationSeconds <= 0 || Since(start) < plan.durationSeconds);
        if (more && plan.pauseSeconds > 0 && !signals.Pause(plan.pauseSeconds)) {
            info.stoppedBy = signals.Signal() == SIGTERM ? "SIGTERM" : "SIGINT";
            break;
        }
    }
    progress.Finish();

    const Json interim = MakeSummary(info, rows);
    // A run that ended before its first capture counts as failed, so that 0 always means something
    // was taken.
    int status = interim["failed"].get<long>() > 0 || interim["captures"].get<long>() == 0
                     ? kRunSomeFailed
                     : kRunAllPassed;
    // Later tests outrank earlier ones: a signal replaces pass or fail (128 + 2 = 130 for SIGINT),
    // and lost records replace both. The signal is asked for here, not stoppedBy, so one that came
    // during the last capture counts whatever ended the loop.
    if (signals.StopAsked())
        status = kRunInterrupted + signals.Signal();
    if (recordsFailed)
        status = kRunOutput;
    // Must be set before the final summary is written, which includes it.
    info.exitStatus = status;
    if (!writeSummary(true) && status != kRunOutput)
        info.exitStatus = status = kRunOutput;
    const Json summary = MakeSummary(info, rows);
    if (!WriteRunReport(dir, summary, rows, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        // Only 0 and 1 give way to 74 here; an interrupted run keeps its 130 or 143. The summary
        // is written again so that it agrees with the new status.
        if (status < kRunOutput) {
            status = kRunOutput;
            info.exitStatus = status;
            writeSummary(true);
        }
    }
    std::printf("%s", SummaryText(MakeSummary(info, rows)).c_str());
    std::printf("records: %s/captures.jsonl, %s/captures.csv\nsummary: %s/summary.json\n"
                "report: %s/report.html\nexit status %d\n",
                dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), status);
    wxLog::SetActiveTarget(oldLog);
    // Output is buffered, so a full disk or a closed pipe may show only at this flush.
    if (std::fflush(stdout) != 0 && status < kRunOutput)
        status = kRunOutput;
    return status;
}
