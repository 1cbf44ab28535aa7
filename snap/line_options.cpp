// tarvik-snap's production-line options: a unit tested by its serial
// number against a plan (--unit SERIAL --plan FILE, with the station's
// facts), and the yield of the records (--yield, with its filters).
#include "options.h"

#include "records.h"
#include "unit_run.h"

#include <CLI/CLI.hpp>

#include <string>

namespace {

// The options that go with neither: each is for another command.
const char* const kNotForLine[] = {
    "--board",     "--resolution", "--type",   "--packet-size", "--ack-pause", "--find-fastest",
    "--report",    "--log",        "--log-full", "--out",       "--repeat",    "--duration",
    "--matrix",    "--until-fail", "--pause",  "--raw-png",     "--png",       "--limits",
    "--measure",   "--reference",  "--live",   "--check",       "--list-ports"};

} // namespace

void AddLineOptions(CLI::App& app, Options* o) {
    app.add_option("--unit", o->unit);
    app.add_option("--plan", o->planFile);
    app.add_option("--operator", o->operatorName);
    app.add_option("--lot", o->lot);
    app.add_option("--fixture", o->fixture);
    app.add_flag("--yield", o->yield)->disable_flag_override();
    app.add_option("--since", o->since);
}

bool CheckLineOptions(const CLI::App& app, Options* o, std::string* error) {
    const bool unit = app.count("--unit") > 0, yield = o->yield;
    if (!unit && !yield) {
        for (const char* name : {"--plan", "--operator", "--fixture", "--lot", "--since"})
            if (app.count(name)) {
                *error = std::string("option ") + name +
                         (std::string(name) == "--plan" ? " goes with --unit SERIAL"
                          : std::string(name) == "--since" ? " goes with --yield"
                          : std::string(name) == "--lot"   ? " goes with --unit or --yield"
                                                           : " goes with --unit SERIAL");
                return false;
            }
        return true;
    }
    const char* const command = unit ? "--unit" : "--yield";
    if (unit && yield) {
        *error = "options --unit and --yield are two commands: give one";
        return false;
    }
    for (const char* name : kNotForLine)
        if (app.count(name)) {
            *error = std::string("option ") + command + (unit ? " tests by the plan: " : " reads the records: ") +
                     name + " does not apply";
            return false;
        }
    if (unit) {
        if (o->unit.empty()) {
            *error = "option --unit needs the unit's serial number";
            return false;
        }
        if (!app.count("--plan") || o->planFile.empty()) {
            *error = "option --unit needs --plan FILE (the line's test plan)";
            return false;
        }
        if (app.count("--since")) {
            *error = "option --since goes with --yield";
            return false;
        }
        o->board = false; // a unit is tested through the module's own protocol
    } else {
        if (app.count("--since") && !line::ParseSince(o->since, &o->since)) {
            *error = "--since needs a date in UTC such as 2026-12-18, 2026-12-18T09:30 or "
                     "2026-12-18T09:30:00, not '" + o->since + "'";
            return false;
        }
        for (const char* name : {"--plan", "--operator", "--fixture", "--json"})
            if (app.count(name)) {
                *error = std::string("option --yield reads the records: ") + name +
                         " does not apply";
                return false;
            }
    }
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string*>{"--station", &o->plan.station},
          {"--operator", &o->operatorName},
          {"--lot", &o->lot},
          {"--fixture", &o->fixture}})
        if (app.count(name) && !line::CheckStationFact(name, *value, error))
            return false;
    return true;
}
