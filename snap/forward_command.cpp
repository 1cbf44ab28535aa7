/*
 * Sends the results that wait in the local records file to a records server and tells how many
 * went. ForwardCommand gets the address from ServerFor, opens the records and hands both to
 * ForwardWaiting; a failure before that point ends the command at once. The counts go to stdout
 * through Output, and a failed forwarding adds WaitingSentence on stderr.
 */
#include "forward_command.h"

#include "exit_codes.h"
#include "forward.h"
#include "output.h"
#include "records.h"
#include "server_url.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

bool ServerFor(const Options& o, std::string* url, std::string* error) {
    // The option wins outright: when it is given, the settings file is not read here.
    if (!o.db.empty()) {
        *url = o.db;
        return true;
    }
    const std::string file = o.settings.empty() ? std::string("system.ini") : o.settings;
    return line::ServerFromSettings(file, file, url, error);
}

std::string WaitingSentence(long waiting, const std::string& reason) {
    return std::to_string(waiting) + (waiting == 1 ? " result waits" : " results wait") +
           " for the server (" + reason + ")";
}

int ForwardCommand(const Options& o) {
    std::string url, error;
    if (!ServerFor(o, &url, &error)) {
        std::fprintf(stderr, "%s: --forward: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    // An empty address is no failure of ServerFor, so it is caught here and counts as a usage
    // error.
    if (url.empty()) {
        std::fprintf(stderr,
                     "%s: --forward needs a server: --db postgresql://USER@HOST:PORT/DATABASE, "
                     "or Server= in [records] of the settings file\n",
                     kProgram);
        return kExitUsage;
    }
    std::error_code ec;
    line::Records records;
    // Tested before Open so that a folder without records gets its own message. With ec passed,
    // exists() returns false on an error instead of throwing.
    if (!std::filesystem::exists(line::kRecordsFileName, ec)) {
        std::fprintf(stderr, "%s: --forward: there is no %s here: no unit has been recorded in "
                             "this folder\n",
                     kProgram, line::kRecordsFileName);
        return kExitSettings;
    }
    if (!records.Open(line::kRecordsFileName, false, &error)) {
        std::fprintf(stderr, "%s: --forward: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    line::ForwardCounts counts;
    const bool ok = line::ForwardWaiting(records, url, std::chrono::milliseconds(0), &counts, &error);
    Output out(stdout);
    // Printed whether or not ok is set, so a partly successful run still tells its counts.
    out.Printf("%ld result%s sent to %s", counts.sent, counts.sent == 1 ? "" : "s",
               line::MaskedUrl(url).c_str());
    if (counts.already > 0)
        out.Printf(" (and %ld the server had already)", counts.already);
    out.Printf("; %s\n", counts.waiting == 0 ? "none waits"
                          : counts.waiting == 1 ? "1 waits for the server"
                                                : (std::to_string(counts.waiting) +
                                                   " wait for the server").c_str());
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", kProgram, WaitingSentence(counts.waiting, error).c_str());
    // Failed output outranks the forwarding's result: 74 is returned even when units still wait.
    if (!out.Finish()) {
        out.TellFailure();
        return kExitOutput;
    }
    return ok ? kExitTaken : kExitServerUnavailable;
}
