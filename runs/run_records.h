// The records of a production run (production.h): one line of JSON and one
// CSV row per capture, appended and flushed to the disk as soon as the
// capture ends, and the run's summary kept from the same captures in a
// bounded form (RunTally), so a run may go on for weeks.
//
// Error contract: nothing throws. RecordFiles::Open and Append return false
// with one sentence in *error (the file and the system's reason) when a file
// cannot be made or written; a record is then missing or cut short at its
// end, never anywhere else. The summary is plain computation.
#pragma once

#include "figures.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// What the summary and the HTML report keep of one capture.
struct CaptureRow {
    long number = 0;
    std::string kind;       // "80 x 60 JPEG", "board"
    int resolutionCode = 0; // as asked
    int pictureType = 0;
    std::string resolution; // "80 x 60"
    bool passed = false;
    bool cancelled = false; // stopped at once by the operator: neither passed nor failed
    std::string step;       // failed_step, or "picture check"; "" when passed
    std::string error;      // the reason; "" when passed
    double seconds = 0;     // the report's "seconds"
    double bytesPerSecond = 0;
    double lineLimit = 0; // bytes a second the line allows; 0 when unknown
    double lineRatio = 0; // 0 when unknown
    long bytes = 0;
    std::string pictureFile;   // in the run's folder; "" when none was kept
    std::string pictureFormat; // "jpeg" or "raw"
    int checkOk = -1;          // picture_check.ok: 1, 0, or -1 when there was no check
    std::string checkReason;
    std::string trafficLog; // in the run's folder; "" when none was written
    // The picture's quality (the report's "quality"), for the report's
    // charts: measured false when there was no whole picture.
    bool measured = false;
    double sharpness = 0, brightness = 0;
    // The test chart's measures (quality.chart) when the chart was found:
    // MTF50 in cycles/pixel at the centre, top left, top right, bottom left
    // and bottom right (chart::Place order), the worst corner over the
    // centre, and the colour patches' CIEDE2000.
    bool chartFound = false;
    double mtf50[5] = {0, 0, 0, 0, 0};
    double cornerRatio = 0, meanDeltaE = 0, maxDeltaE = 0;
    // Each limit the picture was held to (those of its kind's section over
    // [quality]), whether it was met, and the reason when it was not.
    struct Limit {
        std::string key; // "MinSharpness"
        double value = 0;
        bool ok = true;
        std::string reason; // "" when met
    };
    std::vector<Limit> limits;
};

// A report's field read leniently: the text or the number at `key`; empty
// or 0 when it is missing or of another type.
std::string FieldText(const nlohmann::ordered_json& j, const char* key);
double FieldNumber(const nlohmann::ordered_json& j, const char* key);

// Bytes a second the line allows, from a capture report: its
// "line_limit_bytes_per_second" when present, else the applied speed over
// the bits of one byte (start, data, parity, stop). 0 when unknown.
double LineLimit(const nlohmann::ordered_json& report);

// The record of one capture: the station, the capture's number, whether it
// passed and the files kept for it, then every field of the capture report.
nlohmann::ordered_json MakeRecord(const std::string& station, const CaptureRow& row,
                                  const nlohmann::ordered_json& report);
// The row of the summary for a capture report (number, kind and files given).
CaptureRow MakeRow(long number, const nlohmann::ordered_json& report);

// The CSV header and one row (RFC 4180 quoting). A text field that a
// spreadsheet would take for a formula (it starts with =, +, -, @, a tab or
// a CR) gets a leading apostrophe, as spreadsheets expect; captures.jsonl
// keeps every text as it is.
extern const char* const kCsvColumns[];
std::string CsvHeader();
std::string CsvRow(const nlohmann::ordered_json& record);

// captures.jsonl and captures.csv in the run's folder, each appended a whole
// line at a time and flushed to the disk (fdatasync) before Append returns.
class RecordFiles {
public:
    RecordFiles() = default;
    ~RecordFiles();
    RecordFiles(const RecordFiles&) = delete;
    RecordFiles& operator=(const RecordFiles&) = delete;

    // Makes both files (they must not exist yet) and writes the CSV header.
    bool Open(const std::string& dir, std::string* error);
    bool Append(const nlohmann::ordered_json& record, std::string* error);

private:
    bool Write(FILE* f, const std::string& path, const std::string& line, std::string* error);
    FILE* jsonl_ = nullptr;
    FILE* csv_ = nullptr;
    std::string jsonlPath_, csvPath_;
};

// Minimum, median, 95th percentile (nearest rank) and maximum.
struct Spread {
    double min = 0, median = 0, p95 = 0, max = 0;
    size_t count = 0;
};

// The spread of capture times in a bounded form: a count per millisecond
// (the capture report gives its seconds to the millisecond), so the median
// and the 95th percentile are exact while the longest time is under
// kExactSeconds. Beyond, neighbouring counts are merged in pairs as often as
// needed (2 ms, 4 ms, ... per count) and a percentile is the middle of its
// count, within half that width; min and max are always exact. At most
// kBuckets counts: 512 KiB however long the run.
class DurationSpread {
public:
    static constexpr size_t kBuckets = 65536;
    static constexpr double kExactSeconds = kBuckets / 1000.0;
    void Add(double seconds);
    Spread Get() const;

private:
    double Value(uint64_t rank) const; // the rank-th smallest (1-based)
    std::vector<uint64_t> counts_;     // grows to the largest time seen
    unsigned shift_ = 0;               // each count covers 2^shift_ ms
    uint64_t count_ = 0;
    double min_ = 0, max_ = 0;
};

// What the summary says about a run, besides its captures.
struct RunInfo {
    std::string tool, version, station, run; // run: "direct" or "board"
    std::string started, ended;              // UTC, ISO 8601
    double wallSeconds = 0;
    std::string
        stoppedBy; // "plan", "duration", "until-fail", "SIGINT", "SIGTERM", "records", "running"
    nlohmann::ordered_json plan;
    int exitStatus = -1; // -1 while the run goes on
};

// The run's summary, kept up to date one capture at a time in a bounded
// form: counts and sums per resolution and per failure reason, the spread
// of times (DurationSpread), at most kMaxGroups reasons (the last of them
// "other reasons", for those that came when the others were taken) each listing the numbers of its
// first kListedCaptures captures. Its size does not grow with the run.
class RunTally {
public:
    static constexpr size_t kMaxGroups = 100;
    static constexpr size_t kListedCaptures = 100;

    void Add(const CaptureRow& row);
    long Captures() const { return passed_ + failed_; }
    long Failed() const { return failed_; }
    // The summary object (summary.json; docs/production-runs.md lists its fields).
    nlohmann::ordered_json Summary(const RunInfo& info) const;

private:
    struct Sums {
        long captures = 0, passed = 0, ratios = 0;
        double bytes = 0, seconds = 0, ratio = 0, limit = 0;
        void Add(const CaptureRow& row);
        nlohmann::ordered_json ToJson() const;
    };
    struct Group {
        std::string step, pattern, text; // text: the first member's reason
        bool textsDiffer = false;
        long count = 0;
        std::vector<long> captures; // the first kListedCaptures
    };
    long passed_ = 0, failed_ = 0, cancelled_ = 0, checkFailed_ = 0;
    DurationSpread times_;
    Sums run_;
    std::vector<std::pair<std::string, Sums>> byResolution_; // in the order first taken
    std::vector<Group> groups_;                              // in the order first seen
};

// The summary of these captures (a tally of them all).
nlohmann::ordered_json MakeSummary(const RunInfo& info, const std::vector<CaptureRow>& rows);
// The summary for a person, several lines.
std::string SummaryText(const nlohmann::ordered_json& summary);


// `value` to `decimals` places, as the records, the CSV and the summary
// give their figures.
double Rounded(double value, int decimals);

// "1 capture", "2 captures": `count` and the noun, plural but for one.
std::string Counted(long count, const std::string& noun);

// `text` as valid UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD. The one rule for a text from outside (the
// station's name) in every file of a run, so that the JSON records, the
// CSV, the summary and the report all hold the same characters.
std::string ValidUtf8(const std::string& text);
