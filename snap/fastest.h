// tarvik-snap --find-fastest: the search for the fastest transfer settings
// the camera takes (capture/fastest_search.h), with each setting tried told
// on stderr and the settings found printed on stdout as the lines of
// [capture] to put into the settings file. The file is never written.
#pragma once

enum class FastestOutcome {
    Found,           // the lines are printed
    PortUnavailable, // the port did not open (the reason is on stderr)
    FolderHeld,      // another process captures in the working folder (likewise)
    NoSync,          // the camera failed even at its own pace: did not sync
    PictureFailed,   // ... or the picture failed (the reason is on stderr)
    OutputFailed,    // stdout could not be written
};

// gSettingsFile names the settings file (port and line); the toolkit
// is initialised. Runs in the main thread.
FastestOutcome FindFastestMode();
