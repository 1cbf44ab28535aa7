/*
 * Swaps the calling thread's timer slack through prctl, so one thread must construct and destroy
 * the object; off Linux it does nothing.
 */
#include "precise_timers.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

PreciseTimers::PreciseTimers() {
#ifdef __linux__
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    if (slack > 1 && prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0)
        previous_ = static_cast<unsigned long>(slack);
#endif
}

PreciseTimers::~PreciseTimers() {
#ifdef __linux__
    if (previous_ != 0)
        (void)prctl(PR_SET_TIMERSLACK, previous_, 0UL, 0UL, 0UL);
#endif
}
