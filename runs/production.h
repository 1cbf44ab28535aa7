// A production run: many captures, one after another, each taken by the
// host (RunHost::Capture: tarvik-snap takes it exactly as a single capture),
// each one's picture kept under the run's folder, each one's report appended
// to the records as soon as it ends (run_records.h), and at the end a summary
// for a person (RunHost::Finish), in summary.json and in report.html
// (run_report.h).
//
// The run's folder (--out DIR) holds, once the run has ended:
//   NNNN-<resolution>-<type>.jpg|.raw  the picture of capture NNNN, when taken
//   captures.jsonl, captures.csv       one record per capture, in order
//   traffic/NNNN-....txt               the annotated traffic log of each failed capture
//   summary.json                       the summary (rewritten at most about once a
//                                      second while the run goes on, and at the end)
//   report.html                        the report for a person, one file
//
// What the summary and the report need of each capture is kept in a bounded
// form (RunTally, ReportSample): a run's cost per capture and its memory do
// not grow with the number of captures, so a run may last for weeks. Space
// for the final summary and report is set aside when the run starts
// (kRunSpaceReserve), so that a disk that fills up still gets them.
//
// Stopping: when the host says a stop was asked (RunHost::StopAsked), the
// run ends after the capture under way (a pause between captures is cut
// short). The summary and the report are written either way.
//
// This engine (runs/) knows nothing of options, signals or the terminal:
// those come through a RunHost, which tarvik-snap makes for the camera and
// the terminal (snap/run_command.h), a benchmark makes with captures of its
// own, and the window could make with its own capture dialog.
//
// The working folder: the run holds its lock (folder_lock.h) from its start
// to its end, so that no other program captures there between two of its
// captures; a folder another process holds is refused at the start
// (kRunFolderHeld), before the run's folder is made.
//
// Error contract: nothing throws. RunPlan returns the run's
// exit status (ProductionExit), also written into summary.json; what went
// wrong is said through RunHost::Problem, one line each.
#pragma once

#include "capture_session.h"
#include "run_records.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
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
    kRunFolderHeld = 75,  // another process captures in the working folder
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

// Bytes set aside in the run's folder (a hidden file, ".space-reserve") when
// the run starts and given back at its end, for the final summary.json and
// report.html: the report embeds pictures up to 4 MiB (about 5.4 MiB as
// base64), and its charts, lists and tiles are bounded.
constexpr size_t kRunSpaceReserve = 8u << 20;

// One capture as the run sees it: its report, and a way to write its
// traffic log (asked for failed captures only).
struct TakenCapture {
    nlohmann::ordered_json report;
    std::function<bool(const std::string& path, bool fullData, std::string* error)> writeLog;
};

// What a host hands back of a capture it took through `session` (closed):
// its report, and its annotated traffic log written when asked, the
// session kept until then. One for every host: the run's, a unit's.
TakenCapture TakenFrom(std::shared_ptr<const CaptureSession> session);

// What a run needs from around it.
class RunHost {
public:
    virtual ~RunHost() = default;
    // Takes one capture. A picture the report names (picture.path) is
    // moved into the run's folder.
    virtual TakenCapture Capture(const CaptureRequest& request) = 0;
    // The signal an operator asked the run to stop with (SIGINT, SIGTERM);
    // 0 while none.
    virtual int StopAsked() const { return 0; }
    // Waits `seconds` between captures; false when a stop came meanwhile.
    virtual bool Pause(double seconds) = 0;
    virtual void CaptureStarts(long /*number*/, const std::string& /*kind*/) {}
    virtual void CaptureEnds(const CaptureRow& /*row*/, double /*elapsedSeconds*/) {}
    // One line about a problem, for the operator.
    virtual void Problem(const std::string& line) = 0;
    // Whether the run's own output (progress) failed to be written.
    virtual bool OutputFailed() const { return false; }
    // The summary for a person at the end; false when it could not be
    // written.
    virtual bool Finish(const std::string& /*text*/) { return true; }
};

// Runs the plan with captures from `host`: the records, summary and report
// in plan.outDir. `base` gives the run (board or direct) and everything but
// the resolution and type, which come from plan.kinds.
int RunPlan(const CaptureRequest& base, const ProductionPlan& plan, RunHost& host);

// The wall-clock time now as the records write it, UTC to the millisecond:
// "2026-12-18T09:42:00.250Z".
std::string IsoNow();
