// Timers as precise as the system gives, for the thread that holds this,
// while it holds it: the capture worker's pauses before acknowledgements
// end when they are due, not when the system gets round to them.
//
// Linux lets each thread's timers fire up to its "timer slack" late (50 us
// by default) to save wake-ups; the worker sets its own to 1 ns. Windows
// wakes sleepers on its timer tick, 15.6 ms by default; the worker asks for
// 1 ms for the length of the capture. Both are given back at the end.
//
// Error contract: best effort and silent. Where the system refuses, the
// pauses are as long as they always were, never shorter.
//
// The system's half: precise_timers_posix.cpp, precise_timers_win32.cpp.
#pragma once

class PreciseTimers {
public:
    PreciseTimers();
    ~PreciseTimers();
    PreciseTimers(const PreciseTimers&) = delete;
    PreciseTimers& operator=(const PreciseTimers&) = delete;

private:
    unsigned long previous_ = 0; // what to give back; 0: nothing was changed
};
