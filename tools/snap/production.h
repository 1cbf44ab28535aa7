// A production run of tarvik-snap: many captures, one after another, each
// taken exactly as a single capture is (capture_once.h), each one's picture
// kept under the run's folder, each one's report appended to the records as
// soon as it ends (run_records.h), and at the end a summary on the terminal,
// in summary.json and in report.html (run_report.h).
//
// The run's folder (--out DIR) holds, once the run has ended:
//   NNNN-<resolution>-<type>.jpg|.raw  the picture of capture NNNN, when taken
//   captures.jsonl, captures.csv       one record per capture, in order
//   traffic/NNNN-....txt               the annotated traffic log of each failed capture
//   summary.json                       the summary (rewritten after every capture)
//   report.html                        the report for a person, one file
//
// Stopping: SIGINT or SIGTERM once ends the run after the capture under way
// (a pause between captures is cut short); a second one ends that capture at
// once, as the progress dialog's Cancel does. The summary and the report are
// written either way.
//
// Error contract: nothing throws. RunProduction returns the run's exit
// status (ProductionExit); what went wrong is said on stderr in one line.
#pragma once

#include "capture_session.h"

#include <string>
#include <utility>
#include <vector>

// Exit status of a production run. Usage errors and the setup codes keep
// the values tarvik-snap uses for a single capture where they mean the same
// (one code for bad usage, whichever options were wrong).
enum ProductionExit : int {
    kRunAllPassed = 0,    // every capture passed
    kRunSomeFailed = 1,   // at least one capture failed (or none was taken)
    kRunUsage = 64,       // bad options for a production run, or a folder holding a run
    kRunOutput = 74,      // the run's folder or its records could not be written
    kRunInterrupted = 128 // + the signal: stopped by SIGINT (130) or SIGTERM (143)
};

struct ProductionPlan {
    // The kinds of picture taken in turn: (resolution code, picture type).
    // One entry for a plain run; the matrix's pairs for --matrix.
    std::vector<std::pair<int, int>> kinds;
    long repeat = 0;            // rounds through `kinds`; 0: no limit of this kind
    double durationSeconds = 0; // no capture starts after this; 0: no limit of this kind
    bool untilFail = false;     // stop after the first failed capture
    double pauseSeconds = 0;    // between captures
    std::string outDir;
    std::string station;
    std::string settings; // the settings file; empty: system.ini
    bool logFull = false; // traffic logs with every byte of picture data
    bool rawPng = false;  // a PNG beside every raw picture kept
};

// "30s", "30m", "8h", "1h30m", "90" (seconds), "0.5s"; false for anything
// else, and for no time at all unless allowZero.
bool ParseDuration(const std::string& text, double* seconds, bool allowZero = false);

// Runs the plan; `base` gives the run (board or direct) and everything but
// the resolution and type, which come from plan.kinds.
int RunProduction(const CaptureRequest& base, const ProductionPlan& plan);
