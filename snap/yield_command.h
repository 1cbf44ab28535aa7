// tarvik-snap --yield [--since DATE] [--station S] [--lot L]: the yield of
// the units recorded in the station's records.db (line/records.h), as a
// table: units tested, passed, failed, yield, first-pass yield, retests and
// the Pareto of the failure reasons.
//
// Exit status: 0 printed; 66 no records.db here, or one that cannot be
// read or is refused (a newer schema); 74 our output failed.
//
// Error contract: nothing throws; a problem is one line on stderr naming
// the file and the cause.
#pragma once

#include "options.h"

int YieldCommand(const Options& o);
