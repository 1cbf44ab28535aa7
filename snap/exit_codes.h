// tarvik-snap's exit codes: one for each outcome of a single capture (or of
// --check, or of --measure, which reuses 0, 6, 64 and 66 where they mean the
// same; --unit, --yield, --trace and --forward reuse 0, 64, 66, 69, 70, 74 and 75 likewise), listed with their meanings in --help (options.cpp) and the
// README. 0 only when the picture was taken and every line of output and
// every file asked for was written. A production run has codes of its own
// (ProductionExit, runs/production.h), the same where they mean the same.
#pragma once

// Exit codes. The capture outcomes come first; the rest follow the usual
// sysexits values so that scripts can tell a wrong call from a busy port.
enum ExitCode : int {
    kExitTaken = 0,
    kExitNoSync = 1,           // direct run: the camera did not sync
    kExitDirectPicture = 2,    // direct run: taking or receiving the picture failed
    kExitBoardTransfer = 3,    // board run: the '<' command or the transfer failed
    kExitBoardFirstCmd = 4,    // board run: the first command was not acknowledged
    kExitOtherSpeed = 5,       // --check: the direct camera answers only at another speed
    kExitPictureCheck = 6,     // picture taken, but it failed its check (it is kept)
    kExitUnitFailed = 7,       // --unit: the unit was tested and FAILED (recorded as such)
    kExitUsage = 64,           // bad options
    kExitSettings = 66,        // --settings file missing, settings not a file or unreadable
    kExitPortUnavailable = 69, // the serial port did not open
    kExitInternal = 70,        // the worker could not be started, or no result came
    kExitStartup = 71,         // the standard descriptors or the toolkit could not be set up
    kExitPictureFile = 73,     // the picture file could not be created or written
    kExitOutput = 74,          // writing our own output or files failed (full disk, closed pipe)
    kExitFolderHeld = 75,      // another process captures in the working folder (try again later)
    kExitLineBusy = 75,        // --check: the line carries data nobody asked for: check again later
    kExitServerUnavailable = 69, // --forward: the records server was not reached or refused a unit
};
