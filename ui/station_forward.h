// The station screen's units sent on to the factory's server in a thread of
// their own (line/forward.h), so that neither the verdict on the screen nor
// the operator's next scan waits for a slow or absent server. After each
// forwarding the screen hears how many units still wait.
//
// Error contract: nothing throws. A forwarding that fails leaves the units
// waiting in records.db (the next one sends them) and is told with its
// reason; the destructor waits for a forwarding under way, which is bounded
// (line::kForwardAfterUnit and one unit's bounded calls).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class StationForward {
public:
    using Post = std::function<void(std::function<void()>)>;
    // `told(waiting, reason)` runs in the GUI thread (through `post`) after
    // each forwarding: the units that still wait, and why ("" when none
    // failed). `post` and `told` must outlive this object.
    StationForward(Post post, std::function<void(long, const std::string&)> told);
    ~StationForward();
    StationForward(const StationForward&) = delete;
    StationForward& operator=(const StationForward&) = delete;

    // Sends what waits in `recordsPath` to `server`; while a forwarding is
    // under way it goes once more when that one ends.
    void Kick(const std::string& recordsPath, const std::string& server);

private:
    void Work();

    Post post_;
    std::function<void(long, const std::string&)> told_;
    std::mutex mutex_;
    std::string path_, server_; // what the next forwarding sends, to where
    bool again_ = false;        // a unit was recorded while forwarding
    bool busy_ = false;
    std::thread thread_;
};
