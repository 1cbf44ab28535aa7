#include "options.h"

#include "exit_codes.h"
#include "kinds.h"
#include "output.h"
#include "capture_open.h"
#include "comm.h"
#include "read_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

namespace {

// The options that make a production run.
const char* const kRunOptions[] = {"--out",        "--repeat", "--duration", "--matrix",
                                   "--until-fail", "--pause",  "--station",  "--raw-png"};

// A resolution or a picture type as the command line names it: the code,
// the word, the label or an older spelling (picture/kinds.h).
bool ParseResolutionWord(const std::string& text, int* code) {
    const picture::ResolutionKind* r = picture::ParseResolution(text);
    if (r)
        *code = r->code;
    return r != nullptr;
}

bool ParseTypeWord(const std::string& text, int* code) {
    const picture::PictureTypeKind* t = picture::ParsePictureType(text);
    if (t)
        *code = t->code;
    return t != nullptr;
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
            for (const picture::ResolutionKind& r : picture::kResolutionKinds)
                for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds)
                    plan.kinds.push_back({r.code, t.code});
        } else {
            size_t start = 0;
            while (start <= matrix.size()) {
                size_t comma = matrix.find(',', start);
                const std::string pair = matrix.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                const size_t colon = pair.find(':');
                std::pair<int, int> kind;
                if (colon == std::string::npos ||
                    !ParseResolutionWord(pair.substr(0, colon), &kind.first) ||
                    !ParseTypeWord(pair.substr(colon + 1), &kind.second)) {
                    *error = "--matrix pairs are RESOLUTION:TYPE separated by commas, e.g. "
                             "80x60:jpeg,640x480:grey8; not '" +
                             pair + "' (resolutions: " + picture::ResolutionWords() +
                             "; types: " + picture::PictureTypeWords() + ")";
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

} // namespace

bool AsksForRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        for (const char* name : kRunOptions)
            if (a == name || a.rfind(std::string(name) + "=", 0) == 0)
                return true;
    }
    return false;
}

bool ParseDuration(const std::string& text, double* seconds, bool allowZero) {
    if (text.empty())
        return false;
    double total = 0;
    size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
            ++j;
        if (j == i)
            return false;
        char* end = nullptr;
        const std::string number = text.substr(i, j - i);
        double value = std::strtod(number.c_str(), &end);
        if (*end != '\0' || !std::isfinite(value))
            return false;
        double unit = 1;
        if (j < text.size()) {
            switch (text[j]) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            default:
                return false;
            }
            ++j;
        } else if (any) {
            return false; // "1h30" is ambiguous
        }
        total += value * unit;
        any = true;
        i = j;
    }
    if ((total <= 0 && !(allowZero && total == 0)) || total > 366.0 * 86400)
        return false;
    *seconds = total;
    return true;
}

// Parses argv with CLI11; on a bad option sets *error (one line) and returns
// false. The usage text is our own (kUsage), so --help is ours too.
// CLI11's refusal on one line, and a pointer to where the port is named
// when the user tried to name it here.
static std::string ParseErrorText(const CLI::ParseError& e, const CLI::App& app, int argc,
                                  char** argv) {
    std::string what = e.what();
    // CLI11 lists the arguments it did not expect last one first ("pts/3
    // --port"): they are named here in the order they were typed.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const std::vector<std::string> extras = app.remaining();
        std::string typed;
        for (int i = 1; i < argc; ++i)
            if (std::find(extras.begin(), extras.end(), argv[i]) != extras.end())
                typed += std::string(typed.empty() ? "" : " ") + argv[i];
        if (!typed.empty())
            what = std::string(extras.size() > 1 ? "unexpected arguments: "
                                                 : "unexpected argument: ") +
                   typed;
    }
    for (char& c : what)
        if (c == '\n')
            c = ' ';
    std::string text = what + " (see --help)";
    // The port has one home, the settings file, shared with the window
    // and every other run: no option names it.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--port") == 0 || std::strncmp(argv[i], "--port=", 7) == 0) {
            text += "; there is no --port: the port is named by Port= in [comms] of "
                    "system.ini (or of the file given with --settings), --list-ports lists "
                    "the ports";
            break;
        }
    return text;
}

// The picture's words, and the options that name a file and must not be
// given empty.
static bool CheckPictureAndFileOptions(const CLI::App& app, const std::string& resolution,
                                       const std::string& type, Options* o, std::string* error) {
    o->resolutionGiven = app.count("--resolution") > 0;
    o->typeGiven = app.count("--type") > 0;
    if (!resolution.empty() || app.count("--resolution")) {
        if (!ParseResolutionWord(resolution, &o->resolutionCode)) {
            *error = "unknown resolution '" + resolution + "' (" + picture::ResolutionWords() +
                     "; the code, the word or the label)";
            return false;
        }
    }
    if (!type.empty() || app.count("--type")) {
        if (!ParseTypeWord(type, &o->pictureType)) {
            *error = "unknown picture type '" + type + "' (" + picture::PictureTypeWords() +
                     "; the code, the word or the label)";
            return false;
        }
    }
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string*>{"--settings", &o->settings},
          {"--report", &o->report},
          {"--log", &o->log},
          {"--png", &o->png},
          {"--measure", &o->measure},
          {"--reference", &o->reference},
          // An empty variable in a script must not switch the limits off.
          {"--limits", &o->limits}}) {
        if (app.count(name) && value->empty()) {
            *error = std::string("option ") + name + " needs a file name";
            return false;
        }
    }
    return true;
}

// --measure reads a picture file and takes none: the options of a capture
// do not go with it; --reference goes with it alone.
static bool CheckMeasureOptions(const CLI::App& app, std::string* error) {
    if (app.count("--reference") && !app.count("--measure")) {
        *error = "option --reference goes with --measure FILE (a capture compares with "
                 "Reference= in [quality])";
        return false;
    }
    if (!app.count("--measure"))
        return true;
    for (const char* name :
         {"--board", "--direct", "--packet-size", "--ack-pause", "--find-fastest", "--report",
          "--log", "--log-full", "--png", "--live", "--check", "--list-ports", "--verbose"})
        if (app.count(name)) {
            *error = std::string("option --measure reads a picture file and takes none: ") + name +
                     " does not apply";
            return false;
        }
    for (const char* name : kRunOptions)
        if (app.count(name)) {
            *error = std::string("option --measure reads one picture file: the production "
                                 "option ") +
                     name + " does not apply";
            return false;
        }
    return true;
}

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
    app.add_option("--measure", o->measure);
    app.add_option("--reference", o->reference);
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
    AddLineOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        *error = ParseErrorText(e, app, argc, argv);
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
    if (!CheckPictureAndFileOptions(app, resolution, type, o, error) ||
        !CheckMeasureOptions(app, error))
        return false;
    // The board serves the one kind chosen on the board and is asked for
    // none: taking the options would report a kind that never came. (With
    // --measure they name a file's kind: no camera is asked anything.)
    if (o->board && !app.count("--measure") && (app.count("--resolution") || app.count("--type"))) {
        *error = std::string("option ") + (app.count("--resolution") ? "--resolution" : "--type") +
                 " is for the direct run (--direct): the board serves its own kind of picture";
        return false;
    }
    if (!CheckLineOptions(app, o, error))
        return false;
    // --station names the station of a unit's test too.
    for (const char* name : kRunOptions)
        o->run = o->run || (app.count(name) > 0 &&
                            !(std::strcmp(name, "--station") == 0 && (o->yield || !o->unit.empty())));
    if (o->logFull && o->log.empty() && !o->run) {
        *error = "option --log-full needs --log FILE";
        return false;
    }
    return !o->run ||
           CheckRunOptions(app, {repeat, duration, matrix, pause, MatrixGivenEmpty(argc, argv)}, o,
                           error);
}

// The settings file must be a regular file we can read, within the reader's
// bound. The port would quietly fall back to its defaults otherwise, which on
// a production line means the wrong port rather than a clear error.
bool CheckSettings(const std::string& path, bool mustExist, std::string* error) {
    const files::ReadOutcome r = files::ReadFileBounded(
        path, files::kMaxTextFileBytes, "settings file '" + path + "'", nullptr, error);
    if (r == files::ReadOutcome::Missing && !mustExist) {
        error->clear();
        return true; // no system.ini: built-in defaults, as in the window
    }
    return r == files::ReadOutcome::Read;
}

// What one capture asks for, from the options: the same for a single
// capture and for each capture of a production run (which varies only the
// resolution and type of a matrix).
CaptureRequest MakeRequest(const Options& o, const TransferSettings& transfer,
                           std::shared_ptr<const picture::QualityLimits> limits) {
    CaptureRequest request;
    request.limits = std::move(limits);
    request.board = o.board;
    request.kind = {o.resolutionCode, o.pictureType};
    request.transfer = transfer;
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
    if (!LoadTransferSettings(gSettingsFile,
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
    if (!LoadCaptureLimits(o.limits, gSettingsFile.utf8_string(),
                           o.settings.empty() ? std::string("system.ini") : o.settings, limits,
                           &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return false;
    }
    return true;
}
