// tarvik-snap --yield [--since DATE] [--station S] [--lot L] [--shifts T]:
// the yield of the units recorded in the station's records.db
// (line/records.h), as a table: units tested, passed, failed, yield,
// first-pass yield, retests and the Pareto of the failure reasons; and as
// yield.html in the working folder (line/line_report.h): the same, per
// station, lot, shift and plan version, with the measures' distributions.
// Both are computed from the units loaded whole (Records::Load), without
// their quality objects, which the report does not need.
//
// Exit status: 0 printed and written; 66 no records.db here, or one that
// cannot be read or is refused (a newer schema); 74 our output or the
// report failed.
//
// Error contract: nothing throws; a problem is one line on stderr naming
// the file and the cause.
#pragma once

#include "options.h"

int YieldCommand(const Options& o);
