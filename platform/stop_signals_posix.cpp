// Stop requests on POSIX systems (stop_signals.h): SIGINT and SIGTERM
// blocked, and taken with sigtimedwait.
#include "stop_signals.h"

#include <pthread.h>
#include <time.h>

struct StopSignals::State {
    sigset_t set, old;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->set);
    sigaddset(&state_->set, SIGINT);
    sigaddset(&state_->set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &state_->set, &state_->old);
}

StopSignals::~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &state_->old, nullptr);
}

int StopSignals::Wait(int ms) {
    const timespec wait{ms / 1000, (ms % 1000) * 1000L * 1000L};
    const int sig = sigtimedwait(&state_->set, nullptr, &wait);
    return sig > 0 ? sig : 0;
}
