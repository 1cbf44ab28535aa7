// tarvik-snap --unit SERIAL --plan FILE: one unit of the production line
// tested by the line's plan (line/unit_run.h), each capture taken exactly
// as a single capture (capture_once.h), the verdict printed (PASS or FAIL
// with the reasons in words; --json: the unit's result as one object) and
// the result recorded whole in the station's records.db (line/records.h).
// With a server named (--db URL, or Server= in [records]), the unit also
// waits in records.db's outbox, and what waits is forwarded after the
// verdict, within line::kForwardAfterUnit (line/forward.h); a server out of
// reach adds one line on stderr and changes neither verdict nor status.
//
// Exit status: 0 PASS, kExitUnitFailed (7) FAIL; 64 a serial number the
// plan refuses; 66 a plan file that cannot be read or is refused, or a
// [records] section that is refused (the unit not tested); 69 the
// port did not open, 70 the worker did not start, 75 the working folder
// is held (the unit is not tested, nothing recorded); 74 our output
// failed, or the unit could not be recorded in records.db (its verdict is
// printed all the same, and stderr says it was not recorded).
//
// Error contract: nothing throws; every problem is one line on stderr
// naming the value, the file or the port, and the cause.
#pragma once

#include "options.h"

int UnitCommand(const Options& o);
