/*
 * Pairs timeBeginPeriod(1) with timeEndPeriod(1), the latter only after a granted request.
 */
#include "precise_timers.h"

#include <windows.h>
#include <timeapi.h>

PreciseTimers::PreciseTimers() {
    if (timeBeginPeriod(1) == TIMERR_NOERROR)
        previous_ = 1;
}

PreciseTimers::~PreciseTimers() {
    if (previous_ != 0)
        timeEndPeriod(1);
}
