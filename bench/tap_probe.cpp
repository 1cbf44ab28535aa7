// tarvik-tap-probe: one capture as the picture command makes it (open as it
// opens, one capture worker, close), with or without the traffic tap, for
// the benchmark's rows on what the tap costs. Prints one JSON line.
//
//   tarvik-tap-probe --board|--direct [--resolution R] [--type T]
//                    [--tap] [--log FILE] [--full]
//
// --tap records the traffic; --log FILE (implies --tap) also writes the
// annotated log after the port is closed, timed on its own; --full writes
// the picture data in full. Exit status 0 when the picture was taken.
#include "cam_thread.h"
#include "capture_open.h"
#include "comm.h"
#include "progress.h"
#include "traffic_log.h"
#include "traffic_tap.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Sink : public wxEvtHandler {
public:
    Sink() { Bind(EVT_CAPTURE_PROGRESS, &Sink::OnProgress, this, PROGRESS_EVENT_ID); }
    int result = -1;
    unsigned packets = 0;

private:
    void OnProgress(ProgressEvent& event) {
        if (event.Kind() == PROGRESS_RESULT)
            result = event.Info().result;
        else if (event.Kind() == PROGRESS_STEP)
            ++packets;
    }
};

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

int main(int argc, char** argv) {
    CaptureRequest request; // the board run, 320 x 240 JPEG
    bool useTap = false;
    bool full = false;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--board" || a == "--direct") {
            request.board = a == "--board";
        } else if (a == "--tap") {
            useTap = true;
        } else if (a == "--full") {
            full = true;
        } else if ((a == "--resolution" || a == "--type" || a == "--log") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "--resolution")
                request.kind.resolutionCode = std::atoi(v);
            else if (a == "--type")
                request.kind.pictureType = std::atoi(v);
            else {
                logPath = v;
                useTap = true;
            }
        } else {
            std::fprintf(stderr, "tarvik-tap-probe: unknown option '%s'\n", argv[i]);
            return 64;
        }
    }
    wxInitializer init;
    if (!init.IsOk())
        return 71;
    wxLogStderr logTarget;
    wxLog::SetActiveTarget(&logTarget);

    TrafficTap tap;
    const auto start = std::chrono::steady_clock::now();
    if (useTap) {
        tap.Start();
        gComm.SetTrafficTap(&tap);
    }
    Sink sink;
    const int open = OpenForCapture(gComm, ReadSettings(gSettingsFile), request.board);
    if (open == 0) {
        CamThread worker(&sink, request, wxTHREAD_JOINABLE);
        if (worker.Create() == wxTHREAD_NO_ERROR && worker.Run() == wxTHREAD_NO_ERROR)
            worker.Wait();
        gComm.Close();
    }
    gComm.SetTrafficTap(nullptr);
    const double seconds = Seconds(start);
    // The worker's progress events wait in the application's queue.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();

    double logSeconds = 0;
    bool logOk = true;
    if (!logPath.empty()) {
        const auto t = std::chrono::steady_clock::now();
        std::string error;
        const TrafficLog log = AnnotateTraffic(tap, {full, false});
        logOk = WriteTrafficLog(logPath, log, &error);
        logSeconds = Seconds(t);
        if (!logOk)
            std::fprintf(stderr, "tarvik-tap-probe: %s\n", error.c_str());
    }
    std::printf("{\"open\": %d, \"result\": %d, \"packets\": %u, \"seconds\": %.3f, "
                "\"tap\": %s, \"tap_chunks\": %llu, \"tap_bytes\": %llu, \"tap_cut\": %s, "
                "\"log_seconds\": %.3f, \"log_ok\": %s}\n",
                open, sink.result, sink.packets, seconds, useTap ? "true" : "false",
                static_cast<unsigned long long>(tap.TotalChunks()),
                static_cast<unsigned long long>(tap.TotalBytes(TrafficDirection::Tx) +
                                                tap.TotalBytes(TrafficDirection::Rx)),
                tap.Cut() ? "true" : "false", logSeconds, logOk ? "true" : "false");
    wxLog::SetActiveTarget(nullptr);
    return open == 0 && sink.result == 0 && logOk ? 0 : 1;
}
