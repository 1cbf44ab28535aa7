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
#include "capture_once.h"
#include "capture_session.h"
#include "capture_settings.h"
#include "link_check.h"
#include "live.h"
#include "quality_report.h"
#include "comm.h"
#include "fastest.h"
#include "list_ports.h"
#include "production.h"
#include "png_export.h"
#include "progress.h"
#include "stdio_guard.h"
#include "tarvik_version.h"
#include "traffic_log.h"
#include "whole_file.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstdarg>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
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
    kExitPictureCheck = 6,     // picture taken, but it failed its check (it is kept)
    kExitUsage = 64,           // bad options
    kExitSettings = 66,        // --settings file missing, settings not a file or unreadable
    kExitPortUnavailable = 69, // the serial port did not open
    kExitInternal = 70,        // the worker could not be started, or no result came
    kExitStartup = 71,         // the standard descriptors or the toolkit could not be set up
    kExitPictureFile = 73,     // the picture file could not be created or written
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
    {kExitPictureCheck, "picture taken, but it failed its check (a JPEG of another size, "
                        "damaged data, a raw picture of the wrong length); the picture is "
                        "kept and stderr says why"},
    {kExitUsage, "bad options"},
    {kExitSettings, "the file named by --settings missing, the settings file not a regular "
                    "file or unreadable, a [capture] value in it out of range, or a [quality] "
                    "limit (or the --limits file) refused (no system.ini is no error: the "
                    "built-in settings are used)"},
    {kExitPortUnavailable, "the serial port did not open (the message says why; the system "
                           "console is never opened)"},
    {kExitInternal, "the capture worker could not be started, or the run gave no result "
                    "(--check: interrupted by a signal)"},
    {kExitStartup, "the program could not set itself up"},
    {kExitPictureFile, "the picture file could not be created or written (stderr names the "
                       "file and the cause)"},
    {kExitOutput, "writing to standard output, the --log, --report or --png file failed (the "
                  "picture may have been taken)"},
};

const char kUsage[] =
    "Usage: tarvik-snap [options]\n"
    "\n"
    "Takes one picture with the camera on the serial line named in system.ini\n"
    "and writes it to picture.jpg (picture.raw for raw types in the direct run)\n"
    "in the current directory.\n"
    "\n"
    "Without a system.ini in the current directory the built-in settings are\n"
    "used, which is no error: Port COM1 (/dev/ttyS0), 9600 bit/s, 8 data bits,\n"
    "no parity, 1 stop bit, RS232_NONE. A port that is the machine's system\n"
    "console (on many machines COM1) is never opened: name the camera's port\n"
    "with Port= in the [comms] section of system.ini (--list-ports lists the\n"
    "ports).\n"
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
    "  --packet-size N      direct run: ask for packets of N bytes, 64 to 512 (a\n"
    "                       packet carries at most 510); default PacketSize in\n"
    "                       [capture] of the settings file, else 200\n"
    "  --ack-pause MS       direct run: pause before each acknowledgement, 0 to\n"
    "                       1000 ms (twice that before the first); default\n"
    "                       AckPause in [capture], else 50\n"
    "  --find-fastest       find the largest packet size and the shortest pause at\n"
    "                       which the camera delivers 3 pictures in a row (direct\n"
    "                       run, 160x120 JPEG, 6 to 27 captures into the current\n"
    "                       directory) and print them as [capture] lines; the\n"
    "                       settings file is never written; after --check, only\n"
    "                       when the check found the camera\n"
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
    "  --png FILE           write the picture taken to FILE as a PNG (a JPEG\n"
    "                       decoded, a raw picture in its type's usual layout)\n"
    "  --limits FILE        hold the picture to the quality limits of [quality] in\n"
    "                       FILE instead of those in the settings file; a missed\n"
    "                       limit fails the picture check (see the README)\n"
    "  --live               capture one picture after another for focusing and\n"
    "                       print the sharpness, the best so far, a trend and the\n"
    "                       frame rate on one line; Ctrl+C stops (exit 0)\n"
    "  --verbose, -v        on a pipe or a file, print every packet's progress\n"
    "                       line too (a terminal shows one line updated in place)\n"
    "  --list-ports         list the machine's serial ports and what is known of\n"
    "                       each, then exit (with --json: a JSON list); no port\n"
    "                       is opened\n"
    "\n"
    "Production run (many captures; each picture, its record and the summary\n"
    "kept in the --out folder; see the README):\n"
    "  --out DIR            the run's folder: one picture per capture, named by its\n"
    "                       number, resolution and type, captures.jsonl,\n"
    "                       captures.csv, summary.json, report.html, and the\n"
    "                       traffic log of each failed capture; must not hold a\n"
    "                       run already. Needed by the options below\n"
    "  --repeat N           N rounds (a round: one capture, or one of each\n"
    "                       --matrix pair)\n"
    "  --duration TIME      start captures until TIME has passed: 90, 30s, 30m,\n"
    "                       8h, 1h30m\n"
    "  --matrix[=PAIRS]     direct run: every resolution with every type, or the\n"
    "                       pairs given, e.g. --matrix=80x60:jpeg,640x480:grey8\n"
    "                       (an empty list, --matrix=, is refused)\n"
    "  --until-fail         stop after the first failed capture\n"
    "  --pause TIME         wait TIME between captures (default 0)\n"
    "  --station NAME       the station's label, written into every record (no\n"
    "                       control characters)\n"
    "  --raw-png            a PNG beside every raw picture (its type's usual layout)\n"
    "  With --out alone one capture is taken; with --until-fail alone, captures\n"
    "  go on until one fails. Ctrl+C (SIGINT) or SIGTERM stops after the\n"
    "  capture under way, a second one at once; the summary is written either\n"
    "  way. --log-full applies to the traffic logs of failed captures; --json,\n"
    "  --report and --log are for a single capture.\n"
    "\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status of a single capture:\n";

// A production run reports its captures as a whole (the single capture's
// codes would not say how many failed). Codes kept from the table above
// where they mean the same: 64, 66, 71; 74 for the run's folder and records.
const char kRunExitText[] =
    "\n"
    "Exit status of a production run (any of the production options given):\n"
    "    0  every capture passed\n"
    "    1  at least one capture failed (or none was taken)\n"
    "   64  bad options, or an --out folder that holds a run already\n"
    "   66  the file named by --settings missing, the settings file not a regular\n"
    "       file or unreadable (no system.ini is no error)\n"
    "   71  the program could not set itself up\n"
    "   74  the --out folder or its records, summary or report could not be written,\n"
    "       or standard output failed (the run goes on without progress lines)\n"
    "  130  stopped by SIGINT (Ctrl+C), 143 by SIGTERM; the records and summary are\n"
    "       complete up to the last capture\n";

// The options that make a production run.
const char* const kRunOptions[] = {"--out",        "--repeat", "--duration", "--matrix",
                                   "--until-fail", "--pause",  "--station",  "--raw-png"};

// Whether argv asks for a production run (before parsing: a bad option
// must get the right exit status too).
bool AsksForRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        for (const char* name : kRunOptions)
            if (a == name || a.rfind(std::string(name) + "=", 0) == 0)
                return true;
    }
    return false;
}

struct Options {
    bool board = true;
    int resolutionCode = 5;
    int pictureType = 7;
    std::string settings;                      // empty: system.ini
    std::optional<int> packetSize, ackPauseMs; // the options; unset: the file's
    bool findFastest = false;
    bool json = false;
    std::string report; // empty: none
    std::string log;    // empty: none
    bool logFull = false;
    std::string png; // empty: none
    std::string limits; // --limits FILE; empty: [quality] of the settings file
    bool live = false;
    bool check = false;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    bool verbose = false; // every packet's progress line on a pipe too
    bool run = false; // a production run
    ProductionPlan plan;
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

// The production options, once parsed: the plan of the run, or *error.
struct RunTexts {
    std::string repeat, duration, matrix, pause;
    bool matrixEmpty = false; // "--matrix=" or "--matrix ''": a value, but an empty one
};

// Whether --matrix was given an empty value: an empty variable in a script
// must not turn into "every pair".
bool MatrixGivenEmpty(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--matrix=" || (a == "--matrix" && i + 1 < argc && argv[i + 1][0] == '\0'))
            return true;
    }
    return false;
}

bool CheckRunOptions(const CLI::App& app, const RunTexts& texts, Options* o, std::string* error) {
    const std::string &repeat = texts.repeat, &duration = texts.duration, &matrix = texts.matrix,
                      &pause = texts.pause;
    ProductionPlan& plan = o->plan;
    if (o->json || !o->report.empty() || !o->log.empty() || !o->png.empty()) {
        *error = "--json, --report, --log and --png are for a single capture; a production run "
                 "keeps every record in its --out folder (--raw-png: a PNG beside each raw "
                 "picture)";
        return false;
    }
    if (plan.outDir.empty()) {
        *error = "a production run needs --out DIR";
        return false;
    }
    if (app.count("--repeat")) {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(repeat.c_str(), &end, 10);
        if (repeat.empty() || *end != '\0' || errno != 0 || n < 1) {
            *error = "--repeat needs a whole number of 1 or more, not '" + repeat + "'";
            return false;
        }
        plan.repeat = n;
    }
    if (!plan.station.empty()) {
        // The name goes into the "Run:" line, the records and the report:
        // a newline or an escape in it would break them.
        for (unsigned char c : plan.station)
            if (c < 0x20 || c == 0x7f) {
                *error = "--station takes no control characters (a newline, a tab, an escape)";
                return false;
            }
    }
    if (app.count("--duration") && !ParseDuration(duration, &plan.durationSeconds)) {
        *error =
            "--duration needs a time such as 90, 30s, 30m, 8h or 1h30m, not '" + duration + "'";
        return false;
    }
    if (app.count("--pause") && !ParseDuration(pause, &plan.pauseSeconds, true)) {
        *error = "--pause needs a time such as 0, 0.5s, 30s or 5m, not '" + pause + "'";
        return false;
    }
    plan.settings = o->settings;
    plan.logFull = o->logFull;
    if (app.count("--matrix")) {
        if (o->board) {
            *error = "--matrix is for the direct run (--direct): the board serves one kind of "
                     "picture";
            return false;
        }
        if (app.count("--resolution") || app.count("--type")) {
            *error = "--matrix gives the resolutions and types; leave out --resolution and --type";
            return false;
        }
        if (texts.matrixEmpty) {
            *error = "--matrix= is empty: give the pairs (--matrix=80x60:jpeg,640x480:grey8), or "
                     "--matrix alone for every pair";
            return false;
        }
        if (matrix.empty()) {
            for (const Label& r : kResolutions)
                for (const Label& t : kTypes) {
                    std::pair<int, int> kind{r.code, t.code};
                    if (std::find(plan.kinds.begin(), plan.kinds.end(), kind) == plan.kinds.end())
                        plan.kinds.push_back(kind);
                }
        } else {
            size_t start = 0;
            while (start <= matrix.size()) {
                size_t comma = matrix.find(',', start);
                const std::string pair = matrix.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                const size_t colon = pair.find(':');
                std::pair<int, int> kind;
                if (colon == std::string::npos ||
                    !ParseChoice(pair.substr(0, colon), kResolutions, &kind.first) ||
                    !ParseChoice(pair.substr(colon + 1), kTypes, &kind.second)) {
                    *error = "--matrix pairs are RESOLUTION:TYPE separated by commas, e.g. "
                             "80x60:jpeg,640x480:grey8; not '" +
                             pair + "'";
                    return false;
                }
                plan.kinds.push_back(kind);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
    } else {
        plan.kinds.push_back({o->resolutionCode, o->pictureType});
    }
    if (plan.repeat == 0 && plan.durationSeconds == 0 && !plan.untilFail)
        plan.repeat = 1;
    // The number of captures planned must be countable: a --repeat so large
    // that it overflows would lose the limit (and the run would not end).
    const long perRound = o->board ? 1 : static_cast<long>(plan.kinds.size());
    long total = 0;
    if (__builtin_mul_overflow(plan.repeat, perRound, &total)) {
        *error = "--repeat " + repeat + " times " + std::to_string(perRound) +
                 " pairs is more captures than can be counted (at most " +
                 std::to_string(std::numeric_limits<long>::max() / perRound) + " rounds)";
        return false;
    }
    return true;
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
    std::string packetSize, ackPause;
    auto* packetOpt = app.add_option("--packet-size", packetSize);
    auto* pauseOpt = app.add_option("--ack-pause", ackPause);
    auto* fastestOpt = app.add_flag("--find-fastest", o->findFastest)->disable_flag_override();
    app.add_flag("--json", o->json)->disable_flag_override();
    app.add_option("--report", o->report);
    app.add_option("--log", o->log);
    app.add_flag("--log-full", o->logFull)->disable_flag_override();
    std::string repeat, duration, matrix, pause;
    app.add_option("--out", o->plan.outDir);
    app.add_option("--repeat", repeat);
    app.add_option("--duration", duration);
    app.add_option("--matrix", matrix)->expected(0, 1);
    app.add_flag("--until-fail", o->plan.untilFail)->disable_flag_override();
    app.add_option("--pause", pause);
    app.add_option("--station", o->plan.station);
    app.add_flag("--raw-png", o->plan.rawPng)->disable_flag_override();
    app.add_option("--png", o->png);
    app.add_option("--limits", o->limits);
    app.add_flag("--live", o->live)->disable_flag_override();
    auto* checkOpt = app.add_flag("--check", o->check)->disable_flag_override();
    app.add_flag("-h,--help", o->help)->disable_flag_override();
    // The search picks its own settings, picture and output.
    for (const char* other : {"--board", "--packet-size", "--ack-pause", "--resolution", "--type",
                              "--json", "--report", "--log", "--out", "--png"})
        fastestOpt->excludes(other);
    app.add_flag("--version", o->version)->disable_flag_override();
    app.add_flag("--list-ports", o->listPorts)->disable_flag_override();
    app.add_flag("-v,--verbose", o->verbose)->disable_flag_override();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n')
                c = ' ';
        *error = what + " (see --help)";
        // The port has one home, the settings file, shared with the window
        // and every other run: no option names it.
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--port") == 0 || std::strncmp(argv[i], "--port=", 7) == 0) {
                *error += "; the port is named by Port= in [comms] of system.ini (or of the "
                          "file given with --settings), --list-ports lists the ports";
                break;
            }
        return false;
    }
    o->board = !direct && !o->findFastest;
    if (o->listPorts) {
        for (const char* name :
             {"--board", "--direct", "--resolution", "--type", "--settings", "--report", "--log",
              "--log-full", "--packet-size", "--ack-pause", "--find-fastest", "--out", "--png"})
            if (app.count(name)) {
                *error = std::string("option --list-ports goes with --json only, not ") + name;
                return false;
            }
    }
    for (const auto& [opt, setting, text, value] :
         {std::tuple{packetOpt, &kPacketSizeSetting, &packetSize, &o->packetSize},
          std::tuple{pauseOpt, &kAckPauseSetting, &ackPause, &o->ackPauseMs}}) {
        if (opt->count() == 0)
            continue;
        if (!direct) {
            *error = std::string("option ") + setting->option + " is for the direct run (--direct)";
            return false;
        }
        int v = 0;
        if (!ParseTransferSetting(*setting, *text, std::string(setting->option) + " " + *text, &v,
                                  error))
            return false;
        *value = v;
    }
    if (o->live)
        for (const char* name : {"--json", "--report", "--log", "--png", "--find-fastest", "--out",
                                 "--repeat", "--duration", "--matrix", "--check"})
            if (app.count(name)) {
                *error = std::string("option --live shows figures, one line; ") + name +
                         " does not apply";
                return false;
            }
    for (const char* name :
         {"--report", "--log", "--resolution", "--type", "--out", "--png", "--list-ports"})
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
          {"--log", &o->log},
          {"--png", &o->png}}) {
        if (app.count(name) && value->empty()) {
            *error = std::string("option ") + name + " needs a file name";
            return false;
        }
    }
    for (const char* name : kRunOptions)
        o->run = o->run || app.count(name) > 0;
    if (o->logFull && o->log.empty() && !o->run) {
        *error = "option --log-full needs --log FILE";
        return false;
    }
    return !o->run ||
           CheckRunOptions(app, {repeat, duration, matrix, pause, MatrixGivenEmpty(argc, argv)}, o,
                           error);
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

// Prints the worker's progress messages in the main thread, in the order
// they were posted. On a terminal the packet steps are one line redrawn in
// place (the gauge, packet N of M, the bytes so far and the rate); on a
// pipe or a file only the lines that matter (what the run is doing, its
// result), and every step's own line as well with --verbose.
class ProgressPrinter {
public:
    ProgressPrinter(Output* out, bool verbose, const CaptureSession* session)
        : out(out), bar(isatty(fileno(out->File())) == 1), verbose(verbose), session(session) {}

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
                Bar(param, StepText(text));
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

    // "packet 12 of 57 · 2,400 bytes · 10,512 bytes/s" once the run knows
    // how many packets come, else the worker's own text.
    std::string StepText(const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        if (steps++ == 0)
            firstStep = now;
        std::shared_ptr<const LiveCounts> live = session ? session->Live() : nullptr;
        if (!live || live->ExpectedUnits() == 0)
            return text;
        const uint64_t bytes = live->ReceivedBytes();
        std::string line = "packet " + std::to_string(steps) + " of " +
                           std::to_string(live->ExpectedUnits()) + " \u00b7 " +
                           GroupedNumber(bytes) + " bytes";
        const double seconds = std::chrono::duration<double>(now - firstStep).count();
        if (steps > 1 && seconds > 0)
            line += " \u00b7 " + GroupedNumber(static_cast<uint64_t>(bytes / seconds)) + " bytes/s";
        return line;
    }

    static std::string GroupedNumber(uint64_t n) {
        const std::string digits = std::to_string(n);
        std::string grouped;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0)
                grouped += ',';
            grouped += digits[i];
        }
        return grouped;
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
    bool verbose;
    const CaptureSession* session;
    bool barShown = false;
    int range = 0;
    unsigned steps = 0;
    std::chrono::steady_clock::time_point firstStep;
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

// What one capture asks for, from the options: the same for a single
// capture and for each capture of a production run (which varies only the
// resolution and type of a matrix).
CaptureRequest MakeRequest(const Options& o, const TransferSettings& transfer,
                           std::shared_ptr<const picture::QualityLimits> limits) {
    CaptureRequest request;
    request.limits = std::move(limits);
    request.board = o.board;
    request.resolutionCode = o.resolutionCode;
    request.pictureType = o.pictureType;
    request.packetSize = transfer.packetSize;
    request.ackPauseMs = transfer.ackPauseMs;
    return request;
}

// The direct run's packet size and pause: [capture] of the settings file,
// then the options. A value out of range in the file is refused even when an
// option replaces it, as the window refuses it. False (the reason printed)
// when the file holds a value out of range.
bool TransferFor(const Options& o, TransferSettings* transfer) {
    if (o.board)
        return true;
    std::string error;
    if (!LoadTransferSettings(gComm.settingsFile,
                              o.settings.empty() ? std::string("system.ini") : o.settings, transfer,
                              &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return false;
    }
    if (o.packetSize)
        transfer->packetSize = *o.packetSize;
    if (o.ackPauseMs)
        transfer->ackPauseMs = *o.ackPauseMs;
    return true;
}

// The quality limits: --limits FILE, else [quality] of the settings file.
// False (the reason printed) when a value is refused.
bool LimitsFor(const Options& o, std::shared_ptr<const picture::QualityLimits>* limits) {
    std::string error;
    if (!LoadCaptureLimits(o.limits, gComm.settingsFile.utf8_string(),
                           o.settings.empty() ? std::string("system.ini") : o.settings, limits,
                           &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return false;
    }
    return true;
}

int Snap(const Options& o) {
    if (o.findFastest) {
        switch (FindFastestMode()) {
        case FastestOutcome::Found:
            return kExitTaken;
        case FastestOutcome::PortUnavailable:
            return kExitPortUnavailable;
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
        return RunLive(MakeRequest(o, transfer, limits), kExitPortUnavailable,
                       o.board ? kExitBoardTransfer : kExitDirectPicture);

    // Worker threads' log messages are kept for the main thread; plain lines
    // on stderr, no time stamps.
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();

    Output stdoutStream(stdout);
    Output stderrStream(stderr);
    Output& progress = o.json ? stderrStream : stdoutStream;

    SnapSession session(MakeRequest(o, transfer, limits));
    ProgressPrinter printer(&progress, o.verbose, &session);
    int status = kExitInternal;
    switch (TakeCapture(session, std::ref(printer))) {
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
        help.Printf("%s", kUsage);
        for (const ExitCodeText& e : kExitCodes)
            help.Printf("  %3d  %s\n", e.code, e.meaning);
        help.Printf("%s", kRunExitText);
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
        gComm.settingsFile = wxString::FromUTF8(o.settings.c_str());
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
                case LinkOutcome::Cancelled:
                    break;
                }
                return int{kExitInternal};
            });
        if (checked != kExitTaken || !o.findFastest)
            return checked;
    }
    return Snap(o);
}
