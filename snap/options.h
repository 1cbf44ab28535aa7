// tarvik-snap's options: what the command line asks for, its --help, and the
// capture request and settings that follow from it. Knows nothing of how a
// capture is taken.
//
// Error contract: nothing throws. ParseOptions and the loaders return false
// with one line in *error (or printed on stderr, as each says), naming the
// option or the file and the value refused.
#pragma once

#include "capture_session.h"
#include "capture_settings.h"
#include "kinds.h"
#include "production.h"

#include <memory>
#include <optional>
#include <string>

class Output;
namespace CLI {
class App;
}

constexpr int kDefaultResolution = 5; // 320 x 240
constexpr int kDefaultPictureType = picture::kJpegType;

struct Options {
    bool board = true;
    int resolutionCode = kDefaultResolution;
    int pictureType = kDefaultPictureType;
    std::string settings;                      // empty: system.ini
    std::optional<int> packetSize, ackPauseMs; // the options; unset: the file's
    bool findFastest = false;
    bool json = false;
    std::string report; // empty: none
    std::string log;    // empty: none
    bool logFull = false;
    std::string png;    // empty: none
    std::string limits; // --limits FILE; empty: [quality] of the settings file
    std::string measure;   // --measure FILE: measure a picture file, take none
    std::string reference; // --reference FILE, with --measure: compare with it
    bool resolutionGiven = false, typeGiven = false; // --resolution, --type given
    bool live = false;
    bool check = false;
    bool help = false;
    bool version = false;
    bool listPorts = false;
    bool verbose = false; // every packet's progress line on a pipe too
    bool run = false;     // a production run
    ProductionPlan plan;
    // The production line (line_options.cpp): --unit SERIAL --plan FILE,
    // --yield (--shifts), --trace SERIAL, --forward; --station is plan.station's.
    // --db URL names the records server (else Server= in [records] of the
    // settings file).
    std::string unit, planFile, operatorName, lot, fixture, since, trace, shifts, db;
    bool yield = false, forward = false;
};

// Parses argv with CLI11; on a bad option sets *error (one line) and
// returns false.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error);
// The production line's options (--unit, --plan, --operator, --lot,
// --fixture, --yield, --since, --shifts, --trace, --forward, --db), declared on `app` before
// it parses, and
// checked after (false with *error: a combination that does not apply).
void AddLineOptions(CLI::App& app, Options* o);
bool CheckLineOptions(const CLI::App& app, Options* o, std::string* error);
// Whether argv asks for a production run (before parsing: a bad option must
// get the right exit status too).
bool AsksForRun(int argc, char** argv);
// --help: the usage, the options and the exit codes of both kinds of run.
void PrintHelp(Output& out);

// "30s", "30m", "8h", "1h30m", "90" (seconds), "0.5s"; false for anything
// else, and for no time at all unless allowZero.
bool ParseDuration(const std::string& text, double* seconds, bool allowZero = false);

// The settings file must be a regular file we can read; a missing one is
// no error unless `mustExist` (no system.ini: the built-in settings).
bool CheckSettings(const std::string& path, bool mustExist, std::string* error);

// What one capture asks for, from the options: the same for a single
// capture and for each capture of a production run (which varies only the
// resolution and type of a matrix).
CaptureRequest MakeRequest(const Options& o, const TransferSettings& transfer,
                           std::shared_ptr<const picture::QualityLimits> limits);
// The direct run's packet size and pause: [capture] of the settings file,
// then the options. False (the reason printed) when the file holds a value
// out of range.
bool TransferFor(const Options& o, TransferSettings* transfer);
// The quality limits: --limits FILE, else [quality] of the settings file.
// False (the reason printed) when a value is refused.
bool LimitsFor(const Options& o, std::shared_ptr<const picture::QualityLimits>* limits);
