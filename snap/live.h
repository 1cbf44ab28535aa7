// tarvik-snap --live: captures one after another through the same capture
// session as every other capture, for focusing a lens, printing the live
// view's figures (live_figures.h) on one line that is rewritten after each
// picture. Ctrl+C (SIGINT) or SIGTERM stops at once: the capture under way
// is cancelled and the port closed, as after every capture.
//
// Error contract: nothing throws. The exit status: 0 when stopped by a
// signal; `portUnavailable` when the port did not open; `runFailed` when
// kLiveFailuresInARow captures in a row gave no picture (the last reason
// printed).
#pragma once

#include "capture_session.h"

constexpr int kLiveFailuresInARow = 5;

int RunLive(const CaptureRequest& request, int portUnavailable, int runFailed);
