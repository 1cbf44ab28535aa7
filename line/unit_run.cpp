/*
 * Takes the captures of a test plan through a host, judges them, and sums them up as one unit's
 * result, which can then be given as JSON or text. RunUnit walks the plan and calls TakeAttempt
 * for each try; that turns the host's report into a CaptureTry and keeps its picture and log.
 * AddReasons then looks at the last try of a failed capture, and the unit passes when no reason
 * was gathered. A station fault ends the run early and leaves *result untouched.
 */
#include "unit_run.h"

#include "file_ops.h"
#include "run_records.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

namespace line {

namespace {

using Json = nlohmann::ordered_json;

// The limits the picture was held to, with the measured values the report
// gives beside MakeRow's verdicts and reasons.
std::vector<LimitRow> LimitsOf(const CaptureRow& row, const Json& report) {
    std::vector<LimitRow> out;
    // Points into report, which must outlive it. It stays null when "quality" or its "limits" is
    // absent or no object; the rows are then still made, with MakeRow's verdicts but no section or
    // measured value.
    const Json* limits = nullptr;
    auto q = report.find("quality");
    if (q != report.end() && q->is_object()) {
        auto l = q->find("limits");
        if (l != q->end() && l->is_object())
            limits = &*l;
    }
    // MakeRow's limits drive the loop, so an entry found in the report alone adds no row.
    for (const CaptureRow::Limit& l : row.limits) {
        LimitRow r;
        r.key = l.key;
        r.limit = l.value;
        r.ok = l.ok;
        r.reason = l.reason;
        // The contains check has to come first: operator[] on a const Json is undefined for a key
        // that is not there.
        if (limits && limits->contains(l.key)) {
            const Json& one = (*limits)[l.key];
            r.section = FieldText(one, "section");
            auto v = one.find("value");
            // A null or any other non-number counts as not measured. value is then 0 as a filler,
            // so readers must look at measured before using it.
            r.measured = v != one.end() && v->is_number();
            r.value = r.measured ? v->get<double>() : 0;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// "03-1-320x240-jpeg": the stem of an attempt's files.
std::string Stem(int number, int attempt, const picture::PictureKind& kind) {
    // %02d is a least width, so capture 3 gives "03" and capture 100 gives "100". Number and
    // attempt together keep the stems within one unit's folder distinct.
    char text[96];
    std::snprintf(text, sizeof text, "%02d-%d-%s-%s", number, attempt,
                  picture::ResolutionSlug(kind.resolutionCode),
                  picture::PictureTypeSlug(kind.pictureType));
    return text;
}

// The picture the capture left in the working folder, moved into the
// unit's folder; "" when there was none or it could not be kept.
std::string KeepPicture(const Json& report, const std::string& dir, const std::string& stem,
                        UnitHost& host) {
    // A report without a picture, or with one that has no path, is no problem and returns
    // silently; only a failed move is told to the host.
    auto p = report.find("picture");
    if (p == report.end() || !p->is_object())
        return {};
    const std::string from = FieldText(*p, "path");
    if (from.empty())
        return {};
    // The extension is taken over with its dot from the file the capture wrote, and ".jpg" stands
    // in when the path has none.
    const size_t dot = from.rfind('.');
    const std::string to =
        dir + "/" + stem + (dot == std::string::npos ? std::string(".jpg") : from.substr(dot));
    std::string error;
    // On failure the result is empty, so the unit's record does not name a file that was not put
    // there.
    if (!files::MoveFileInto(from, to, &error)) {
        host.Problem("the picture " + from + " could not be kept as " + to + ": " + error);
        return {};
    }
    return to;
}

// One attempt, taken and judged. False when the station failed.
bool TakeAttempt(const TestPlan& plan, const PlanCapture& pc, int number, int attempt,
                 const CaptureRequest& base, const std::string& unitDir, UnitHost& host,
                 CaptureTry* out, bool* runFailed, std::string* stationFault) {
    // A copy of the caller's settings, so that one attempt's changes do not reach the next. The
    // kind and limits are replaced by the plan's; what is not set here passes through from base.
    CaptureRequest request = base;
    request.board = false;
    request.kind = pc.kind;
    request.limits = plan.limits;
    CaptureTry t;
    t.number = number;
    t.attempt = attempt;
    t.kind = picture::KindWord(pc.kind);
    t.started = IsoNow();
    UnitHost::Fault fault = UnitHost::Fault::None;
    TakenCapture taken = host.Capture(request, &fault);
    t.ended = IsoNow();
    const Json& report = taken.report;
    // Leaves before *out is written: a station fault yields no CaptureTry and so no verdict on the
    // unit. The report's "error" text explains it where there is one.
    if (fault != UnitHost::Fault::None) {
        const std::string why = FieldText(report, "error");
        *stationFault = (fault == UnitHost::Fault::FolderHeld ? "the working folder is held: "
                         : fault == UnitHost::Fault::PortUnavailable
                             ? "the port did not open: "
                             : "the capture could not be started: ") +
                        (why.empty() ? std::string("no reason given") : why);
        return false;
    }
    // The report's own start time takes the place of the one noted before the call, which remains
    // when the report gives none.
    if (!FieldText(report, "started").empty())
        t.started = FieldText(report, "started");
    const CaptureRow row = MakeRow(number, report);
    t.bytes = row.bytes;
    t.seconds = FieldNumber(report, "seconds");
    t.limits = LimitsOf(row, report);
    auto q = report.find("quality");
    // Dumped on one line. The replace handler swaps invalid UTF-8 for the replacement character;
    // the default handler would throw, and this module promises not to.
    if (q != report.end() && q->is_object())
        t.quality = q->dump(-1, ' ', false, Json::error_handler_t::replace);
    t.passed = row.passed;
    // step and error are copied for a failed row only. A capture that fails through the limits
    // below keeps an empty step, which is how Verdict and AddReasons tell the two cases apart.
    if (!row.passed) {
        t.step = row.step;
        t.error = row.error;
    }
    // Limits can only lower the verdict: a failed row stays failed even when every limit is met.
    for (const LimitRow& l : t.limits)
        t.passed = t.passed && l.ok;
    // Retaken only when the run itself failed: the line or the transfer,
    // not the picture the unit gave.
    *runFailed = !row.passed && !FieldText(report, "failed_step").empty();
    // Run for each attempt; a folder that already exists is no error and leaves ec clear.
    std::error_code ec;
    std::filesystem::create_directories(unitDir, ec);
    if (ec)
        host.Problem("the unit's folder " + unitDir + " could not be made: " + ec.message());
    const std::string stem = Stem(number, attempt, pc.kind);
    // ec still holds the outcome of making the folder, so without a folder neither picture nor log
    // is tried. The verdict is settled by now and does not depend on what could be kept.
    if (!ec)
        t.picture = KeepPicture(report, unitDir, stem, host);
    // t.passed already includes the limits here, so a try that merely missed a limit gets its log
    // too. writeLog may be unset, hence the test before the call.
    if (!ec && !t.passed && taken.writeLog) {
        const std::string log = unitDir + "/" + stem + ".traffic.txt";
        std::string error;
        if (taken.writeLog(log, false, &error))
            t.trafficLog = log;
        else
            host.Problem("the traffic log " + log + " could not be written: " + error);
    }
    *out = std::move(t);
    return true;
}

// The reasons of a failed capture: each missed limit by its key (a picture
// that misses a limit also fails its check, for the same reason), else the
// step that failed.
void AddReasons(const CaptureTry& t, std::vector<FailReason>* reasons) {
    const std::string at = "capture " + std::to_string(t.number) + " (" + t.kind + ")";
    bool limitMissed = false;
    for (const LimitRow& l : t.limits)
        if (!l.ok) {
            // The category is the bare limit key, so misses of one limit on different captures
            // fall together when counted, while the detail names the capture.
            reasons->push_back({t.number, l.key, at + ": " + l.reason});
            limitMissed = true;
        }
    if (limitMissed || t.step.empty())
        return;
    // The attempt number of the last try is also the number of tries made, so "(after 3 attempts)"
    // appears once retries were used up.
    reasons->push_back({t.number, "capture: " + t.step,
                        at + ": " + t.step + " failed: " + t.error +
                            (t.attempt > 1 ? " (after " + std::to_string(t.attempt) + " attempts)"
                                           : "")});
}

} // namespace

std::string NewTestId() {
    std::random_device source;
    char text[40];
    // Four 32-bit values, each padded to eight digits; without the zeros an id could come out
    // shorter than 32.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", source(), source(), source(), source());
    return text;
}

bool CheckStationFact(const std::string& name, const std::string& value, std::string* error) {
    // The length is counted in bytes, as std::string holds them.
    if (value.empty() || value.size() > 64) {
        *error = name + " needs 1 to 64 characters";
        return false;
    }
    // Read as unsigned so that the bytes of UTF-8 letters, 0x80 and up, pass; as negative chars
    // they would fall below 0x20 and be refused.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) {
            *error = name + " takes no control characters (a newline, a tab, an escape)";
            return false;
        }
    return true;
}

std::string UnitResult::Reason() const {
    std::string text;
    for (const FailReason& r : reasons)
        text += (text.empty() ? "" : "; ") + r.detail;
    return text;
}

UnitOutcome RunUnit(const TestPlan& plan, const UnitInfo& info, const CaptureRequest& base,
                    const std::string& unitsDir, UnitHost& host, UnitResult* result,
                    std::string* stationFault) {
    UnitResult r;
    r.testId = NewTestId();
    // The fresh test id is part of the path, so a retest of the same serial gets a folder of its
    // own beside the earlier one.
    const std::string unitDir = unitsDir + "/" + info.serial + "/" + r.testId;
    r.info = info;
    r.planName = plan.name;
    r.planVersion = plan.version;
    r.started = IsoNow();
    // Counts on across kinds: two captures of the first kind and one of the second are numbered 1,
    // 2 and 3.
    int number = 0;
    for (const PlanCapture& pc : plan.captures) {
        for (int i = 0; i < pc.count; ++i) {
            ++number;
            // No bound in the header: the loop ends when again is false, or by the return on a
            // station fault.
            for (int attempt = 1;; ++attempt) {
                CaptureTry t;
                bool runFailed = false;
                if (!TakeAttempt(plan, pc, number, attempt, base, unitDir, host, &t, &runFailed,
                                 stationFault))
                    return UnitOutcome::StationFault;
                // With Retries=2, attempts 1 and 2 may be followed by another and attempt 3 may
                // not, so a capture is tried at most three times.
                const bool again = runFailed && attempt <= plan.retries;
                // Must be set before CaptureEnds, so the host sees it, and before the push, which
                // moves t away.
                t.retried = again;
                host.CaptureEnds(t);
                r.captures.push_back(std::move(t));
                if (!again)
                    break;
            }
            // Only the last attempt counts: a transfer that failed once and then worked leaves no
            // reason. The reference holds until the next push_back, which may move the vector's
            // elements.
            const CaptureTry& last = r.captures.back();
            if (!last.passed)
                AddReasons(last, &r.reasons);
        }
    }
    r.ended = IsoNow();
    // The verdict rests on the reasons alone, gathered over the whole plan.
    r.passed = r.reasons.empty();
    *result = std::move(r);
    return UnitOutcome::Tested;
}

// ordered_json keeps keys in the order they are set, so the order of these lines is the order of
// the output.
Json UnitJson(const UnitResult& r) {
    Json j;
    j["serial"] = r.info.serial;
    j["verdict"] = r.passed ? "PASS" : "FAIL";
    Json reasons = Json::array();
    for (const FailReason& f : r.reasons)
        reasons.push_back({{"capture", f.capture}, {"category", f.category}, {"reason", f.detail}});
    j["reasons"] = reasons;
    j["test_id"] = r.testId;
    j["plan"] = {{"name", r.planName}, {"version", r.planVersion}};
    // Turns an empty text into JSON null, so a fact not given differs from a given one.
    auto orNull = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    j["station"] = orNull(r.info.station);
    j["operator"] = orNull(r.info.operatorName);
    j["lot"] = orNull(r.info.lot);
    j["fixture"] = orNull(r.info.fixture);
    j["started"] = r.started;
    j["ended"] = r.ended;
    Json captures = Json::array();
    // Retaken attempts are listed too, so the array can be longer than the plan's count of
    // captures.
    for (const CaptureTry& t : r.captures) {
        Json c;
        c["capture"] = t.number;
        c["attempt"] = t.attempt;
        c["kind"] = t.kind;
        c["passed"] = t.passed;
        c["retried"] = t.retried;
        c["bytes"] = t.bytes;
        c["seconds"] = t.seconds;
        c["started"] = t.started;
        c["ended"] = t.ended;
        c["failed_step"] = orNull(t.step);
        c["error"] = orNull(t.error);
        // Made an object up front, so a capture held to no limit gives {} and not null.
        Json limits = Json::object();
        // An unmeasured limit goes out with a null value, which keeps the filler 0 from passing
        // for a reading.
        for (const LimitRow& l : t.limits)
            limits[l.key] = {{"limit", l.limit},
                             {"value", l.measured ? Json(l.value) : Json()},
                             {"ok", l.ok},
                             {"section", l.section}};
        c["limits"] = limits;
        c["picture"] = orNull(t.picture);
        c["traffic_log"] = orNull(t.trafficLog);
        captures.push_back(std::move(c));
    }
    j["captures"] = captures;
    return j;
}

std::string UnitText(const UnitResult& r) {
    std::string text = std::string(r.passed ? "PASS " : "FAIL ") + r.info.serial + " (" +
                       r.planName + " " + r.planVersion + ", " +
                       std::to_string(r.captures.size()) + " capture" +
                       (r.captures.size() == 1 ? "" : "s") + ")\n";
    for (const FailReason& f : r.reasons)
        text += "  " + f.detail + "\n";
    return text;
}

} // namespace line
