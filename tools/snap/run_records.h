// The records of a production run (production.h): one line of JSON and one
// CSV row per capture, appended and flushed to the disk as soon as the
// capture ends, and the run's summary built from the same captures.
//
// Error contract: nothing throws. RecordFiles::Open and Append return false
// with one sentence in *error (the file and the system's reason) when a file
// cannot be made or written; a record is then missing or cut short at its
// end, never anywhere else. The summary is plain computation.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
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
    // The limits it was held to; NaN when not given.
    double minSharpness = NAN, minBrightness = NAN, maxBrightness = NAN;
};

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

// The CSV header and one row (RFC 4180 quoting).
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
Spread SpreadOf(std::vector<double> values);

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

// The summary object (summary.json; the README lists its fields).
nlohmann::ordered_json MakeSummary(const RunInfo& info, const std::vector<CaptureRow>& rows);
// The summary for a person, several lines.
std::string SummaryText(const nlohmann::ordered_json& summary);

// "1,839"
std::string Thousands(double value);
