#include "production.h"

#include "picture.h"
#include "run_records.h"
#include "run_report.h"
#include "tarvik_version.h"
#include "posix_calls.h"
#include "whole_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string IsoNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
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

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "0007-80x60-jpeg": the capture's number, resolution and type, the stem of
// its picture and traffic log names. The board serves one kind of picture.
std::string Stem(long number, const CaptureRequest& request) {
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
    auto fail = [&](const std::string& what) {
        *error = "cannot keep the picture as '" + to + "': " + what;
        return false;
    };
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno != EXDEV)
        return fail(std::strerror(errno));
    const std::string tmp = to + ".part";
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(std::strerror(errno));
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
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
    int e = errno ? errno : EIO;
    ::close(in);
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ok = ok && ::link(tmp.c_str(), to.c_str()) == 0;
    if (!ok)
        e = errno ? errno : e;
    ::unlink(tmp.c_str());
    if (!ok)
        return fail(std::strerror(e));
    ::unlink(from.c_str());
    return true;
}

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

std::string Dump(const Json& j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

namespace {

// Space set aside for the end of the run (kRunSpaceReserve): a file of its
// own in the run's folder, removed before the final summary and report are
// written, so that a disk the captures filled still takes them.
class SpaceReserve {
public:
    bool Make(const std::string& path, size_t bytes, std::string* error) {
        path_ = path;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = std::strerror(errno);
            return false;
        }
        const int e = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
        ::close(fd);
        made_ = true;
        if (e != 0) {
            *error = std::strerror(e);
            Release();
            return false;
        }
        return true;
    }
    void Release() {
        if (made_)
            ::unlink(path_.c_str());
        made_ = false;
    }
    ~SpaceReserve() { Release(); }

private:
    std::string path_;
    bool made_ = false;
};

const char* SignalName(int sig) {
    return sig == SIGTERM ? "SIGTERM" : "SIGINT";
}

} // namespace

int RunPlan(const CaptureRequest& base, const ProductionPlan& plan, RunHost& host) {
    std::error_code ec;
    const std::string dir = fs::absolute(plan.outDir, ec).lexically_normal().string();
    if (fs::exists(dir + "/captures.jsonl", ec) || fs::exists(dir + "/captures.csv", ec)) {
        host.Problem("'" + plan.outDir + "' already holds a run's records; give a new folder");
        return kRunUsage;
    }
    fs::create_directories(dir + "/traffic", ec);
    if (ec) {
        host.Problem("cannot make the folder '" + dir + "': " + ec.message());
        return kRunOutput;
    }
    std::string error;
    RecordFiles records;
    if (!records.Open(dir, &error)) {
        host.Problem(error);
        return kRunOutput;
    }
    SpaceReserve reserve;
    if (!reserve.Make(dir + "/.space-reserve", kRunSpaceReserve, &error))
        host.Problem("cannot set " + std::to_string(kRunSpaceReserve >> 20) + " MiB aside in '" +
                     dir + "' for the final summary and report (" + error +
                     "): should the disk fill up, they may be left out");

    const long perRound = base.board ? 1 : static_cast<long>(plan.kinds.size());
    long total = 0;
    // A plan too large to count has no limit of its own (the options refuse
    // one; a caller that did not is not let overflow).
    if (plan.repeat > 0 && __builtin_mul_overflow(plan.repeat, perRound, &total))
        total = 0;

    RunInfo info;
    info.tool = "tarvik";
    info.version = TARVIK_VERSION;
    info.station = plan.station;
    info.run = base.board ? "board" : "direct";
    info.started = IsoNow();
    info.plan = PlanJson(base, plan, total);
    info.stoppedBy = "running";
    const Clock::time_point start = Clock::now();

    RunTally tally;
    ReportSample sample;
    bool recordsFailed = false;
    // The summary on the disk: as of how many records, and when written.
    long summaryRecords = -1, recordsWritten = 0;
    Clock::time_point summaryWritten = start;
    auto writeSummary = [&](bool final) {
        info.wallSeconds = Since(start);
        if (final)
            info.ended = IsoNow();
        std::string e;
        if (!WriteFileWhole(dir + "/summary.json", Dump(tally.Summary(info), 2) + "\n", &e)) {
            host.Problem(e);
            return false;
        }
        summaryRecords = recordsWritten;
        summaryWritten = Clock::now();
        return true;
    };
    auto stopSignal = [&] { return host.StopAsked(); };

    for (long number = 1;; ++number) {
        if (stopSignal()) {
            info.stoppedBy = SignalName(stopSignal());
            break;
        }
        if (total > 0 && number > total) {
            info.stoppedBy = "plan";
            break;
        }
        if (plan.durationSeconds > 0 && Since(start) >= plan.durationSeconds) {
            info.stoppedBy = "duration";
            break;
        }
        CaptureRequest request = base;
        if (!base.board) {
            const auto& kind = plan.kinds[static_cast<size_t>(number - 1) % plan.kinds.size()];
            request.resolutionCode = kind.first;
            request.pictureType = kind.second;
        }
        const std::string stem = Stem(number, request);
        host.CaptureStarts(
            number, picture::KindLabel(request.board, request.resolutionCode, request.pictureType));
        TakenCapture taken = host.Capture(request);
        Json& report = taken.report;
        CaptureRow row = MakeRow(number, report);
        if (report["picture"].is_object() && report["picture"]["path"].is_string()) {
            const std::string from = report["picture"]["path"].get<std::string>();
            const std::string name =
                stem + (fs::path(from).extension().string() == ".raw" ? ".raw" : ".jpg");
            if (!KeepPicture(from, dir + "/" + name, &error)) {
                host.Problem(error);
                recordsFailed = true;
            } else {
                row.pictureFile = name;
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
                        host.Problem("no PNG beside " + name + ": " + error);
                }
            }
        }
        if (!row.passed && taken.writeLog) {
            const std::string name = "traffic/" + stem + ".txt";
            if (taken.writeLog(dir + "/" + name, plan.logFull, &error))
                row.trafficLog = name;
            else
                host.Problem(error);
        }
        const Json record = MakeRecord(plan.station, row, report);
        // The summary counts the captures whose records were written whole.
        if (records.Append(record, &error)) {
            ++recordsWritten;
            tally.Add(row);
            sample.Add(row);
        } else {
            host.Problem(error + " (capture " + std::to_string(number) + " is not recorded)");
            recordsFailed = true;
        }
        host.CaptureEnds(row, Since(start));
        if (recordsFailed) {
            info.stoppedBy = "records";
            break;
        }
        // The summary while the run goes on: at most about once a second,
        // so that its cost does not grow with the captures' pace.
        if (summaryRecords < 0 ||
            std::chrono::duration<double>(Clock::now() - summaryWritten).count() >= 1.0) {
            if (!writeSummary(false)) {
                recordsFailed = true;
                info.stoppedBy = "records";
                break;
            }
        }
        if (row.cancelled) {
            info.stoppedBy = SignalName(stopSignal());
            break;
        }
        if (plan.untilFail && !row.passed) {
            info.stoppedBy = "until-fail";
            break;
        }
        const bool more = (total == 0 || number < total) &&
                          (plan.durationSeconds <= 0 || Since(start) < plan.durationSeconds);
        if (more && plan.pauseSeconds > 0 && !host.Pause(plan.pauseSeconds)) {
            info.stoppedBy = SignalName(stopSignal());
            break;
        }
    }
    // The space set aside is for what follows.
    reserve.Release();

    int status = tally.Failed() > 0 || tally.Captures() == 0 ? kRunSomeFailed : kRunAllPassed;
    if (stopSignal())
        status = kRunInterrupted + stopSignal();
    if (recordsFailed || host.OutputFailed())
        status = kRunOutput;
    info.exitStatus = status;
    bool summaryOk = writeSummary(true);
    if (!summaryOk)
        info.exitStatus = status = kRunOutput;
    bool reportOk = WriteRunReport(dir, tally.Summary(info), sample, &error);
    if (!reportOk) {
        host.Problem(error);
        if (status < kRunOutput) {
            info.exitStatus = status = kRunOutput;
            summaryOk = writeSummary(true);
        }
    }
    auto finalText = [&] {
        return SummaryText(tally.Summary(info)) + "records: " + dir + "/captures.jsonl, " + dir +
               "/captures.csv\nsummary: " + dir + "/summary.json\nreport: " + dir +
               "/report.html\nexit status " + std::to_string(status) + "\n";
    };
    if (!host.Finish(finalText()) && status < kRunOutput) {
        info.exitStatus = status = kRunOutput;
        summaryOk = writeSummary(true);
    }
    // What a person finds in the folder when the end could not be written.
    if (!summaryOk || !reportOk) {
        std::string left = "what the folder holds: captures.jsonl and captures.csv with " +
                           std::to_string(recordsWritten) + " whole records";
        if (!summaryOk)
            left += summaryRecords < 0 ? "; no summary.json"
                                       : "; summary.json as of " + std::to_string(summaryRecords) +
                                             " records, still \"stopped_by\": \"running\"";
        if (!reportOk)
            left += "; no report.html";
        host.Problem(left);
    }
    return status;
}
