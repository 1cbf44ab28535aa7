// Runs a program so that it cannot open the machine's terminals, and tells
// whether it tried: strace traces the open calls on the guarded paths only,
// and refuses each of them (an injected EACCES), so that a program that
// tries to open the system console or a serial port records the try in the
// trace and reaches nothing. Used by the tests that show that the port
// listing and the refusal of the console open no device.
//
// Header-only; for test targets that link tarvik_process_testutil.
#pragma once

#include "run_program.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// Every device path a listing or an open of a default port could reach:
// /dev/console, /dev/tty, /dev/<name> for each terminal the kernel lists in
// /sys/class/tty, each /dev/ttyS*, and `extra`.
inline std::vector<std::string> TerminalDevices(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> paths = {"/dev/console", "/dev/tty"};
    for (const char* dirName : {"/sys/class/tty", "/dev"}) {
        DIR* dir = opendir(dirName);
        if (!dir)
            continue;
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (std::string(dirName) == "/dev" && name.rfind("ttyS", 0) != 0)
                continue;
            paths.push_back("/dev/" + name);
        }
        closedir(dir);
    }
    paths.insert(paths.end(), extra.begin(), extra.end());
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

// The strace command line (without the program) that writes to `trace`
// every open of a path in `guarded`, refused.
inline std::vector<std::string> GuardCommand(const std::filesystem::path& trace,
                                             const std::vector<std::string>& guarded) {
    std::vector<std::string> args = {"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     trace.string(),
                                     "-e",
                                     "trace=open,openat,openat2,creat",
                                     "-e",
                                     "inject=open,openat,openat2,creat:error=EACCES"};
    for (const std::string& path : guarded) {
        args.push_back("-P");
        args.push_back(path);
    }
    args.push_back("--");
    return args;
}

// The environment a traced program needs: a leak check at its end would
// have to attach to the process with ptrace, which strace already holds.
inline std::vector<std::pair<std::string, std::string>> GuardEnvironment() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") +
                                 (asan && *asan ? ":" : "") + "detect_leaks=0"}};
}

// The tries the trace recorded, one line each.
inline std::vector<std::string> OpenTries(const std::filesystem::path& trace) {
    std::vector<std::string> tries;
    std::istringstream in(ReadFile(trace));
    for (std::string line; std::getline(in, line);)
        if (line.find("open") != std::string::npos || line.find("creat") != std::string::npos)
            tries.push_back(line);
    return tries;
}

struct GuardedRun {
    ProgramResult result;
    std::string out, err;
    std::vector<std::string> tries; // the opens of guarded paths it tried (all refused)
};

// Runs `program` with `args` in `workDir` under the guard.
inline GuardedRun RunGuarded(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& workDir,
                             const std::vector<std::string>& guarded) {
    const std::filesystem::path trace = workDir / "open.trace";
    std::vector<std::string> command = GuardCommand(trace, guarded);
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.workDir = workDir;
    options.outFile = workDir / "guarded.out";
    options.errFile = workDir / "guarded.err";
    options.env = GuardEnvironment();
    GuardedRun run;
    run.result = RunProgram(command[0], {command.begin() + 1, command.end()}, options);
    run.out = ReadFile(options.outFile);
    run.err = ReadFile(options.errFile);
    run.tries = OpenTries(trace);
    std::filesystem::remove(trace);
    std::filesystem::remove(options.outFile);
    std::filesystem::remove(options.errFile);
    return run;
}

} // namespace testutil
