/*
 * Loads recorded units from one of two stores and reports their yield. YieldCommand settles the
 * shifts first, then loads the units once and gives that same list to the table and the report
 * file. LoadRecordedUnits picks the store and serves --trace as well.
 */
#include "yield_command.h"

#include "exit_codes.h"
#include "line_report.h"
#include "output.h"
#include "records.h"
#include "server_records.h"
#include "server_url.h"

#include <cstdio>
#include <string>
#include <vector>

bool LoadRecordedUnits(const Options& o, const line::UnitQuery& query,
                       std::vector<line::UnitResult>* units, std::string* where,
                       std::string* error) {
    if (!o.db.empty()) {
        line::ServerRecords server;
        *where = line::MaskedUrl(o.db);
        // Load runs only after Open succeeds, so error comes from the first step that failed.
        return server.Open(o.db, error) && server.Load(query, units, error);
    }
    line::Records records;
    *where = line::kRecordsFileName;
    // Passing false, where --unit passes true, makes a missing records.db a failure here.
    return records.Open(line::kRecordsFileName, false, error) &&
           records.Load(query, units, error);
}

int YieldCommand(const Options& o) {
    line::ReportSource source;
    source.query.since = o.since;
    source.query.station = o.plan.station;
    source.query.lot = o.lot;
    source.shiftsText = o.shifts.empty() ? line::kDefaultShifts : o.shifts;
    std::string error;
    if (!line::ParseShifts(source.shiftsText, &source.shifts, &error)) { // checked with the options
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitUsage;
    }
    // This query selects the units, while source.query goes to the table and report; a filter
    // changed in one must change in the other.
    line::UnitQuery query;
    query.since = o.since;
    query.station = o.plan.station;
    query.lot = o.lot;
    query.withQuality = false;
    std::vector<line::UnitResult> units;
    // The store's name lands in source.records, which WriteYieldReport receives with source.
    if (!LoadRecordedUnits(o, query, &units, &source.records, &error)) {
        std::fprintf(stderr, "%s: --yield: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    Output out(stdout);
    out.Put(line::YieldTable(line::YieldOf(units), source.query).c_str());
    const bool written = line::WriteYieldReport(line::kYieldReportName, units, source, &error);
    if (!out.Finish()) {
        out.TellFailure();
        return kExitOutput;
    }
    if (!written) {
        std::fprintf(stderr, "%s: --yield: the report was not written: %s\n", kProgram,
                     error.c_str());
        return kExitOutput;
    }
    return kExitTaken;
}
