/*
 * Turns the program's arguments into a CommandLine and settles which folder the program works in.
 * Parsing only records what was asked for and touches no file. When --workdir comes without a
 * folder, the caller gets one from DefaultWorkDir, which reads the desktop's user-dirs.dirs, and
 * then hands the result to EnterWorkDir. Problems come back as text in the caller's error string.
 * That order matters, since entering the folder changes what every later relative path means.
 */
#include "command_line.h"

#include "read_file.h"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

const char kTarvikUsage[] =
    "Usage: tarvik [--workdir[=DIR]] [--station PLAN]\n"
    "\n"
    "Opens the camera test window. Each picture is taken over the serial line\n"
    "named in system.ini and written to picture.jpg (picture.raw for the raw\n"
    "types), both in the working directory. The window's layout is read from\n"
    "the folder \"resource\" there when it has mainFrm.xrc, else from the\n"
    "installed share/tarvik (/usr/share/tarvik from the Debian package).\n"
    "\n"
    "Options:\n"
    "  --workdir[=DIR]  work in DIR, created when missing; without DIR, in the\n"
    "                   folder \"tarvik\" in the user's pictures folder\n"
    "                   (XDG_PICTURES_DIR, else ~/Pictures), as the menu entry\n"
    "                   does\n"
    "  --station PLAN   open station mode (File > Station Mode) with the\n"
    "                   production line's test plan PLAN, as tarvik-snap --unit\n"
    "                   takes it; a plan that is refused stops the start with\n"
    "                   the key, the line and the file named\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "The toolkit's own options, such as --display=DISPLAY, are taken as well.\n";

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error) {
    error->clear();
    // Keeps only the first message, while the loop goes on to the remaining arguments. Fields no
    // argument mentions are left as they were, so the caller passes a fresh CommandLine.
    auto fail = [&](const std::string& text) {
        if (error->empty())
            *error = text;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line->help = true;
        } else if (arg == "--version") {
            line->version = true;
        } else if (arg == "--workdir") {
            line->workDirGiven = true;
            // A folder from an earlier --workdir is dropped, so the last one given counts.
            line->workDir.clear();
            // The program takes no other arguments, so a word that is no
            // option after --workdir can only be its folder.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
                line->workDir = args[++i];
        } else if (arg.rfind("--workdir=", 0) == 0) {
            line->workDirGiven = true;
            // 10 is the length of "--workdir=": "--workdir=/data" leaves "/data".
            line->workDir = arg.substr(10);
            if (line->workDir.empty())
                fail("option --workdir= needs a folder");
        } else if (arg == "--station" || arg.rfind("--station=", 0) == 0) {
            // Unlike after --workdir, the next word is taken even when it begins with a dash,
            // because a plan is required here.
            if (arg == "--station" && i + 1 < args.size())
                line->stationPlan = args[++i];
            else if (arg != "--station")
                line->stationPlan = arg.substr(10);
            if (line->stationPlan.empty())
                fail("option --station needs the test plan's file");
        } else if (arg.rfind("--help=", 0) == 0 || arg.rfind("--version=", 0) == 0) {
            // The name is cut at the equals sign, so "--help=x" is reported as "--help".
            fail("option " + arg.substr(0, arg.find('=')) + " takes no value");
        } else {
            fail("unknown option '" + arg + "' (see tarvik --help)");
        }
    }
    return error->empty();
}

namespace {

// XDG_PICTURES_DIR from a user-dirs.dirs file: lines of the form
// XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path in the quotes.
// Empty when the file or the line is not there or the value is neither.
std::string PicturesDirFromUserDirs(const fs::path& file, const std::string& home) {
    // Through the bounded reader: a FIFO or a device in its place must not
    // hold the start-up.
    std::string all, why;
    // Any outcome but Read ends in the fallback folder; the reason is not reported.
    if (files::ReadFileBounded(file.string(), files::kMaxTextFileBytes, file.string(), &all, &why) !=
        files::ReadOutcome::Read)
        return {};
    std::istringstream in(all);
    std::string text;
    std::string found;
    while (std::getline(in, text)) {
        const size_t start = text.find_first_not_of(" \t");
        // 17 is the length of the key with its equals sign. Comment lines begin with '#' and so
        // never match.
        if (start == std::string::npos || text.compare(start, 17, "XDG_PICTURES_DIR=") != 0)
            continue;
        std::string value = text.substr(start + 17);
        // Trailing blanks, or the CR of a CRLF file, would hide the closing quote from the next
        // test.
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The size test keeps a lone quote from counting as both ends of a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home "/home/ana", "$HOME/Bilder" becomes "/home/ana/Bilder". The check of the sixth
        // character rejects another variable such as "$HOMEWORK/x".
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            found = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
        else
            found.clear(); // the last line counts, as for the shell that reads it
    }
    return found;
}

} // namespace

std::string DefaultWorkDir(const std::string& home, const std::string& configHome) {
    const fs::path config = configHome.empty() ? fs::path(home) / ".config" : fs::path(configHome);
    std::string pictures = PicturesDirFromUserDirs(config / "user-dirs.dirs", home);
    if (pictures.empty())
        pictures = (fs::path(home) / "Pictures").string();
    // Normalizing works on the text alone, so the folder need not exist yet.
    return (fs::path(pictures) / "tarvik").lexically_normal().string();
}

bool EnterWorkDir(const std::string& dir, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The error code is tested, not the return value, which is also false when the folder already
    // exists.
    if (!ec)
        fs::current_path(dir, ec);
    // Catches a failure of either step. A folder made just before a failed entry stays on disk.
    if (ec) {
        *error = "cannot work in the folder \"" + dir + "\": " + ec.message();
        return false;
    }
    return true;
}
