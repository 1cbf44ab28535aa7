// Waiting for a condition with a deadline: tests never sleep blindly.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testutil {

// How long a call that should end at once, or after a time-out of its own
// of a few seconds, may run before a test takes it to hang. Far beyond what
// a loaded machine adds to such a call; the faults it tells apart are waits
// for ever or for minutes. The one upper bound on a duration tests use.
constexpr std::chrono::milliseconds kHang{30000};

// Polls cond every few milliseconds until it holds or the deadline passes.
// Returns whether it held.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
                    std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(every);
    }
}

} // namespace testutil
