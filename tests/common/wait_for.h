// Waiting for a condition with a deadline: tests never sleep blindly.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testutil {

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
