#include "production.h"

#include "folder_lock.h"
#include "picture.h"
#include "run_records.h"
#include "run_report.h"
#include "traffic_log.h"
#include "tarvik_version.h"
#include "file_ops.h"
#include "whole_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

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
// which must not exist: never overwritten, never seen half-written
// (files::MoveFileInto).
bool KeepPicture(const std::string& from, const std::string& to, std::string* error) {
    std::string why;
    if (files::MoveFileInto(from, to, &why))
        return true;
    *error = "cannot keep the picture as '" + to + "': " + why;
    return false;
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

namespace {

// Space set aside for the end of the run (kRunSpaceReserve): a file of its
// own in the run's folder, removed before the final summary and report are
// written, so that a disk the captures filled still takes them.
class SpaceReserve {
public:
    bool Make(const std::string& path, size_t bytes, std::string* error) {
        path_ = path;
        made_ = files::ReserveSpace(path, bytes, error);
        return made_;
    }
    void Release() {
        if (made_)
            std::remove(path_.c_str());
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

// A production run under way in its folder: what its steps share, from the
// first capture to the final summary.
class PlanRun {
public:
    PlanRun(const CaptureRequest& base, const ProductionPlan& plan, RunHost& host,
            std::string dir)
        : base(base), plan(plan), host(host), dir(std::move(dir)) {}

    RecordFiles records;

    // The plan's size, and the run's facts as it starts.
    void Begin();
    // Takes and records capture `number`; false once the run stops
    // (info.stoppedBy says why).
    bool CaptureNext(long number);
    // The final summary, report and text: the run's exit status.
    int Finish();

private:
    // Why the run stops before capture `number`, or null.
    const char* StopBefore(long number);
    // Keeps the capture's picture and its traffic log, and writes its record.
    CaptureRow KeepAndRecord(long number, const CaptureRequest& request, const std::string& stem,
                             TakenCapture& taken);
    // Keeps the picture the capture left as `stem` in the folder: its name
    // there, or "" when there was none or it could not be kept (the report
    // then says why).
    std::string KeepPictureOf(const std::string& stem, const CaptureRequest& request, Json& report);
    // The PNG of a kept raw picture, beside it.
    void PngBeside(const std::string& stem, const std::string& keptName,
                   const CaptureRequest& request, Json& report);
    // After the capture: whether the run goes on.
    bool GoesOn(long number, const CaptureRow& row);
    bool WriteSummary(bool final);
    // What a person finds in the folder when the end could not be written.
    void TellWhatIsLeft(bool summaryOk, bool reportOk);
    int StopSignal() const { return host.StopAsked(); }

    const CaptureRequest& base;
    const ProductionPlan& plan;
    RunHost& host;
    const std::string dir;
    long total = 0; // captures planned; 0: no limit of the plan's own
    std::string station;
    RunInfo info;
    Clock::time_point start;
    RunTally tally;
    ReportSample sample;
    bool recordsFailed = false;
    // The summary on the disk: as of how many records, and when written.
    long summaryRecords = -1, recordsWritten = 0;
    Clock::time_point summaryWritten;
};

void PlanRun::Begin() {
    const long perRound = base.board ? 1 : static_cast<long>(plan.kinds.size());
    // A plan too large to count has no limit of its own (the options refuse
    // one; a caller that did not is not let overflow).
    if (plan.repeat > 0 && __builtin_mul_overflow(plan.repeat, perRound, &total))
        total = 0;

    info.tool = "tarvik";
    info.version = TARVIK_VERSION;
    // One text for the station in every file (run_records.h).
    station = ValidUtf8(plan.station);
    info.station = station;
    info.run = base.board ? "board" : "direct";
    info.started = IsoNow();
    info.plan = PlanJson(base, plan, total);
    info.stoppedBy = "running";
    start = Clock::now();
    summaryWritten = start;
}

bool PlanRun::WriteSummary(bool final) {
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
}

const char* PlanRun::StopBefore(long number) {
    if (StopSignal())
        return SignalName(StopSignal());
    if (total > 0 && number > total)
        return "plan";
    if (plan.durationSeconds > 0 && Since(start) >= plan.durationSeconds)
        return "duration";
    return nullptr;
}

bool PlanRun::CaptureNext(long number) {
    if (const char* why = StopBefore(number)) {
        info.stoppedBy = why;
        return false;
    }
    CaptureRequest request = base;
    if (!base.board) {
        const auto& kind = plan.kinds[static_cast<size_t>(number - 1) % plan.kinds.size()];
        request.kind = {kind.first, kind.second};
    }
    const std::string stem = Stem(number, request);
    host.CaptureStarts(
        number, picture::KindLabel(request.board, request.resolutionCode(), request.pictureType()));
    TakenCapture taken = host.Capture(request);
    const CaptureRow row = KeepAndRecord(number, request, stem, taken);
    host.CaptureEnds(row, Since(start));
    return GoesOn(number, row);
}

std::string PlanRun::KeepPictureOf(const std::string& stem, const CaptureRequest& request,
                                   Json& report) {
    if (!report["picture"].is_object() || !report["picture"]["path"].is_string())
        return "";
    const std::string from = report["picture"]["path"].get<std::string>();
    const std::string name = stem + fs::path(request.FileName()).extension().string();
    std::string error;
    if (!KeepPicture(from, dir + "/" + name, &error)) {
        host.Problem(error);
        recordsFailed = true;
        // Not kept is no pass: the record says why.
        report["failed_step"] = "picture file";
        report["error"] = error;
        return "";
    }
    KeptPictureFacts(dir + "/" + name, report["picture"]);
    return name;
}

void PlanRun::PngBeside(const std::string& stem, const std::string& keptName,
                        const CaptureRequest& request, Json& report) {
    // A raw picture is no use to a person without a converter: its usual
    // layout decoded beside it, when asked. One that does not decode (a
    // short picture) is said and left.
    const std::string png = stem + ".png";
    picture::RgbImage image;
    std::string error;
    if (picture::DecodeRawFile(dir + "/" + keptName, request.resolutionCode(), request.pictureType(),
                               nullptr, &image, &error) &&
        picture::WritePng(image, dir + "/" + png, &error))
        report["picture"]["png"] = dir + "/" + png;
    else
        host.Problem("no PNG beside " + keptName + ": " + error);
}

CaptureRow PlanRun::KeepAndRecord(long number, const CaptureRequest& request,
                                  const std::string& stem, TakenCapture& taken) {
    Json& report = taken.report;
    const std::string keptName = KeepPictureOf(stem, request, report);
    CaptureRow row = MakeRow(number, report);
    row.pictureFile = keptName;
    if (!keptName.empty() && plan.rawPng && !request.WritesJpeg())
        PngBeside(stem, keptName, request, report);
    std::string error;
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
    return row;
}

bool PlanRun::GoesOn(long number, const CaptureRow& row) {
    if (recordsFailed) {
        info.stoppedBy = "records";
        return false;
    }
    // The summary while the run goes on: at most about once a second, so
    // that its cost does not grow with the captures' pace.
    if (summaryRecords < 0 ||
        std::chrono::duration<double>(Clock::now() - summaryWritten).count() >= 1.0) {
        if (!WriteSummary(false)) {
            recordsFailed = true;
            info.stoppedBy = "records";
            return false;
        }
    }
    if (row.cancelled) {
        info.stoppedBy = SignalName(StopSignal());
        return false;
    }
    if (plan.untilFail && !row.passed) {
        info.stoppedBy = "until-fail";
        return false;
    }
    const bool more = (total == 0 || number < total) &&
                      (plan.durationSeconds <= 0 || Since(start) < plan.durationSeconds);
    if (more && plan.pauseSeconds > 0 && !host.Pause(plan.pauseSeconds)) {
        info.stoppedBy = SignalName(StopSignal());
        return false;
    }
    return true;
}

int PlanRun::Finish() {
    int status = tally.Failed() > 0 || tally.Captures() == 0 ? kRunSomeFailed : kRunAllPassed;
    if (StopSignal())
        status = kRunInterrupted + StopSignal();
    if (recordsFailed || host.OutputFailed())
        status = kRunOutput;
    info.exitStatus = status;
    bool summaryOk = WriteSummary(true);
    if (!summaryOk)
        info.exitStatus = status = kRunOutput;
    std::string error;
    const bool reportOk = WriteRunReport(dir, tally.Summary(info), sample, &error);
    if (!reportOk) {
        host.Problem(error);
        if (status < kRunOutput) {
            info.exitStatus = status = kRunOutput;
            summaryOk = WriteSummary(true);
        }
    }
    auto finalText = [&] {
        return SummaryText(tally.Summary(info)) + "records: " + dir + "/captures.jsonl, " + dir +
               "/captures.csv\nsummary: " + dir + "/summary.json\nreport: " + dir +
               "/report.html\nexit status " + std::to_string(status) + "\n";
    };
    if (!host.Finish(finalText()) && status < kRunOutput) {
        info.exitStatus = status = kRunOutput;
        summaryOk = WriteSummary(true);
    }
    if (!summaryOk || !reportOk)
        TellWhatIsLeft(summaryOk, reportOk);
    return status;
}

void PlanRun::TellWhatIsLeft(bool summaryOk, bool reportOk) {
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
    PlanRun run(base, plan, host, dir);
    std::string error;
    if (!run.records.Open(dir, &error)) {
        host.Problem(error);
        return kRunOutput;
    }
    SpaceReserve reserve;
    if (!reserve.Make(dir + "/.space-reserve", kRunSpaceReserve, &error))
        host.Problem("cannot set " + std::to_string(kRunSpaceReserve >> 20) + " MiB aside in '" +
                     dir + "' for the final summary and report (" + error +
                     "): should the disk fill up, they may be left out");
    run.Begin();
    for (long number = 1; run.CaptureNext(number); ++number) {
    }
    // The space set aside is for what follows.
    reserve.Release();
    return run.Finish();
}

TakenCapture TakenFrom(std::shared_ptr<const CaptureSession> session) {
    TakenCapture taken;
    taken.report = session->Report();
    taken.writeLog = [session](const std::string& path, bool fullData, std::string* error) {
        TrafficLogOptions options;
        options.fullData = fullData;
        return WriteTrafficLog(path, session->Log(options), error);
    };
    return taken;
}
