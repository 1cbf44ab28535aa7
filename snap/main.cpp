// tarvik-snap: one capture from the command line, for scripts and the
// production line. It goes through the same capture session as the window
// (capture_session.h): gComm is opened the way the picture command opens
// it, one CamThread run takes the picture into the current directory, its
// progress messages are printed as they come, gComm is closed again, and
// the session's report gives the JSON summary (--json), the report file
// (--report) and the annotated traffic log (--log). --check walks the link
// instead (check.cpp) and takes no picture.
//
// This file is the front-end's dispatch: the options (options.cpp), then
// --help, --version, --list-ports, the settings file's check, and one of the
// commands, each in a file of its own: a single capture (single_capture.cpp,
// with --find-fastest and --live), a production run (run_command.cpp, the
// engine in runs/), the link check (check.cpp) or a picture file measured
// without a camera (measure.cpp).
//
// Exit status: one code for each outcome, listed in exit_codes.h (and so in
// --help and the README): 0 only when the picture was taken and every line
// of output and every file asked for was written.
#include "exit_codes.h"
#include "forward_command.h"
#include "link_check.h"
#include "list_ports.h"
#include "measure.h"
#include "options.h"
#include "output.h"
#include "run_command.h"
#include "single_capture.h"
#include "trace_command.h"
#include "unit_command.h"
#include "yield_command.h"
#include "capture_open.h"
#include "comm.h"
#include "stdio_guard.h"
#include "tarvik_version.h"

#include <wx/init.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// The link check (check.cpp): prints its steps and returns exitFor(outcome).
int RunLinkCheck(bool board, const std::string& settings, bool json,
                 const std::function<int(LinkOutcome, bool outputFailed)>& exitFor);

int main(int argc, char** argv) {
    // Before anything is opened: the serial port must never become our
    // standard output (our texts would go to the camera).
    if (!EnsureStandardDescriptors())
        return kExitStartup;
    // A file size limit (ulimit -f) must make the picture file's write fail,
    // so that the run reports it, instead of killing the program; a reader
    // that goes away (| head -1) must make our write fail, not kill us
    // mid-capture.
#ifdef SIGXFSZ // not on Windows
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Options o;
    std::string error;
    if (!ParseOptions(argc, argv, &o, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return AsksForRun(argc, argv) ? static_cast<int>(kRunUsage) : static_cast<int>(kExitUsage);
    }
    if (o.help) {
        Output help(stdout);
        PrintHelp(help);
        if (!help.Finish()) {
            help.TellFailure();
            return kExitOutput;
        }
        return kExitTaken;
    }
    if (o.version) {
        Output version(stdout);
        version.Printf("%s %s\n", kProgram, TARVIK_VERSION);
        if (!version.Finish()) {
            version.TellFailure();
            return kExitOutput;
        }
        return kExitTaken;
    }
    if (o.listPorts) {
        const ListPortsResult r = ListPortsCommand(o.json, stdout, &error);
        if (r != ListPortsResult::Listed)
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return r == ListPortsResult::Listed         ? kExitTaken
               : r == ListPortsResult::OutputFailed ? kExitOutput
                                                    : kExitInternal;
    }
    const bool named = !o.settings.empty();
    // The check tells about an unusable system.ini itself; a file named on
    // the command line must still be there.
    if ((named || !o.check) &&
        !CheckSettings(named ? o.settings : std::string("system.ini"), named, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "%s: the toolkit failed to initialise\n", kProgram);
        return kExitStartup;
    }
    if (!o.settings.empty())
        gSettingsFile = wxString::FromUTF8(o.settings.c_str());
    if (!o.measure.empty())
        return MeasureCommand(o);
    if (!o.unit.empty())
        return UnitCommand(o);
    if (o.yield)
        return YieldCommand(o);
    if (!o.trace.empty())
        return TraceCommand(o);
    if (o.forward)
        return ForwardCommand(o);
    if (o.run) {
        TransferSettings transfer;
        std::shared_ptr<const picture::QualityLimits> limits;
        if (!TransferFor(o, &transfer) || !LimitsFor(o, &limits))
            return kExitSettings;
        return RunProduction(MakeRequest(o, transfer, limits), o.plan);
    }
    if (o.check) {
        // With --find-fastest the search follows a check that found the
        // camera.
        const int checked =
            RunLinkCheck(o.board, o.settings, o.json, [&o](LinkOutcome outcome, bool outputFailed) {
                if (outputFailed)
                    return int{kExitOutput};
                switch (outcome) {
                case LinkOutcome::CameraAnswered:
                    return int{kExitTaken};
                case LinkOutcome::SettingsUnreadable:
                    return int{kExitSettings};
                case LinkOutcome::PortNotOpened:
                case LinkOutcome::ModemFailed:
                    return int{kExitPortUnavailable};
                case LinkOutcome::CameraSilent:
                    return int{o.board ? kExitBoardFirstCmd : kExitNoSync};
                case LinkOutcome::OtherSpeed:
                    return int{kExitOtherSpeed};
                case LinkOutcome::LineBusy:
                    return int{kExitLineBusy};
                case LinkOutcome::Cancelled:
                    break;
                }
                return int{kExitInternal};
            });
        if (checked != kExitTaken || !o.findFastest)
            return checked;
    }
    return TakeSingleCapture(o);
}
