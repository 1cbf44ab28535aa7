// tarvik-snap --find-fastest.
#include "fastest.h"

#include "capture_session.h"
#include "fastest_search.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <wx/log.h>

FastestOutcome FindFastestMode() {
    // Each capture's log messages (a picture file that would not open) go to
    // stderr as plain lines, beside the tries.
    wxLogStderr logTarget;
    // The old target is kept because logTarget lives on this function's stack: line by line the
    // search logs through it, and it must be taken out again before the function returns.
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();

    const FastestSearchOptions options;
    std::fprintf(stderr,
                 "tarvik-snap: trying packet sizes and pauses, %d pictures in a row each "
                 "(160 x 120 JPEG)\n",
                 options.inARow);
    // The callback runs once a try is over, so stderr shows progress while the search is still
    // going on.
    const FastestResult result = FindFastestSettings(options, [](const FastestTry& t) {
        if (t.passed)
            std::fprintf(stderr,
                         "tarvik-snap: PacketSize=%d AckPause=%d: %d pictures in a row "
                         "(%.1f s)\n",
                         t.packetSize, t.ackPauseMs, t.pictures, t.seconds);
        else
            std::fprintf(stderr,
                         "tarvik-snap: PacketSize=%d AckPause=%d: failed after %d "
                         "picture%s: %s\n",
                         t.packetSize, t.ackPauseMs, t.pictures, t.pictures == 1 ? "" : "s",
                         t.fault.c_str());
        std::fflush(stderr);
        // Pushes out log messages still buffered, so that they stand next to the try they belong
        // to.
        wxLog::FlushActive();
    });
    wxLog::FlushActive();
    wxLog::SetActiveTarget(oldLog);

    if (!result.found) {
        std::fprintf(stderr, "tarvik-snap: %s\n", result.error.c_str());
        // Tested before the general case below, which takes every other nonzero open result as a
        // port that did not open.
        if (result.openResult == CaptureSession::kFolderHeld)
            return FastestOutcome::FolderHeld;
        if (result.openResult != 0)
            return FastestOutcome::PortUnavailable;
        // Reached only with openResult 0, so the port did open and the capture itself failed.
        return result.lastResult == 1 ? FastestOutcome::NoSync : FastestOutcome::PictureFailed;
    }
    std::fprintf(stderr, "tarvik-snap: %d capture%s; the settings file was not changed\n",
                 result.captures, result.captures == 1 ? "" : "s");
    // Nothing else here goes to stdout, so redirecting it yields just the [capture] lines.
    const int n = std::printf("[capture]\nPacketSize=%d\nAckPause=%d\n", result.packetSize,
                              result.ackPauseMs);
    // printf may only fill a buffer; a full disk or closed pipe can first show at the flush.
    if (n < 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tarvik-snap: cannot write to standard output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return FastestOutcome::OutputFailed;
    }
    return FastestOutcome::Found;
}
