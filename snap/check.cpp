// tarvik-snap --check: the link check (linkcheck/link_check.h) on the command
// line. Each step is printed as soon as it has its verdict, one line a step:
//     <title>: <verdict>: <sentences>
// and a last line with the outcome; with --json one JSON object at the end
// instead (the steps go to stderr as they come, as the capture's progress
// does). Ctrl-C (SIGINT) or SIGTERM cancels the check: the port is closed
// and a modem hung up before the program ends. Nothing here decides the
// exit status: main.cpp maps the outcome.
#include "link_check.h"
#include "stop_signals.h"

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kProgram[] = "tarvik-snap";

std::string StepLine(const LinkStep& step) {
    std::string line = step.title + ": " + LinkVerdictWord(step.verdict) + ":";
    for (const std::string& sentence : step.sentences)
        line += " " + sentence;
    return line;
}

std::string OutcomeLine(const LinkCheckResult& r, bool board) {
    std::string line = "Result: " + LinkOutcomeFinding(r, board);
    if (r.outcome == LinkOutcome::OtherSpeed)
        line += ": put " + r.speedFix + " in [comms] of " + r.settingsPath;
    else if (r.outcome == LinkOutcome::LineBusy)
        line += ": wait and check again";
    return line + ".";
}

// Prints a line and flushes; false (errno kept) when it did not go out.
bool PrintLine(FILE* file, const std::string& line) {
    return std::fprintf(file, "%s\n", line.c_str()) >= 0 && std::fflush(file) == 0;
}

} // namespace

int RunLinkCheck(bool board, const std::string& settings, bool json,
                 const std::function<int(LinkOutcome, bool outputFailed)>& exitFor) {
    wxLogStderr logTarget;
    wxLog* oldLog = wxLog::SetActiveTarget(&logTarget);
    wxLog::DisableTimestamp();

    LinkCheckRequest request;
    request.board = board;
    if (!settings.empty())
        request.settingsFile = wxString::FromUTF8(settings.c_str());
    LinkCheck check(request);
    // Ctrl-C or SIGTERM stops the check at its next wait instead of killing
    // the program: the port is still closed and a modem still hung up. The
    // signals are taken by a thread of ours; the check runs in this one.
    auto stopSignals = std::make_unique<StopSignals>();
    std::atomic<bool> checkDone{false};
    std::thread signalWatcher([&] {
        while (!checkDone.load())
            if (stopSignals->Wait(50) != 0)
                check.Cancel();
    });
    FILE* steps = json ? stderr : stdout;
    bool outputFailed = false;
    int outputError = 0;
    auto print = [&](FILE* file, const std::string& line) {
        if (!PrintLine(file, line) && file == stdout && !outputFailed) {
            outputFailed = true;
            outputError = errno != 0 ? errno : EIO;
        }
    };
    const LinkCheckResult r = check.Run([&](const LinkStep& step) {
        wxLog::FlushActive();
        print(steps, StepLine(step));
    });
    checkDone.store(true);
    signalWatcher.join();
    stopSignals.reset();
    wxLog::FlushActive();
    print(steps, OutcomeLine(r, board));

    int status = exitFor(r.outcome, false);
    if (json) {
        nlohmann::ordered_json out;
        out["settings_file"] = r.settingsPath;
        out["run"] = board ? "board" : "direct";
        out["steps"] = nlohmann::json::array();
        for (const LinkStep& step : r.steps)
            out["steps"].push_back({{"step", step.id},
                                    {"title", step.title},
                                    {"verdict", LinkVerdictWord(step.verdict)},
                                    {"sentences", step.sentences}});
        out["outcome"] = LinkOutcomeWord(r.outcome);
        out["configured_speed"] = r.configuredSpeed;
        out["found_speed"] = r.foundSpeed != 0 ? nlohmann::json(r.foundSpeed) : nlohmann::json();
        out["speed_fix"] = r.speedFix.empty() ? nlohmann::json() : nlohmann::json(r.speedFix);
        out["sync_attempts"] =
            board || r.syncAttempts == 0 ? nlohmann::json() : nlohmann::json(r.syncAttempts);
        out["exit"] = status;
        print(stdout, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (outputFailed) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                     std::strerror(outputError));
        status = exitFor(r.outcome, true);
    }
    wxLog::SetActiveTarget(oldLog);
    return status;
}
