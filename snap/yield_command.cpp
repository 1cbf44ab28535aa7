#include "yield_command.h"

#include "exit_codes.h"
#include "output.h"
#include "records.h"

#include <cstdio>
#include <string>

int YieldCommand(const Options& o) {
    line::YieldQuery query;
    query.since = o.since;
    query.station = o.plan.station;
    query.lot = o.lot;
    line::Records records;
    line::YieldFigures figures;
    std::string error;
    if (!records.Open(line::kRecordsFileName, false, &error) ||
        !records.Yield(query, &figures, &error)) {
        std::fprintf(stderr, "%s: --yield: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    Output out(stdout);
    out.Put(line::YieldTable(figures, query).c_str());
    if (!out.Finish()) {
        out.TellFailure();
        return kExitOutput;
    }
    return kExitTaken;
}
