// tarvik-snap --yield [--since DATE] [--station S] [--lot L] [--shifts T]:
// the yield of the units recorded in the station's records.db
// (line/records.h), as a table: units tested, passed, failed, yield,
// first-pass yield, retests and the Pareto of the failure reasons; and as
// yield.html in the working folder (line/line_report.h): the same, per
// station, lot, shift and plan version, with the measures' distributions.
// Both are computed from the units loaded whole (Records::Load), without
// their quality objects, which the report does not need.
//
// With --db URL both read the factory's server instead (every station's
// units): the same units, loaded by the same query (server_records.h).
//
// Exit status: 0 printed and written; 66 no records.db here, or one that
// cannot be read or is refused (a newer schema), or the server not reached
// or refused; 74 our output or the report failed.
//
// Error contract: nothing throws; a problem is one line on stderr naming
// the file and the cause.
#pragma once

#include "options.h"

#include "records.h"

#include <string>
#include <vector>

int YieldCommand(const Options& o);

// The units `query` keeps, from the server --db names or else from the
// working folder's records.db; *where names the store for a person (the
// server masked). False with *error naming the store and the cause.
bool LoadRecordedUnits(const Options& o, const line::UnitQuery& query,
                       std::vector<line::UnitResult>* units, std::string* where,
                       std::string* error);
