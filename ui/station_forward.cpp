#include "station_forward.h"

#include "forward.h"
#include "records.h"

#include <utility>

StationForward::StationForward(Post post, std::function<void(long, const std::string&)> told)
    : post_(std::move(post)), told_(std::move(told)) {}

StationForward::~StationForward() {
    if (thread_.joinable())
        thread_.join();
}

void StationForward::Kick(const std::string& recordsPath, const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = recordsPath;
    server_ = server;
    if (busy_) {
        again_ = true;
        return;
    }
    if (thread_.joinable())
        thread_.join(); // the last one has ended: busy_ is false
    busy_ = true;
    thread_ = std::thread(&StationForward::Work, this);
}

void StationForward::Work() {
    for (;;) {
        std::string path, server;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            path = path_;
            server = server_;
            again_ = false;
        }
        line::Records records;
        line::ForwardCounts counts;
        std::string error;
        long waiting = -1; // not known: the records could not be opened
        if (records.Open(path, false, &error)) {
            if (line::ForwardWaiting(records, server, line::kForwardAfterUnit, &counts, &error))
                error.clear();
            waiting = counts.waiting;
        }
        // The closure holds what it needs: it runs in the GUI thread, after
        // this thread may have ended.
        post_([told = told_, waiting, error] { told(waiting, error); });
        std::lock_guard<std::mutex> lock(mutex_);
        if (!again_) {
            busy_ = false;
            return;
        }
    }
}
