// Stop requests on Windows (stop_signals.h): a console control handler
// queues them (Ctrl-C and Ctrl-Break as SIGINT; closing the console, logging
// off and shutting down as SIGTERM) and Wait takes them from the queue.
// Returning TRUE from the handler keeps the process alive for Ctrl-C and
// Ctrl-Break; for the others Windows ends the process once the handler
// returns, so the handler waits (up to a few seconds, within what Windows
// allows) for the program to take the request and finish.
#include "stop_signals.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

std::mutex gMutex;
std::condition_variable gCv;
std::deque<int> gQueue;

BOOL WINAPI Handler(DWORD event) {
    const int sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gQueue.push_back(sig);
    }
    gCv.notify_all();
    if (sig == SIGTERM) // the process ends when this returns: give it time to stop
        Sleep(4000);
    return TRUE;
}

} // namespace

struct StopSignals::State {};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gQueue.clear();
    }
    SetConsoleCtrlHandler(Handler, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(Handler, FALSE);
}

int StopSignals::Wait(int ms) {
    std::unique_lock<std::mutex> lock(gMutex);
    if (!gCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return !gQueue.empty(); }))
        return 0;
    const int sig = gQueue.front();
    gQueue.pop_front();
    return sig;
}
