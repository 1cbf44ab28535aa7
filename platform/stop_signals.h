// The stop requests a person gives a console program, taken by the program
// instead of ending it: SIGINT (Ctrl-C) and SIGTERM on POSIX systems; on
// Windows Ctrl-C and Ctrl-Break (given as SIGINT) and closing the console
// window, logging off or shutting down (given as SIGTERM). A program that
// takes them can still close the port and hang up a modem before it ends.
//
// While a StopSignals exists, the requests no longer end the process: on
// POSIX systems they are blocked in the thread that made it and in every
// thread it starts afterwards (make it before starting any), and Wait takes
// them one at a time. Make one at a time.
//
// Error contract: nothing throws; Wait returns 0 when no request came.
#pragma once

#include <csignal>
#include <memory>

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `ms` milliseconds for a request: SIGINT or SIGTERM, or 0.
    int Wait(int ms);

private:
    struct State;
    std::unique_ptr<State> state_;
};
