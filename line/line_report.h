// The production line's reports from its records, drawn from whole units
// as Records::Load gives them (line_figures.h computes their figures), in
// the production run's report style, charts and figures (runs/): one HTML
// file each that opens offline, nothing fetched, every text escaped.
//
//  - yield.html: the yield overall and per station, lot, shift and plan
//    version; the Pareto of the failure reasons (a table and a chart); and
//    each measure's distribution against its limits (a histogram with the
//    limits and the mean drawn, mean, σ and Cpk).
//  - trace-SERIAL.html, and the same as text for the terminal: every test
//    of one unit, oldest first, each capture with its verdict, its limits
//    and values, and links to its pictures and traffic logs.
//
// The links are relative to the report's folder, `folder` (the working
// folder, where the units' files are recorded relative to); a file no
// longer there is named without a link, marked missing.
//
// Error contract: nothing throws. The writers put the file whole or not at
// all (files/whole_file.h) and answer false with one sentence in *error
// naming the file and the system's reason.
#pragma once

#include "line_figures.h"
#include "records.h"
#include "unit_run.h"

#include <string>
#include <vector>

namespace line {

constexpr const char kYieldReportName[] = "yield.html";

// What a report says it was made from.
struct ReportSource {
    std::string records;     // "records.db"
    YieldQuery query;        // the filters given
    std::string shiftsText;  // "06:00,14:00,22:00"
    Shifts shifts;
};

bool WriteYieldReport(const std::string& path, const std::vector<UnitResult>& units,
                      const ReportSource& source, std::string* error);

// "trace-FC-0042.html" (the serial number is well formed: a file name).
std::string TraceReportName(const std::string& serial);
// The unit's tests for a person, one block per test.
std::string TraceText(const std::string& serial, const std::vector<UnitResult>& units);
bool WriteTraceReport(const std::string& path, const std::string& folder, const std::string& serial,
                      const std::vector<UnitResult>& units, std::string* error);

} // namespace line
