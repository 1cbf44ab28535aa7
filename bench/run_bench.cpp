// The production run's engine over many captures, without a camera: the
// real plan, records (appended and flushed as in a run), summary and report
// (RunPlan), with the capture step replaced by captures recorded from a real
// run, replayed in turn. It prints, every --window captures, the captures a
// second over that window and the resident memory at its end, so that a
// cost or a memory that grows with the run shows. See bench/README.md,
// "Long production runs".
//
//   tarvik-run-bench --records RUN/captures.jsonl --captures 1000000 --out DIR
//                    [--window 10000] [--pictures-every 100]
#include "production.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// User and system CPU seconds of this process so far: on a loaded machine
// a steadier measure of a capture's cost than the wall clock.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long StatusKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

struct Recorded {
    Json report;
    std::string picture; // its bytes; empty: no picture
    std::string extension;
};

class ReplayHost : public RunHost {
public:
    ReplayHost(std::vector<Recorded> recorded, std::string work, long window, long picturesEvery)
        : recorded_(std::move(recorded)), work_(std::move(work)), window_(window),
          picturesEvery_(picturesEvery) {}

    TakenCapture Capture(const CaptureRequest&) override {
        const Recorded& r = recorded_[static_cast<size_t>(next_++) % recorded_.size()];
        TakenCapture taken;
        taken.report = r.report;
        if (taken.report.contains("picture") && taken.report["picture"].is_object())
            taken.report["picture"].erase("path");
        // Every picturesEvery-th capture that took a picture leaves its
        // file, as a real one does, for the run to move into its folder.
        if (!r.picture.empty() && next_ % picturesEvery_ == 0) {
            const std::string path = work_ + "/picture" + r.extension;
            std::ofstream(path, std::ios::binary) << r.picture;
            taken.report["picture"]["path"] = path;
        }
        taken.writeLog = [](const std::string& path, bool, std::string*) {
            std::ofstream(path) << "(a replayed capture: no traffic)\n";
            return true;
        };
        return taken;
    }
    bool Pause(double) override { return true; }
    void Problem(const std::string& line) override {
        std::fprintf(stderr, "tarvik-run-bench: %s\n", line.c_str());
    }
    void CaptureEnds(const CaptureRow& row, double) override {
        if (row.number == 1) {
            windowStart_ = Clock::now();
            windowCpu_ = CpuSeconds();
            std::printf("captures\tper_second\tcpu_us_per_capture\trss_kib\tpeak_kib\n");
        }
        if (row.number % window_ != 0 && row.number != 1)
            return;
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - windowStart_).count();
        const long counted = row.number == 1 ? 1 : row.number - windowFrom_;
        const double cpu = CpuSeconds();
        std::printf("%ld\t%.0f\t%.1f\t%ld\t%ld\n", row.number,
                    row.number == 1 || seconds <= 0 ? 0.0 : static_cast<double>(counted) / seconds,
                    row.number == 1 ? 0.0 : (cpu - windowCpu_) / static_cast<double>(counted) * 1e6,
                    StatusKib("VmRSS:"), StatusKib("VmHWM:"));
        std::fflush(stdout);
        windowStart_ = now;
        windowCpu_ = cpu;
        windowFrom_ = row.number;
    }
    bool Finish(const std::string& text) override {
        std::fprintf(stderr, "%s", text.c_str());
        return true;
    }

private:
    std::vector<Recorded> recorded_;
    std::string work_;
    long window_, picturesEvery_;
    long next_ = 0;
    Clock::time_point windowStart_ = Clock::now();
    double windowCpu_ = 0;
    long windowFrom_ = 1;
};

} // namespace

int main(int argc, char** argv) {
    std::string recordsPath, out;
    long captures = 1000000, window = 10000, picturesEvery = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--records")
            recordsPath = argv[i + 1];
        else if (a == "--out")
            out = argv[i + 1];
        else if (a == "--captures")
            captures = std::atol(argv[i + 1]);
        else if (a == "--window")
            window = std::atol(argv[i + 1]);
        else if (a == "--pictures-every")
            picturesEvery = std::atol(argv[i + 1]);
    }
    if (recordsPath.empty() || out.empty() || captures < 1 || window < 1 || picturesEvery < 1) {
        std::fprintf(stderr, "usage: tarvik-run-bench --records FILE --captures N --out DIR "
                             "[--window N] [--pictures-every N]\n");
        return 2;
    }
    std::vector<Recorded> recorded;
    std::ifstream in(recordsPath);
    std::string line;
    while (std::getline(in, line)) {
        Json record = Json::parse(line, nullptr, false);
        if (record.is_discarded())
            continue;
        Recorded r;
        if (record["picture_file"].is_string()) {
            const std::string dir = recordsPath.substr(0, recordsPath.find_last_of('/') + 1);
            const std::string name = record["picture_file"];
            std::ifstream pic(dir + name, std::ios::binary);
            r.picture.assign(std::istreambuf_iterator<char>(pic), std::istreambuf_iterator<char>());
            r.extension = name.substr(name.find_last_of('.'));
        }
        // The capture report as the session gave it.
        for (const char* added : {"station", "capture", "passed", "picture_file", "traffic_log"})
            record.erase(added);
        r.report = record;
        recorded.push_back(std::move(r));
    }
    if (recorded.empty()) {
        std::fprintf(stderr, "tarvik-run-bench: no records in '%s'\n", recordsPath.c_str());
        return 2;
    }
    // The captures' pictures are left beside the run's folder, on the same
    // file system, as a station's working directory usually is.
    const std::string work = out + ".work";
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    if (ec) {
        std::fprintf(stderr, "tarvik-run-bench: cannot make '%s': %s\n", work.c_str(),
                     ec.message().c_str());
        return 2;
    }

    ProductionPlan plan;
    plan.kinds = {{1, picture::kJpegType}};
    plan.repeat = captures;
    plan.outDir = out;
    plan.station = "bench";
    CaptureRequest base;
    base.board = false;
    ReplayHost host(std::move(recorded), work, window, picturesEvery);
    return RunPlan(base, plan, host);
}
