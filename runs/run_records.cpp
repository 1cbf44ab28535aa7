/*
 * Turns capture reports into pass-or-fail verdicts, records on the disk and the run's summary.
 * MakeRow reads a report and decides the verdict; MakeRecord joins that row with the report's own
 * fields, and RecordFiles appends the result to both files, which Open must have made first.
 * MakeRow leaves pictureFile and trafficLog empty, so they have to be filled in before MakeRecord
 * for the record to name them. RunTally takes the rows one at a time and keeps counts, sums, times
 * and failure groups instead of the rows. Its Summary gives the JSON that SummaryText words for a
 * person.
 */
#include "run_records.h"

#include "file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

// A failure's reason with its figures left out, so that "no data after
// packet 3" and "after packet 7" fall under one heading. Hexadecimal ids
// (0x0f) are part of the reason and stay.
std::string ReasonPattern(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // This test must come before the one for digits, or 0x0f would turn into #x#f and
        // different ids would share a heading.
        if (text.compare(i, 2, "0x") == 0) {
            size_t j = i + 2;
            while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])))
                ++j;
            out.append(text, i, j - i);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Digits and the commas among them are taken as one figure, so "1,234 bytes" becomes
            // "# bytes", the same as "87 bytes".
            while (i < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','))
                ++i;
            // The loop above also swallows a comma that only follows the figure. It is put back
            // here, so "packet 3, then" gives "packet #, then".
            if (out.size() && text[i - 1] == ',') {
                out += "#,";
                continue;
            }
            out += '#';
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Keeps trailing zeros, for text meant to be read: 2.5 to 2 places is "2.50". Rounded gives a
// number instead, for the JSON and the CSV.
std::string Round(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

// Scales up, rounds to the nearest whole number with halves away from zero, and scales back:
// 12.3456 to 3 places is 12346 / 1000 = 12.346.
double Rounded(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

std::string FieldText(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double FieldNumber(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

double LineLimit(const Json& report) {
    // A missing field, another type and 0 all read as 0 here, so each of them falls through to the
    // calculation from the line's settings.
    double given = FieldNumber(report, "line_limit_bytes_per_second");
    if (given > 0)
        return given;
    // Settings that are not marked as applied say nothing about the speed the line really ran at,
    // so the limit stays unknown.
    auto line = report.find("line");
    if (line == report.end() || !line->is_object() || !line->value("applied", false))
        return 0;
    double speed = FieldNumber(*line, "speed");
    double dataBits = FieldNumber(*line, "data_bits");
    std::string parity = FieldText(*line, "parity");
    std::string stop = FieldText(*line, "stop_bits");
    double stopBits = stop == "2" ? 2 : stop == "1.5" ? 1.5 : 1;
    // The leading 1 is the start bit. At speed 115200 with 8 data bits, no parity and one stop
    // bit, a byte takes 1 + 8 + 0 + 1 = 10 bits, which allows 11520 bytes a second; with even
    // parity and "2" stop bits it takes 12, which allows 9600.
    double bits = 1 + dataBits + (parity.empty() || parity == "none" ? 0 : 1) + stopBits;
    return speed > 0 && dataBits > 0 ? speed / bits : 0;
}

namespace {

// quality.chart's figures, when the chart was found.
void ReadChart(const Json& quality, CaptureRow* row) {
    auto chart = quality.find("chart");
    if (chart == quality.end() || !chart->is_object() || !chart->value("found", false))
        return;
    auto mtf = chart->find("mtf50");
    if (mtf == chart->end() || !mtf->is_object())
        return;
    static const char* const kPlaces[] = {"centre", "top_left", "top_right", "bottom_left",
                                          "bottom_right"};
    // Set only once the mtf50 object is known to be there, so a chart marked as found but without
    // its measures leaves the row as if there were no chart. A single place that is missing reads
    // as 0.
    row->chartFound = true;
    for (size_t p = 0; p < 5; ++p)
        row->mtf50[p] = FieldNumber(*mtf, kPlaces[p]);
    row->cornerRatio = FieldNumber(*chart, "corner_mtf50_ratio");
    row->meanDeltaE = FieldNumber(*chart, "mean_delta_e");
    row->maxDeltaE = FieldNumber(*chart, "max_delta_e");
}

// quality.limits, each with its own reason: the one of quality.missed
// ("; "-joined) that names the limit's key.
void ReadLimits(const Json& quality, CaptureRow* row) {
    auto limits = quality.find("limits");
    if (limits == quality.end() || !limits->is_object())
        return;
    const std::string missed = FieldText(quality, "missed");
    for (auto it = limits->begin(); it != limits->end(); ++it) {
        if (!it.value().is_object())
            continue;
        CaptureRow::Limit l;
        l.key = it.key();
        l.value = FieldNumber(it.value(), "limit");
        // A limit without an "ok" counts as met, and the search for a reason below is then
        // skipped.
        l.ok = it.value().value("ok", true);
        for (size_t at = 0; !l.ok && at < missed.size();) {
            size_t end = missed.find("; ", at);
            if (end == std::string::npos)
                end = missed.size();
            const std::string reason = missed.substr(at, end - at);
            // The spaces added around the reason let a key at either end match as a whole word.
            // "MinSharp" is thus not found in "under MinSharpness 20", where a plain search would
            // give it another limit's reason.
            if ((" " + reason + " ").find(" " + l.key + " ") != std::string::npos ||
                reason.find(" " + l.key + ":") != std::string::npos) {
                l.reason = reason;
                break;
            }
            // Steps over the two characters of "; ". After the last reason this lands past the end
            // of the text, which ends the loop.
            at = end + 2;
        }
        // When no single reason names the key, the whole text is kept, so an unmet limit does not
        // lose its explanation.
        if (!l.ok && l.reason.empty())
            l.reason = missed;
        row->limits.push_back(std::move(l));
    }
}

} // namespace

// Reads the fields first, then decides the verdict in three steps: the run's own result, the
// picture check and the picture file. The last two act only while the row still passes, so they
// can take a pass away but cannot restore one or overwrite an earlier reason.
CaptureRow MakeRow(long number, const Json& report) {
    CaptureRow row;
    row.number = number;
    const bool board = FieldText(report, "run") == "board";
    auto res = report.find("resolution");
    auto type = report.find("type");
    if (res != report.end() && res->is_object()) {
        row.resolutionCode = static_cast<int>(FieldNumber(*res, "code"));
        row.resolution = FieldText(*res, "label");
    }
    if (type != report.end() && type->is_object())
        row.pictureType = static_cast<int>(FieldNumber(*type, "code"));
    row.kind = board ? "board"
                     : row.resolution + " " +
                           (type != report.end() && type->is_object() ? FieldText(*type, "label")
                                                                      : std::string());
    // RunTally groups its sums by this text, so board captures get a group of their own. It is set
    // after kind, which is built from the label.
    if (board)
        row.resolution = "board";
    row.step = FieldText(report, "failed_step");
    row.error = FieldText(report, "error");
    row.cancelled = row.step == "cancelled";
    row.seconds = FieldNumber(report, "seconds");
    row.bytes = static_cast<long>(FieldNumber(report, "bytes"));
    row.bytesPerSecond = FieldNumber(report, "bytes_per_second");
    row.lineLimit = LineLimit(report);
    row.lineRatio = FieldNumber(report, "line_ratio");
    // A first guess from the file's name. The picture check's own format, read below, can change
    // it to raw but not back to jpeg.
    row.pictureFormat = FieldText(report, "file").find(".raw") != std::string::npos ? "raw" : "jpeg";
    auto check = report.find("picture_check");
    if (check != report.end() && check->is_object()) {
        auto ok = check->find("ok");
        // Only an explicit false gives 0. A check whose ok is missing or not a boolean gives 1,
        // and a report without a check object leaves the field at -1.
        row.checkOk = ok != check->end() && ok->is_boolean() && !ok->get<bool>() ? 0 : 1;
        row.checkReason = FieldText(*check, "reason");
        if (FieldText(*check, "format") == "raw")
            row.pictureFormat = "raw";
    }
    auto quality = report.find("quality");
    if (quality != report.end() && quality->is_object()) {
        row.measured = true;
        row.sharpness = FieldNumber(*quality, "sharpness");
        row.brightness = FieldNumber(*quality, "brightness");
        ReadChart(*quality, &row);
        ReadLimits(*quality, &row);
    }
    auto result = report.find("result"); // null when no run took place
    // A result of 0 is not enough: a named failed_step also rules out a pass, and so does a
    // missing or null result.
    row.passed = !row.cancelled && row.step.empty() && result != report.end() &&
                 result->is_number() && result->get<int>() == 0;
    // A picture taken that fails its check is no pass on a production line:
    // the capture worked, the camera's picture did not.
    if (row.passed && row.checkOk == 0) {
        row.passed = false;
        row.step = "picture check";
        row.error = row.checkReason.empty() ? "the picture failed its check" : row.checkReason;
    }
    // No picture, no pass, whatever the run reported: a capture whose
    // picture file is missing or empty (gone from the working folder, or
    // never written) has nothing a production line could accept.
    auto picture = report.find("picture");
    const bool havePicture = picture != report.end() && picture->is_object() &&
                             picture->contains("size") && (*picture)["size"].is_number() &&
                             (*picture)["size"].get<double>() > 0;
    if (row.passed && !havePicture) {
        row.passed = false;
        row.step = "picture file";
        row.error = "the run reported a picture taken, but no picture file with a byte in it "
                    "was there";
    }
    return row;
}

Json MakeRecord(const std::string& station, const CaptureRow& row, const Json& report) {
    Json r;
    r["station"] = station;
    r["capture"] = row.number;
    r["passed"] = row.passed;
    r["picture_file"] = row.pictureFile.empty() ? Json() : Json(row.pictureFile);
    r["traffic_log"] = row.trafficLog.empty() ? Json() : Json(row.trafficLog);
    // The ordered JSON keeps the order of insertion, so the fields set above lead the record. A
    // report field with the same name as one of them replaces its value but not its place.
    for (auto it = report.begin(); it != report.end(); ++it)
        r[it.key()] = it.value();
    // The verdict's own reason where the pass rule, not the run, failed it.
    if (!row.passed && !row.cancelled && !row.step.empty() && FieldText(report, "failed_step") != row.step) {
        // Without this, a capture whose picture failed its check would stand in both files as not
        // passed but with no step or reason, as the run itself saw no failure.
        r["failed_step"] = row.step;
        r["error"] = row.error;
    }
    return r;
}

// Each file is tested by itself, because Open can fail after making the first and leave the second
// null.
RecordFiles::~RecordFiles() {
    if (jsonl_)
        std::fclose(jsonl_);
    if (csv_)
        std::fclose(csv_);
}

namespace {

// A record file made new: a run never appends to another run's records.
FILE* CreateNew(const std::string& path, std::string* error) {
    std::string why;
    FILE* f = files::OpenNewForAppend(path, &why);
    if (!f)
        *error = "cannot create '" + path + "': " + why;
    return f;
}

} // namespace

bool RecordFiles::Open(const std::string& dir, std::string* error) {
    jsonlPath_ = dir + "/captures.jsonl";
    csvPath_ = dir + "/captures.csv";
    jsonl_ = CreateNew(jsonlPath_, error);
    if (!jsonl_)
        return false;
    csv_ = CreateNew(csvPath_, error);
    // The header goes through Write like any record, so a full disk shows up here, before the
    // first capture.
    return csv_ && Write(csv_, csvPath_, CsvHeader(), error);
}

bool RecordFiles::Write(FILE* f, const std::string& path, const std::string& line,
                        std::string* error) {
    // Each line on the disk before the next capture: a crash or a power
    // cut loses at most the capture under way.
    errno = 0;
    std::string why;
    if (std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
        files::FlushToDisk(f, &why))
        return true;
    // errno was cleared before the write, so a value found here does not stem from an earlier
    // call. EIO is the reason given when the write failed without setting one.
    if (why.empty()) // the write itself failed
        why = std::strerror(errno ? errno : EIO);
    *error = "cannot write '" + path + "': " + why;
    return false;
}

bool RecordFiles::Append(const Json& record, std::string* error) {
    // With indent -1 the record takes one line, and line breaks inside texts are escaped, so each
    // line of the file is one record. The replace handler puts U+FFFD for invalid UTF-8, where the
    // default would throw.
    const std::string line =
        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The CSV row is written only after the JSON line is on the disk. If the CSV fails, the record
    // is therefore still in captures.jsonl.
    return Write(jsonl_, jsonlPath_, line, error) && Write(csv_, csvPath_, CsvRow(record), error);
}

void DurationSpread::Add(double seconds) {
    // Such a time still counts as a capture, at 0 seconds. NaN or infinity must not get further,
    // since converting them to an integer below is undefined.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // The first time sets both ends; compared with the initial 0, the minimum would stay at 0 for
    // good.
    min_ = count_ ? std::min(min_, seconds) : seconds;
    max_ = count_ ? std::max(max_, seconds) : seconds;
    ++count_;
    const double ms = std::round(seconds * 1000);
    // Far beyond any capture (a clock gone wrong): the last count.
    uint64_t at = ms >= 9e18 ? UINT64_MAX : static_cast<uint64_t>(ms);
    // Widens the counts until this time fits. 70 s is 70000 ms, past the last index of 65535, so
    // one merge makes each count 2 ms wide and the time lands at index 35000.
    while ((at >> shift_) >= kBuckets) {
        // Merge neighbours in pairs: half as many counts, twice as wide.
        for (size_t i = 0; i < counts_.size(); ++i)
            counts_[i / 2] = (i % 2 ? counts_[i / 2] : 0) + counts_[i];
        counts_.resize((counts_.size() + 1) / 2);
        ++shift_;
        if (shift_ >= 63)
            break;
    }
    const size_t i = std::min<uint64_t>(at >> shift_, kBuckets - 1);
    if (i >= counts_.size())
        counts_.resize(i + 1, 0);
    ++counts_[i];
}

// Adds up the counts from the shortest time until the running total reaches the rank. The rank
// starts at 1.
double DurationSpread::Value(uint64_t rank) const {
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen >= rank) {
            // Exact to the millisecond at the finest width; else the middle
            // of the count's width. Never outside what was seen.
            const double width = std::ldexp(1.0, static_cast<int>(shift_));
            // A lone time of 70 s sits at index 35000 with a width of 2 ms, so the middle is 70001
            // ms. The clamp below brings that back to the 70.000 s that was seen.
            const double ms =
                shift_ == 0 ? static_cast<double>(i) : (static_cast<double>(i) + 0.5) * width;
            return std::clamp(ms / 1000, min_, max_);
        }
    }
    return max_;
}

Spread DurationSpread::Get() const {
    Spread s;
    s.count = count_;
    if (count_ == 0)
        return s;
    s.min = min_;
    s.max = max_;
    // With 5 times the median is the 3rd; with 4 it is the mean of the 2nd and 3rd.
    s.median = count_ % 2 ? Value(count_ / 2 + 1) : (Value(count_ / 2) + Value(count_ / 2 + 1)) / 2;
    // 20 times give rank 19, and 21 give 19.95, rounded up to 20. The small subtraction keeps a
    // product that floating point puts just above a whole number from moving up a rank.
    const uint64_t rank =
        static_cast<uint64_t>(std::ceil(0.95 * static_cast<double>(count_) - 1e-9));
    s.p95 = Value(std::max<uint64_t>(rank, 1));
    return s;
}

namespace {

Json SpreadJson(const Spread& s) {
    // The keys are kept with null values, because SummaryText reads all four and prints a dash for
    // null.
    if (s.count == 0)
        return {{"min", nullptr}, {"median", nullptr}, {"p95", nullptr}, {"max", nullptr}};
    return {{"min", Rounded(s.min, 3)},
            {"median", Rounded(s.median, 3)},
            {"p95", Rounded(s.p95, 3)},
            {"max", Rounded(s.max, 3)}};
}

} // namespace

// Throughput of the captures that passed: their picture bytes over their
// time, and the line's limit they ran against.
void RunTally::Sums::Add(const CaptureRow& r) {
    // Failed captures are counted here but add no bytes or time, so they do not pull the
    // throughput down.
    ++captures;
    if (!r.passed)
        return;
    ++passed;
    bytes += static_cast<double>(r.bytes);
    seconds += r.seconds;
    // A ratio of 0 means unknown and stays out of the mean, which is why ratios has its own count:
    // 0.9, unknown and 0.8 give 1.7 / 2 = 0.85.
    if (r.lineRatio > 0) {
        ratio += r.lineRatio;
        ++ratios;
    }
    // Captures may have run against different limits; the highest one is reported.
    limit = std::max(limit, r.lineLimit);
}

Json RunTally::Sums::ToJson() const {
    Json j;
    j["captures"] = captures;
    j["passed"] = passed;
    j["bytes"] = static_cast<long long>(bytes);
    j["seconds"] = Rounded(seconds, 3);
    // Total bytes over total time, not the mean of the captures' rates: 1000 bytes in 1 s and 1000
    // in 3 s give 2000 / 4 = 500. Null when no time was added, which also avoids dividing by zero.
    j["bytes_per_second"] = seconds > 0 ? Json(Rounded(bytes / seconds, 1)) : Json();
    j["line_limit_bytes_per_second"] = limit > 0 ? Json(Rounded(limit, 1)) : Json();
    j["mean_line_ratio"] = ratios ? Json(Rounded(ratio / static_cast<double>(ratios), 4)) : Json();
    return j;
}

void RunTally::Add(const CaptureRow& r) {
    // A cancelled capture goes into this one count and nothing else, so it does not touch the pass
    // rate, the times or the throughput.
    if (r.cancelled) {
        ++cancelled_;
        return;
    }
    // A failure's time says when it gave up, not how long a capture takes:
    // the spread is of the captures that passed.
    if (r.passed)
        times_.Add(r.seconds);
    r.passed ? ++passed_ : ++failed_;
    // Counts an explicit check failure only, not the -1 of a capture without a check. A capture
    // that failed for another reason as well is included.
    checkFailed_ += r.checkOk == 0;
    run_.Add(r);
    auto res = std::find_if(byResolution_.begin(), byResolution_.end(),
                            [&](const auto& e) { return e.first == r.resolution; });
    if (res == byResolution_.end()) {
        byResolution_.emplace_back(r.resolution, Sums{});
        // Looked up again after the insertion, because growing the vector may move its elements
        // and leave the old iterator invalid.
        res = byResolution_.end() - 1;
    }
    res->second.Add(r);
    if (r.passed)
        return;

    // Failures by reason; a reason beyond the first kMaxGroups (a camera
    // that garbles every message differently) is counted under one group.
    std::string step = r.step, pattern = ReasonPattern(r.error);
    auto g = std::find_if(groups_.begin(), groups_.end(),
                          [&](const Group& g) { return g.step == step && g.pattern == pattern; });
    // The last place is kept for that group.
    if (g == groups_.end() && groups_.size() >= kMaxGroups - 1) {
        // Step and pattern are replaced before the second search, so that all late reasons meet in
        // one group. With kMaxGroups at 100, the first 99 reasons get their own group and this one
        // takes the last place.
        step = "various";
        pattern = "other reasons (see captures.jsonl)";
        g = std::find_if(groups_.begin(), groups_.end(),
                         [&](const Group& g) { return g.step == step && g.pattern == pattern; });
    }
    if (g == groups_.end()) {
        groups_.push_back(Group{step, pattern, r.error, false, 0, {}});
        g = groups_.end() - 1;
    }
    // Once set, this stays set. Summary then shows the pattern instead of the first text: failures
    // after packet 3 and packet 7 read "after packet #", while identical ones keep their figure.
    g->textsDiffer = g->textsDiffer || g->text != r.error;
    ++g->count;
    // Only the list of numbers stops growing; count goes on, so the two can differ in a long run.
    if (g->captures.size() < kListedCaptures)
        g->captures.push_back(r.number);
}

// Leaves the tally unchanged, so it can be called while the run goes on. The end time and the exit
// status are then null.
Json RunTally::Summary(const RunInfo& info) const {
    Json s;
    s["tool"] = info.tool;
    s["version"] = info.version;
    s["station"] = info.station;
    s["run"] = info.run;
    s["started"] = info.started;
    s["ended"] = info.ended.empty() ? Json() : Json(info.ended);
    s["wall_seconds"] = Rounded(info.wallSeconds, 3);
    s["stopped_by"] = info.stoppedBy;
    s["plan"] = info.plan;

    const long captures = passed_ + failed_;
    s["captures"] = captures;
    s["passed"] = passed_;
    s["failed"] = failed_;
    s["cancelled"] = cancelled_;
    // Null rather than 0 when nothing was counted, as 0 would read as a run in which every capture
    // failed. 3 passes out of 4 give 75.
    s["pass_rate"] =
        captures
            ? Json(Rounded(100.0 * static_cast<double>(passed_) / static_cast<double>(captures), 2))
            : Json();
    s["pictures_failing_check"] = checkFailed_;

    // The commonest first; among equals, the first seen.
    std::vector<const Group*> order;
    // Sorting pointers leaves groups_ in the order first seen, which Add and later summaries rely
    // on. They stay valid because nothing here changes groups_.
    for (const Group& g : groups_)
        order.push_back(&g);
    std::stable_sort(order.begin(), order.end(),
                     [](const Group* a, const Group* b) { return a->count > b->count; });
    Json failures = Json::array();
    for (const Group* g : order) {
        Json f;
        f["step"] = g->step;
        f["reason"] = g->textsDiffer ? g->pattern : g->text;
        f["count"] = g->count;
        f["captures"] = g->captures;
        failures.push_back(f);
    }
    s["failures_by_reason"] = failures;

    s["seconds_per_capture"] = SpreadJson(times_.Get());
    Json throughput;
    throughput["run"] = run_.ToJson();
    Json byResolution = Json::array();
    for (const auto& [res, sums] : byResolution_) {
        Json t;
        t["resolution"] = res;
        const Json figures = sums.ToJson();
        // The figures are copied in one by one so that the resolution comes first in each object.
        for (auto it = figures.begin(); it != figures.end(); ++it)
            t[it.key()] = it.value();
        byResolution.push_back(t);
    }
    throughput["by_resolution"] = byResolution;
    s["throughput"] = throughput;
    s["exit"] = info.exitStatus >= 0 ? Json(info.exitStatus) : Json();
    return s;
}

Json MakeSummary(const RunInfo& info, const std::vector<CaptureRow>& rows) {
    // Uses the same tally as a run in progress, so both ways give the same figures for the same
    // captures.
    RunTally tally;
    for (const CaptureRow& r : rows)
        tally.Add(r);
    return tally.Summary(info);
}

namespace {

std::string Secs(const Json& v) {
    return v.is_number() ? Figure(v.get<double>(), 3) + " s" : std::string("-");
}

} // namespace

std::string Counted(long count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = 0;
        uint32_t cp = 0, least = 0;
        if (c < 0x80)
            len = 1, cp = c;
        else if (c >= 0xc2 && c <= 0xdf)
            len = 2, cp = c & 0x1fu, least = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            len = 3, cp = c & 0x0fu, least = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            len = 4, cp = c & 0x07u, least = 0x10000;
        // A sequence cut off by the end of the text is refused here, before the loop could read
        // past it. Bytes that cannot start a character, such as 0x80 or 0xff, leave len at 0 and
        // fail as well.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            // Each following byte must have the form 10xxxxxx and adds six bits. The bytes e0 80
            // af decode to 0x2f, below the 0x800 that three bytes must reach, so the test below
            // rejects them.
            ok = (p[i + k] & 0xc0u) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no characters.
        ok = ok && cp >= least && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            // Skips one byte, not the length the first byte promised, so a good character behind a
            // bad byte survives: c3 followed by "A" gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

// Takes an object as RunTally::Summary makes it. Keys read with [] on the const object must exist,
// even if their value is null; only those read with value() have a default.
std::string SummaryText(const Json& s) {
    std::string t;
    const std::string station = s.value("station", "");
    t += "Run: " + s.value("run", std::string()) + (station.empty() ? "" : ", station " + station) +
         ", " + s.value("started", std::string()) + " to " +
         (s["ended"].is_string() ? s["ended"].get<std::string>() : std::string("now")) + " (" +
         Round(s.value("wall_seconds", 0.0), 1) + " s), stopped by " +
         s.value("stopped_by", std::string()) + "\n";
    // A run that ended before its first capture has no figures to give.
    if (s.value("captures", 0) == 0 && s.value("cancelled", 0) == 0)
        return t + "no capture was taken\n";
    t += "captures " + std::to_string(s.value("captures", 0)) + "  passed " +
         std::to_string(s.value("passed", 0)) + "  failed " + std::to_string(s.value("failed", 0));
    if (s.value("cancelled", 0) > 0)
        t += "  cancelled " + std::to_string(s.value("cancelled", 0));
    t += "  pass rate " +
         (s["pass_rate"].is_number() ? Round(s["pass_rate"].get<double>(), 2) + " %"
                                     : std::string("-")) +
         "\n";
    const Json& sec = s["seconds_per_capture"];
    t += "time per capture: min " + Secs(sec["min"]) + "  median " + Secs(sec["median"]) +
         "  p95 " + Secs(sec["p95"]) + "  max " + Secs(sec["max"]) + "\n";
    // The bracket is opened and closed under the same condition, so the two tests must stay alike.
    // The ratio between them falls inside the bracket when a limit is known.
    auto rate = [](const Json& th) {
        std::string r = th["bytes_per_second"].is_number()
                            ? Thousands(th["bytes_per_second"].get<double>()) + " B/s"
                            : std::string("-");
        if (th["line_limit_bytes_per_second"].is_number())
            r += " (line " + Thousands(th["line_limit_bytes_per_second"].get<double>()) + " B/s";
        if (th["mean_line_ratio"].is_number())
            r += ", ratio " + Round(th["mean_line_ratio"].get<double>(), 3);
        if (th["line_limit_bytes_per_second"].is_number())
            r += ")";
        return r;
    };
    t += "throughput: " + rate(s["throughput"]["run"]) + "\n";
    for (const Json& r : s["throughput"]["by_resolution"])
        t += "  " + r.value("resolution", std::string()) + ": " +
             Counted(r.value("captures", 0L), "capture") + ", " + rate(r) + "\n";
    if (!s["failures_by_reason"].empty()) {
        t += "failures by reason:\n";
        for (const Json& f : s["failures_by_reason"]) {
            std::string numbers;
            size_t shown = 0;
            for (const Json& n : f["captures"]) {
                // The eleventh number is replaced by dots, so a reason with 12 captures lists ten
                // of them, while the count in front still says 12.
                if (++shown > 10) {
                    numbers += ", ...";
                    break;
                }
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(n.get<long>());
            }
            t += "  " + std::to_string(f.value("count", 0)) + " x " +
                 f.value("step", std::string()) + ": " + f.value("reason", std::string()) +
                 " (capture" + (f.value("count", 0) > 1 ? "s " : " ") + numbers + ")\n";
        }
    }
    return t;
}
