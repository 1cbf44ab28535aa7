/*
 * Loads one unit's recorded tests through the loader --yield also uses, prints them as text,
 * writes them as a report file, and turns a failure into a stderr line and exit status.
 */
#include "trace_command.h"

#include "exit_codes.h"
#include "line_report.h"
#include "output.h"
#include "records.h"
#include "yield_command.h"

#include <cstdio>
#include <string>
#include <vector>

int TraceCommand(const Options& o) {
    line::UnitQuery query;
    query.serial = o.trace;
    query.withQuality = false; // the trace shows the limits, not every measure
    std::vector<line::UnitResult> units;
    std::string error, where;
    if (!LoadRecordedUnits(o, query, &units, &where, &error)) {
        std::fprintf(stderr, "%s: --trace: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    // A load can succeed with no match, so an unknown serial is caught here, before an empty trace
    // is printed and written.
    if (units.empty()) {
        std::fprintf(stderr, "%s: --trace: no test of the unit %s is recorded in %s\n", kProgram,
                     o.trace.c_str(), where.c_str());
        return kExitSettings;
    }
    Output out(stdout);
    out.Put(line::TraceText(o.trace, units).c_str());
    const std::string name = line::TraceReportName(o.trace);
    // Held until stdout is finished: if both fail, only the output failure is told.
    const bool written = line::WriteTraceReport(name, ".", o.trace, units, &error);
    if (!out.Finish()) {
        out.TellFailure();
        return kExitOutput;
    }
    if (!written) {
        std::fprintf(stderr, "%s: --trace: the report was not written: %s\n", kProgram,
                     error.c_str());
        return kExitOutput;
    }
    return kExitTaken;
}
