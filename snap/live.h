// tarvik-snap --live: captures one after another through the same capture
// session as every other capture, for focusing a lens, printing the live
// view's figures (live_figures.h) on one line that is rewritten after each
// picture. Ctrl+C (SIGINT) or SIGTERM stops at once: the capture under way
// is cancelled and the port closed, as after every capture.
//
// Error contract: nothing throws. The exit status: 0 when stopped by a
// signal; `portUnavailable` when the port did not open; `folderHeld` when
// another process captures in the working folder; `runFailed` when
// kLiveFailuresInARow captures in a row gave no picture (the last reason
// printed); `outputFailed` when standard output could not be written (a
// reader gone, a full disk): the live view then stops at once, says so on
// stderr as every command does (output.h), and closes the port.
#pragma once

#include "capture_session.h"

constexpr int kLiveFailuresInARow = 5;

struct LiveExitCodes {
    int portUnavailable;
    int folderHeld;
    int runFailed;
    int outputFailed;
};

int RunLive(const CaptureRequest& request, const LiveExitCodes& codes);
