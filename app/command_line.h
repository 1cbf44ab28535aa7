// tarvik's own command line: --help, --version, --workdir[=DIR] and
// --station PLAN (station mode at start, station_screen.h), and the
// folder the program works in when started from the desktop menu.
//
// The program reads system.ini and writes picture.jpg in its working
// directory. A program started from the menu would get the home folder for
// that, so the menu entry runs `tarvik --workdir`: the folder "tarvik" in
// the user's pictures folder, created when missing, becomes the working
// directory before anything else is read.
//
// Error contract: nothing throws. ParseCommandLine reads every argument and
// returns false with the first problem in *error (an unknown option, a
// value where none is taken); the flags it did read are set all the same,
// so that --help and --version are seen among the toolkit's own options.
// EnterWorkDir returns false with the folder and the system's reason in
// *error when the folder cannot be made or entered; the working directory
// is then unchanged.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    bool help = false;
    bool version = false;
    bool workDirGiven = false;
    std::string workDir; // empty with workDirGiven: DefaultWorkDir()
    std::string stationPlan; // --station PLAN; empty: the main window alone
};

// The text of --help.
extern const char kTarvikUsage[];

// Parses the arguments after the program name.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error);

// The folder "tarvik" in the user's pictures folder: XDG_PICTURES_DIR from
// user-dirs.dirs in `configHome` (the desktop's own, possibly translated,
// name for it), else "Pictures" in `home`. `configHome` empty: home/.config.
std::string DefaultWorkDir(const std::string& home, const std::string& configHome);

// Creates `dir` with its parents when missing and makes it the working
// directory.
bool EnterWorkDir(const std::string& dir, std::string* error);
