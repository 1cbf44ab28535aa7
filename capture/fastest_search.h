// The search for the fastest transfer settings a camera takes: the largest
// packet size and the shortest acknowledgement pause (CamThread::packetSize
// and ackPauseMs, cam_thread.h) at which it delivers a number of pictures
// in a row without a fault. Every try is an ordinary direct capture through
// a CaptureSession (open, run, close, as tarvik-snap takes one), so the
// pictures land in the working directory as usual ("picture.jpg", a failed
// try's ".partial" fragment beside it); the settings file is only read.
//
// The search, with `inARow` pictures per setting tried (a setting fails at
// its first fault, so a failing one costs one capture):
//  1. Packet size, at the camera's own pause (50 ms): the sizes in
//     `packetSizes`, largest first; the first that passes is kept. When
//     none passes (the last one should be the camera's own 200), the camera
//     does not work at its own pace and the search stops.
//  2. Pause, at that packet size: 0 ms first; when that fails, the passing
//     50 ms and the failing 0 ms are narrowed down in steps of `pauseStepMs`
//     (halving the gap each try), on the premise that a longer pause never
//     hurts. The result is the shortest pause that passed, so at least what
//     the camera needs: our pause is never shorter than the gap it sees.
// At most packetSizes.size() x inARow + (1 + ceil(log2(50 / pauseStepMs)))
// x inARow captures: 27 with the defaults, 6 for a camera that takes
// everything.
//
// Error contract: nothing throws. The result says whether settings were
// found; when not, `error` says why in one sentence (the port did not open,
// or the camera failed even at its own pace, with that capture's reason);
// the last capture's open and run results are there for an exit status.
#pragma once

#include "capture_session.h"

#include <functional>
#include <string>
#include <vector>

struct FastestSearchOptions {
    int resolutionCode = 3; // 160 x 120: several packets, yet quick
    int pictureType = picture::kJpegType; // the run with a pause per packet
    int inARow = 3;
    std::vector<int> packetSizes = {512, 384, 256, 200};
    int pauseStepMs = 5;
};

// One setting tried.
struct FastestTry {
    int packetSize = 0;
    int ackPauseMs = 0;
    int pictures = 0;    // pictures taken in a row
    bool passed = false; // inARow of them
    std::string fault;   // the failed capture's reason, "" when passed
    double seconds = 0;  // the captures' run time, summed
};

struct FastestResult {
    bool found = false;
    int packetSize = 0;
    int ackPauseMs = 0;
    int captures = 0; // captures made in all
    std::vector<FastestTry> tries;
    std::string error;   // when not found
    int openResult = 0;  // CaptureSession::Open's result of the last capture
    int lastResult = 99; // the last capture's run result (CaptureSession::Result)
};

// `onTry` (may be empty) is called after each setting tried.
FastestResult FindFastestSettings(const FastestSearchOptions& options,
                                  const std::function<void(const FastestTry&)>& onTry);
