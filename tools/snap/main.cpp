// tarvik-snap: one capture from the command line, for scripts and the
// production line. It goes through the same capture session as the window
// (capture_session.h): gComm is opened the way the picture command opens
// it, one CamThread run takes the picture into the current directory, its
// progress messages are printed as they come, gComm is closed again, and
// the session's report gives the JSON summary (--json), the report file
// (--report) and the annotated traffic log (--log). --check walks the link
// instead (check.cpp) and takes no picture.
//
// Exit status: one code for each outcome, listed in kExitCodes below (and
// so in --help and the README): 0 only when the picture was taken and every
// line of output and every file asked for was written.
#include "capture_session.h"
#include "link_check.h"
#include "comm.h"
#include "progress.h"
#include "stdio_guard.h"
#include "tarvik_version.h"
#include "traffic_log.h"
#include "user_notice.h"
#include "whole_file.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kProgram[] = "tarvik-snap";

// Exit codes. The capture outcomes come first; the rest follow the usual
// sysexits values so that scripts can tell a wrong call from a busy port.
enum ExitCode : int {
    kExitTaken = 0,
    kExitNoSync = 1,           // direct run: the camera did not sync
    kExitDirectPicture = 2,    // direct run: taking or receiving the picture failed
    kExitBoardTransfer = 3,    // board run: the '<' command or the transfer failed
    kExitBoardFirstCmd = 4,    // board run: the first command was not acknowledged
    kExitOtherSpeed = 5,       // --check: the direct camera answers only at another speed
    kExitUsage = 64,           // bad options
    kExitSettings = 66,        // settings file missing, not a file or unreadable
    kExitPortUnavailable = 69, // the serial port did not open
    kExitInternal = 70,        // the worker could not be started, or no result came
    kExitStartup = 71,         // the standard descriptors or the toolkit could not be set up
    kExitOutput = 74,          // writing our own output or files failed (full disk, closed pipe)
};

struct ExitCodeText {
    int code;
    const char* meaning;
};

const ExitCodeText kExitCodes[] = {
    {kExitTaken, "picture taken (--check: the camera answered)"},
    {kExitNoSync, "direct run: the camera did not sync"},
    {kExitDirectPicture, "direct run: taking or receiving the picture failed"},
    {kExitBoardTransfer, "board run: the '<' command or the picture transfer failed"},
    {kExitBoardFirstCmd, "board run: the board did not acknowledge the first command"},
    {kExitOtherSpeed, "--check: the direct camera answers only at another speed (the line for "
                      "system.ini is printed)"},
    {kExitUsage, "bad options"},
    {kExitSettings, "settings file missing, not a regular file, or unreadable"},
    {kExitPortUnavailable, "the serial port did not open (the message says why)"},
    {kExitInternal, "the capture worker could not be started, or the run gave no result "
                    "(--check: interrupted by a signal)"},
    {kExitStartup, "the program could not set itself up"},
    {kExitOutput, "writing to standard output, the --log or the --report file failed (the "
                  "picture may have been taken)"},
};

const char kUsage[] =
    "Usage: tarvik-snap [options]\n"
    "\n"
    "Takes one picture with the camera on the serial line named in system.ini\n"
    "and writes it to picture.jpg (picture.raw for raw types in the direct run)\n"
    "in the current directory.\n"
    "\n"
    "Options:\n"
    "  --board              the board protocol, port opened at 38400 bit/s RS485\n"
    "                       (default)\n"
    "  --direct             the direct camera protocol, every line setting from\n"
    "                       the settings file\n"
    "  --resolution R       1 80x60, 3 160x120, 5 320x240 (default), 7 640x480;\n"
    "                       the code or the label\n"
    "  --type T             1 grey2, 2 grey4, 3 grey8, 5 colour12, 6 colour16,\n"
    "                       7 jpeg (default); the code or the label\n"
    "  --settings FILE      read the port settings from FILE instead of system.ini\n"
    "  --json               print the capture report (one JSON object) on stdout\n"
    "                       at the end; the progress texts then go to stderr\n"
    "  --report FILE        write the capture report to FILE\n"
    "  --log FILE           write the annotated traffic log to FILE\n"
    "  --log-full           in that log, every byte of the picture data too\n"
    "  --check              check the link instead of taking a picture: the\n"
    "                       settings file, the device, the line, the modem and the\n"
    "                       camera's first answer, one step a line (with --json one\n"
    "                       JSON object); no picture is taken. Exit 0 when the\n"
    "                       camera answered\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status:\n";

struct Options {
    bool board = true;
    int resolutionCode = 5;
    int pictureType = 7;
    std::string settings; // empty: system.ini
    bool json = false;
    std::string report; // empty: none
    std::string log;    // empty: none
    bool logFull = false;
    bool check = false;
    bool help = false;
    bool version = false;
};

struct Label {
    const char* name;
    int code;
};

const Label kResolutions[] = {{"80x60", 1}, {"160x120", 3}, {"320x240", 5}, {"640x480", 7}};
const Label kTypes[] = {{"grey2", 1},    {"gray2", 1},   {"grey4", 2},    {"gray4", 2},
                        {"grey8", 3},    {"gray8", 3},   {"colour12", 5}, {"color12", 5},
                        {"colour16", 6}, {"color16", 6}, {"jpeg", 7},     {"jpg", 7}};

// A code or a label from the table; spaces and case in labels do not
// matter ("640 x 480" as the window shows it is taken too).
template <size_t N> bool ParseChoice(const std::string& text, const Label (&table)[N], int* code) {
    std::string norm;
    for (char c : text)
        if (c != ' ')
            norm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Label& l : table) {
        if (norm == l.name || norm == std::to_string(l.code)) {
            *code = l.code;
            return true;
        }
    }
    return false;
}

// Parses argv with CLI11; on a bad option sets *error (one line) and returns
// false. The usage text is our own (kUsage), so --help is ours too.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    CLI::App app{"tarvik-snap", kProgram};
    app.set_help_flag();
    app.allow_extras(false);
    bool board = false, direct = false;
    std::string resolution, type;
    auto* boardOpt = app.add_flag("--board", board)->disable_flag_override();
    auto* directOpt = app.add_flag("--direct", direct)->disable_flag_override();
    boardOpt->excludes(directOpt);
    app.add_option("--resolution", resolution);
    app.add_option("--type", type);
    app.add_option("--settings", o->settings);
    app.add_flag("--json", o->json)->disable_flag_override();
    app.add_option("--report", o->report);
    app.add_option("--log", o->log);
    app.add_flag("--log-full", o->logFull)->disable_flag_override();
    auto* checkOpt = app.add_flag("--check", o->check)->disable_flag_override();
    app.add_flag("-h,--help", o->help)->disable_flag_override();
    app.add_flag("--version", o->version)->disable_flag_override();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n')
                c = ' ';
        *error = what + " (see --help)";
        return false;
    }
    o->board = !direct;
    for (const char* name : {"--report", "--log", "--resolution", "--type"})
        if (checkOpt->count() && app.count(name)) {
            *error = std::string("option --check takes no picture: ") + name + " does not apply";
            return false;
        }
    if (!resolution.empty() || app.count("--resolution")) {
        if (!ParseChoice(resolution, kResolutions, &o->resolutionCode)) {
            *error = "unknown resolution '" + resolution +
                     "' (1, 3, 5, 7 or 80x60, 160x120, 320x240, 640x480)";
            return false;
        }
    }
    if (!type.empty() || app.count("--type")) {
        if (!ParseChoice(type, kTypes, &o->pictureType)) {
            *error = "unknown picture type '" + type +
                     "' (1, 2, 3, 5, 6, 7 or grey2, grey4, grey8, colour12, colour16, jpeg)";
            return false;
        }
    }
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string*>{"--settings", &o->settings},
          {"--report", &o->report},
          {"--log", &o->log}}) {
        if (app.count(name) && value->empty()) {
            *error = std::string("option ") + name + " needs a file name";
            return false;
        }
    }
    if (o->logFull && o->log.empty()) {
        *error = "option --log-full needs --log FILE";
        return false;
    }
    return true;
}

// The settings file must be a regular file we can read. The port would
// quietly fall back to its defaults otherwise, which on a production line
// means the wrong port rather than a clear error.
bool CheckSettings(const std::string& path, bool mustExist, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && !mustExist)
            return true; // no system.ini: built-in defaults, as in the window
        *error = "cannot read settings file '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "settings file '" + path + "' is not a regular file";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read settings file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

// One of our output streams. Every write is flushed at once (progress must
// show while the run goes on) and the first failure is remembered with its
// cause: a full disk or a closed pipe must not pass as a run that reported
// everything. SIGPIPE is ignored, so a closed pipe shows here as EPIPE.
class Output {
public:
    explicit Output(FILE* file) : file_(file) {}

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int n = std::vfprintf(file_, format, args);
        va_end(args);
        Check(n >= 0 && std::fflush(file_) == 0);
    }

    // Flushes what is left; true when every write so far went through.
    bool Finish() {
        Check(std::fflush(file_) == 0 && !std::ferror(file_));
        return error_ == 0;
    }

    int Error() const { return error_; }
    FILE* File() const { return file_; }

private:
    void Check(bool ok) {
        if (!ok && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    }

    FILE* file_;
    int error_ = 0;
};

// Notices of the run (the board run's "Error creating JPEG file") go to
// stderr at once; nobody is there to dismiss a message box.
class StderrNotice : public UserNotice {
public:
    void Show(const wxString& text, const wxString& caption) override {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, caption.utf8_str().data(),
                     text.utf8_str().data());
        std::fflush(stderr);
    }
};

// Prints the worker's progress messages in the main thread, in the order
// they were posted: each text on a line of its own, or, on a terminal, the
// packet steps as one line redrawn in place.
class ProgressPrinter {
public:
    explicit ProgressPrinter(Output* out) : out(out), bar(isatty(fileno(out->File())) == 1) {}

    void operator()(int code, const wxString& message) {
        const int param = code & PROGRESS_PARAM_MASK;
        const std::string text(message.utf8_str().data());
        switch (code & PROGRESS_KIND_MASK) {
        case PROGRESS_DONE:
            EndBar();
            break;
        case PROGRESS_RANGE:
            range = param;
            break;
        case PROGRESS_STEP:
            if (bar)
                Bar(param, text);
            else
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

    // One terminal line redrawn in place: the gauge and the latest text.
    void Bar(int position, const std::string& text) {
        constexpr int kWidth = 30;
        if (range > 0) {
            int pos = position > range ? range : position;
            int fill = pos * kWidth / range;
            out->Printf("\r[%.*s%*s] %3d%% %s\x1b[K", fill, "##############################",
                        kWidth - fill, "", pos * 100 / range, text.c_str());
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
    bool barShown = false;
    int range = 0;
};

// The exit code of a run that ended, from what it reported.
int RunExitCode(bool board, const CaptureSession& session) {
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

int Snap(const Options& o) {
    // Worker threads' log messages are kept for the main thread; plain lines
    // on stderr, no time stamps.
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();

    if (!o.settings.empty())
        gComm.settingsFile = wxString::FromUTF8(o.settings.c_str());

    Output stdoutStream(stdout);
    Output stderrStream(stderr);
    Output& progress = o.json ? stderrStream : stdoutStream;

    CaptureRequest request;
    request.board = o.board;
    request.resolutionCode = o.resolutionCode;
    request.pictureType = o.pictureType;
    CaptureSession session(request);

    // Exactly as the picture command opens the port. Without an open port
    // the run could only fail, and more slowly: say why and stop.
    int status = kExitTaken;
    if (session.Open() != 0) {
        status = kExitPortUnavailable;
    } else {
        StderrNotice notice;
        ProgressPrinter printer(&progress);
        if (session.RunInConsole(std::ref(printer), &notice))
            status = RunExitCode(o.board, session);
        else
            status = kExitInternal;
    }
    session.Close();
    wxLog::FlushActive();

    nlohmann::ordered_json report = session.Report();
    // Why a capture failed, in one line: for a port that did not open the
    // value as written, the device tried and the cause (never the default
    // port name when another was asked for); for a run the step and its
    // numbers.
    if (report["error"].is_string())
        std::fprintf(stderr, "%s: %s\n", kProgram, report["error"].get<std::string>().c_str());

    std::string error;
    if (!o.log.empty()) {
        TrafficLogOptions logOptions;
        logOptions.fullData = o.logFull;
        if (!WriteTrafficLog(o.log, session.Log(logOptions), &error))
            FileFailed(error, &status);
    }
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
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                     std::strerror(stdoutStream.Error()));
        if (status == kExitTaken)
            status = kExitOutput;
    }
    return status;
}

} // namespace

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
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    Options o;
    std::string error;
    if (!ParseOptions(argc, argv, &o, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitUsage;
    }
    if (o.help) {
        Output help(stdout);
        help.Printf("%s", kUsage);
        for (const ExitCodeText& e : kExitCodes)
            help.Printf("  %3d  %s\n", e.code, e.meaning);
        if (!help.Finish()) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                         std::strerror(help.Error()));
            return kExitOutput;
        }
        return kExitTaken;
    }
    if (o.version) {
        Output version(stdout);
        version.Printf("%s %s\n", kProgram, TARVIK_VERSION);
        if (!version.Finish()) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                         std::strerror(version.Error()));
            return kExitOutput;
        }
        return kExitTaken;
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
    if (o.check)
        return RunLinkCheck(o.board, o.settings, o.json,
                            [&o](LinkOutcome outcome, bool outputFailed) {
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
                                case LinkOutcome::Cancelled:
                                    break;
                                }
                                return int{kExitInternal};
                            });
    return Snap(o);
}
