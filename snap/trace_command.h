// tarvik-snap --trace SERIAL: every test of one unit recorded in the
// station's records.db, oldest first, each capture with its verdict, its
// limits and values, and its picture and traffic log: as text on standard
// output and as trace-SERIAL.html in the working folder (line/line_report.h),
// whose links lead to the files kept under units/.
//
// Exit status: 0 printed and written; 66 no records.db here, one that
// cannot be read or is refused, or no test of that unit in it; 74 our
// output or the report failed.
//
// Error contract: nothing throws; a problem is one line on stderr naming
// the file and the cause.
#pragma once

#include "options.h"

int TraceCommand(const Options& o);
