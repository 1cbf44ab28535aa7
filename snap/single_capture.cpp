#include "single_capture.h"

#include "capture_once.h"
#include "exit_codes.h"
#include "fastest.h"
#include "live.h"
#include "options.h"
#include "output.h"
#include "png_export.h"
#include "progress.h"
#include "traffic_log.h"
#include "transfer_pace.h"
#include "utf8.h"
#include "whole_file.h"

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Prints the worker's progress messages in the main thread, in the order
// they were posted. On a terminal the packet steps are one line redrawn in
// place (the gauge, packet N of M, the bytes, the rate and the time left); on a
// pipe or a file only the lines that matter (what the run is doing, its
// result), and every step's own line as well with --verbose.
class ProgressPrinter {
public:
    ProgressPrinter(Output* out, bool verbose, bool board)
        : out(out), bar(isatty(fileno(out->File())) == 1), verbose(verbose), pace(board) {}

    void operator()(const Progress& info, const wxString& message) {
        const std::string text = Utf8(message);
        switch (info.kind) {
        case PROGRESS_DONE:
            EndBar();
            break;
        case PROGRESS_STEP:
            if (bar)
                Bar(info, StepText(info));
            else if (verbose)
                Line(text);
            break;
        case PROGRESS_RESULT:
        case PROGRESS_FAILED:
        case PROGRESS_STATUS:
            Line(text);
            break;
        default:
            break; // unknown kinds are ignored, as the dialog does
        }
        // Messages the worker logged (a picture file that would not open)
        // are shown next to the step they belong to.
        wxLog::FlushActive();
    }

private:
    void Line(const std::string& text) {
        EndBar();
        out->Printf("%s\n", text.c_str());
    }

    // "packet 12 of 57 · 2,400 of 11,400 bytes · 10,512 bytes/s · 1 s left",
    // as the window's capture dialog says it (transfer_pace.h).
    std::string StepText(const Progress& step) {
        pace.Add(step, std::chrono::steady_clock::now());
        return pace.Line();
    }

    // One terminal line redrawn in place: the gauge and the latest text.
    void Bar(const Progress& step, const std::string& text) {
        constexpr int kWidth = 30;
        const uint64_t range = step.GaugeRange();
        if (range > 0) {
            const uint64_t pos = step.GaugeValue();
            const int fill = static_cast<int>(pos * kWidth / range);
            out->Printf("\r[%.*s%*s] %3d%% %s\x1b[K", fill, "##############################",
                        kWidth - fill, "", static_cast<int>(pos * 100 / range), text.c_str());
        } else {
            out->Printf("\r%s\x1b[K", text.c_str());
        }
        barShown = true;
    }

    void EndBar() {
        if (barShown) {
            out->Printf("\n");
            barShown = false;
        }
    }

    Output* out;
    bool bar;
    bool verbose;
    bool barShown = false;
    TransferPace pace;
};

// The exit code of a run that ended, from what it reported. A picture file
// that could not be written is no fault of the camera's: a code of its own.
int RunExitCode(bool board, const CaptureSession& session) {
    if (session.PictureFileFailed())
        return kExitPictureFile;
    if (board && session.FirstCommandFailed())
        return kExitBoardFirstCmd;
    switch (session.Result()) {
    case 0:
        return kExitTaken;
    case 1:
        return board ? kExitBoardTransfer : kExitNoSync;
    case 2:
        return board ? kExitInternal : kExitDirectPicture;
    default:
        return kExitInternal;
    }
}

// A file the user asked for could not be written: say so, and make sure the
// exit status is not 0.
void FileFailed(const std::string& error, int* status) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    if (*status == kExitTaken)
        *status = kExitOutput;
}

} // namespace

int TakeSingleCapture(const Options& o) {
    if (o.findFastest) {
        switch (FindFastestMode()) {
        case FastestOutcome::Found:
            return kExitTaken;
        case FastestOutcome::PortUnavailable:
            return kExitPortUnavailable;
        case FastestOutcome::FolderHeld:
            return kExitFolderHeld;
        case FastestOutcome::NoSync:
            return kExitNoSync;
        case FastestOutcome::PictureFailed:
            return kExitDirectPicture;
        case FastestOutcome::OutputFailed:
            return kExitOutput;
        }
        return kExitInternal;
    }
    TransferSettings transfer;
    std::shared_ptr<const picture::QualityLimits> limits;
    if (!TransferFor(o, &transfer) || !LimitsFor(o, &limits))
        return kExitSettings;
    if (o.live)
        return RunLive(MakeRequest(o, transfer, limits),
                       {kExitPortUnavailable, kExitFolderHeld,
                        o.board ? kExitBoardTransfer : kExitDirectPicture, kExitOutput});

    // Worker threads' log messages are kept for the main thread; plain lines
    // on stderr, no time stamps.
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();

    Output stdoutStream(stdout);
    Output stderrStream(stderr);
    Output& progress = o.json ? stderrStream : stdoutStream;

    SnapSession session(MakeRequest(o, transfer, limits));
    ProgressPrinter printer(&progress, o.verbose, o.board);
    int status = kExitInternal;
    switch (TakeCapture(session, std::ref(printer))) {
    case CaptureOutcome::FolderHeld:
        status = kExitFolderHeld;
        break;
    case CaptureOutcome::PortUnavailable:
        status = kExitPortUnavailable;
        break;
    case CaptureOutcome::WorkerFailed:
        status = kExitInternal;
        break;
    case CaptureOutcome::RunEnded:
        status = RunExitCode(o.board, session);
        break;
    }

    nlohmann::ordered_json report = session.Report();
    // Why a capture failed, in one line: for a port that did not open the
    // value as written, the device tried and the cause (never the default
    // port name when another was asked for); for a run the step and its
    // numbers.
    if (report["error"].is_string())
        std::fprintf(stderr, "%s: %s\n", kProgram, report["error"].get<std::string>().c_str());
    // A picture that came but is not what was asked for: kept, and told.
    if (status == kExitTaken && session.PictureCheckFailed()) {
        status = kExitPictureCheck;
        std::fprintf(stderr, "%s: the picture failed its check: %s (kept in %s)\n", kProgram,
                     session.PictureCheckReason().c_str(),
                     report["file"].is_string() ? report["file"].get<std::string>().c_str()
                                                : "the working directory");
    }

    std::string error;
    if (!o.log.empty()) {
        TrafficLogOptions logOptions;
        logOptions.fullData = o.logFull;
        if (!WriteTrafficLog(o.log, session.Log(logOptions), &error))
            FileFailed(error, &status);
    }
    if (!o.png.empty() && session.Taken() && !WritePicturePng(session.Request(), o.png, &error))
        FileFailed(error, &status);
    report["exit"] = status;
    // Replacement characters for bytes that are not UTF-8 (a port name from
    // the settings file can hold anything): the report must parse.
    auto dump = [&](int indent) {
        return report.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (!o.report.empty() && !WriteFileWhole(o.report, dump(2) + "\n", &error)) {
        FileFailed(error, &status);
        report["exit"] = status;
    }
    if (o.json)
        stdoutStream.Printf("%s\n", dump(-1).c_str());
    wxLog::SetActiveTarget(oldLog);

    if (!stdoutStream.Finish()) {
        stdoutStream.TellFailure();
        if (status == kExitTaken)
            status = kExitOutput;
    }
    return status;
}
