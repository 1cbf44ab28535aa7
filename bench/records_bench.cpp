// The time the records add to a unit of the production line, without a
// camera: a unit like the default plan's (docs/production-line.md's
// example: two 320x240 JPEGs and a 160x120 grey picture, each held to its
// limits) recorded in records.db as --unit records it (one transaction,
// WAL, synchronous FULL, on the folder's own disk), and, with --server,
// forwarded to the server as --unit forwards it after its verdict
// (connecting included, since each --unit is a process of its own). See
// bench/README.md, "The production line".
//
//   tarvik-records-bench --dir DIR [--server URL] [--units N]
//
// Prints one JSON object: each step's median and 95th percentile in ms.
#include "forward.h"
#include "records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

line::UnitResult DefaultPlanUnit(int n) {
    line::UnitResult u;
    u.testId = line::NewTestId();
    u.info = {"FC-" + std::to_string(1000 + n % 9000) + "-AB", "line-2", "ana", "L7", ""};
    u.planName = "front-camera";
    u.planVersion = "3";
    u.started = "2026-12-18T09:00:00.000Z";
    u.ended = "2026-12-18T09:00:09.000Z";
    u.passed = true;
    const char* const kinds[] = {"320x240.jpeg", "320x240.jpeg", "160x120.grey8"};
    for (int i = 0; i < 3; ++i) {
        line::CaptureTry t;
        t.number = i + 1;
        t.kind = kinds[i];
        t.passed = true;
        t.bytes = i < 2 ? 9800 : 19200;
        t.seconds = i < 2 ? 1.9 : 2.4;
        t.started = u.started;
        t.ended = u.ended;
        t.quality = "{\"sharpness\":61.2,\"brightness\":118.4,\"contrast\":52.1,\"clipped\":0.0,"
                    "\"mtf50\":0.37,\"corner_mtf50_ratio\":0.91}";
        t.picture = "units/FC-0042-AB/" + u.testId + "/0" + std::to_string(i + 1) + "-1-" +
                    t.kind + (i < 2 ? ".jpg" : ".raw");
        t.limits.push_back({"MinSharpness", "quality", 40, true, 61.2, true, ""});
        if (i < 2)
            t.limits.push_back({"MinMtf50", "quality.320x240.jpeg", 0.2, true, 0.37, true, ""});
        u.captures.push_back(t);
    }
    return u;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "[median, p95]" of the times.
std::string Figures(std::vector<double> v) {
    if (v.empty())
        return "null";
    std::sort(v.begin(), v.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%.2f, %.2f]", v[v.size() / 2],
                  v[std::min(v.size() - 1, v.size() * 95 / 100)]);
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir, server;
    int units = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--server"))
            server = argv[i + 1];
        else if (!std::strcmp(argv[i], "--units"))
            units = std::atoi(argv[i + 1]);
    }
    if (dir.empty() || units < 1) {
        std::fprintf(stderr, "usage: tarvik-records-bench --dir DIR [--server URL] [--units N]\n");
        return 2;
    }
    std::vector<double> add, forward;
    for (int n = 0; n < units; ++n) {
        // Each unit opens the records afresh, as each --unit process does.
        const Clock::time_point t0 = Clock::now();
        line::Records records;
        std::string error;
        bool added = false;
        const bool opened = records.Open(dir + "/records.db", true, &error);
        records.QueueForServer(!server.empty());
        if (!opened || !records.Add(DefaultPlanUnit(n), &added, &error)) {
            std::fprintf(stderr, "tarvik-records-bench: %s\n", error.c_str());
            return 1;
        }
        const Clock::time_point t1 = Clock::now();
        add.push_back(Ms(t1 - t0));
        if (server.empty())
            continue;
        line::ForwardCounts counts;
        if (!line::ForwardWaiting(records, server, std::chrono::milliseconds(0), &counts, &error)) {
            std::fprintf(stderr, "tarvik-records-bench: %s\n", error.c_str());
            return 1;
        }
        forward.push_back(Ms(Clock::now() - t1));
    }
    std::printf("{\"units\": %d, \"sqlite_ms\": %s, \"server_ms\": %s}\n", units,
                Figures(add).c_str(), Figures(forward).c_str());
    return 0;
}
