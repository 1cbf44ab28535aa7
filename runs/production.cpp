#include "production.h"

#include "folder_lock.h"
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
    return std::string(n) + "-" + picture::ResolutionSlug(request.resolutionCode()) + "-" +
           picture::PictureTypeSlug(request.pictureType());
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
    // Every failure keeps its own errno: a write that the disk takes only in
    // part is written on until the system says why (ENOSPC), never reported
    // with the errno the failed link left.
    char buffer[65536];
    int e = 0;
    while (e == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                e = errno;
            continue;
        }
        for (size_t done = 0; e == 0 && done < static_cast<size_t>(n);) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n) - done);
            if (w > 0)
                done += static_cast<size_t>(w);
            else if (w == 0)
                e = EIO;
            else if (errno != EINTR)
                e = errno;
        }
    }
    ::close(in);
    if (e == 0 && ::fsync(out) != 0)
        e = errno;
    if (::close(out) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::link(tmp.c_str(), to.c_str()) != 0)
        e = errno;
    ::unlink(tmp.c_str());
    if (e != 0)
        return fail(std::strerror(e));
    ::unlink(from.c_str());
    return true;
}

// The first file of a run's found in `dir` (see production.h), or "".
std::string RunFileIn(const std::string& dir) {
    std::error_code ec;
    for (const char* name : {"captures.jsonl", "captures.csv", "summary.json", "report.html"})
        if (fs::exists(dir + "/" + name, ec))
            return name;
    for (const char* sub : {"", "/traffic"}) {
        for (fs::directory_iterator it(dir + sub, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // "0007-80x60-jpeg.jpg", "traffic/0007-80x60-jpeg.txt": a capture's number first.
            const size_t digits = name.find_first_not_of("0123456789");
            const bool numbered = digits != std::string::npos && digits >= 4 && name[digits] == '-';
            if (numbered)
                return std::string(sub).empty() ? name : std::string("traffic/") + name;
        }
        ec.clear();
    }
    return "";
}

// The kept picture as the record gives it: its path, and its size and
// digest read back from the kept file itself, so that they are that file's
// whatever happened to the working folder's name meanwhile.
void KeptPictureFacts(const std::string& kept, Json& picture) {
    picture["path"] = kept;
    uint64_t size = 0;
    std::string sha;
    if (PictureDigest(kept, &size, &sha)) {
        picture["size"] = size;
        picture["sha256"] = sha;
    } else {
        picture["sha256"] = nullptr;
    }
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
    // A folder that holds what a run leaves (its records, or with those
    // deleted its summary, report, pictures or traffic logs) is refused
    // before anything is written: the new run would overwrite the old
    // summary and then stop at the first picture name the old run took.
    const std::string left = RunFileIn(dir);
    if (!left.empty()) {
        host.Problem("'" + plan.outDir + "' already holds a run's files (" + left +
                     "); give a new folder");
        return kRunUsage;
    }
    // The working folder, where each capture leaves its picture for the run
    // to keep, is this run's alone until it ends.
    FolderLock workingFolder;
    std::string heldBy;
    if (!workingFolder.Take("", &heldBy)) {
        host.Problem(heldBy);
        return kRunFolderHeld;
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
    // One text for the station in every file (run_records.h).
    const std::string station = ValidUtf8(plan.station);
    info.station = station;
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
            request.kind = {kind.first, kind.second};
        }
        const std::string stem = Stem(number, request);
        host.CaptureStarts(number, picture::KindLabel(request.board, request.resolutionCode(),
                                                      request.pictureType()));
        TakenCapture taken = host.Capture(request);
        Json& report = taken.report;
        std::string keptName;
        if (report["picture"].is_object() && report["picture"]["path"].is_string()) {
            const std::string from = report["picture"]["path"].get<std::string>();
            const std::string name = stem + fs::path(request.FileName()).extension().string();
            if (!KeepPicture(from, dir + "/" + name, &error)) {
                host.Problem(error);
                recordsFailed = true;
                // Not kept is no pass: the record says why.
                report["failed_step"] = "picture file";
                report["error"] = error;
            } else {
                keptName = name;
                KeptPictureFacts(dir + "/" + name, report["picture"]);
            }
        }
        CaptureRow row = MakeRow(number, report);
        row.pictureFile = keptName;
        if (!keptName.empty() && plan.rawPng && !request.WritesJpeg()) {
            // A raw picture is no use to a person without a converter: its
            // usual layout decoded beside it, when asked. One that does not
            // decode (a short picture) is said and left.
            const std::string png = stem + ".png";
            picture::RgbImage image;
            if (picture::DecodeRawFile(dir + "/" + keptName, request.resolutionCode(),
                                       request.pictureType(), nullptr, &image, &error) &&
                picture::WritePng(image, dir + "/" + png, &error))
                report["picture"]["png"] = dir + "/" + png;
            else
                host.Problem("no PNG beside " + keptName + ": " + error);
        }
        if (!row.passed && taken.writeLog) {
            const std::string name = "traffic/" + stem + ".txt";
            if (taken.writeLog(dir + "/" + name, plan.logFull, &error))
                row.trafficLog = name;
            else
                host.Problem(error);
        }
        const Json record = MakeRecord(station, row, report);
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
