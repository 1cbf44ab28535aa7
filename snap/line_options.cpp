// tarvik-snap's production-line options: a unit tested by its serial
// number against a plan (--unit SERIAL --plan FILE, with the station's
// facts), the yield of the records (--yield, with its filters), and the
// records forwarded to the factory's server (--forward; --db URL).
#include "options.h"

#include "records.h"
#include "server_url.h"

#include <CLI/CLI.hpp>

#include <string>

namespace {

// The options that go with neither: each is for another command.
const char* const kNotForLine[] = {
    "--board",     "--resolution", "--type",   "--packet-size", "--ack-pause", "--find-fastest",
    "--report",    "--log",        "--log-full", "--out",       "--repeat",    "--duration",
    "--matrix",    "--until-fail", "--pause",  "--raw-png",     "--png",       "--limits",
    "--measure",   "--reference",  "--live",   "--check",       "--list-ports"};

// A station's fact goes into the records and onto the terminal: no control
// character, a sane length.
bool PlainValue(const char* option, const std::string& value, std::string* error) {
    if (value.empty() || value.size() > 64) {
        *error = std::string(option) + " needs 1 to 64 characters";
        return false;
    }
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) {
            *error = std::string(option) +
                     " takes no control characters (a newline, a tab, an escape)";
            return false;
        }
    return true;
}

} // namespace

void AddLineOptions(CLI::App& app, Options* o) {
    app.add_option("--unit", o->unit);
    app.add_option("--plan", o->planFile);
    app.add_option("--operator", o->operatorName);
    app.add_option("--lot", o->lot);
    app.add_option("--fixture", o->fixture);
    app.add_flag("--yield", o->yield)->disable_flag_override();
    app.add_option("--since", o->since);
    app.add_flag("--forward", o->forward)->disable_flag_override();
    app.add_option("--db", o->db);
}

// --forward sends what waits for the server: it takes --db and --settings.
static bool CheckForwardOptions(const CLI::App& app, Options* o, std::string* error) {
    if (app.count("--unit") || o->yield) {
        *error = std::string("options --forward and ") + (o->yield ? "--yield" : "--unit") +
                 " are two commands: give one (--unit forwards after its unit by itself)";
        return false;
    }
    for (const char* name : {"--plan", "--operator", "--fixture", "--lot", "--since", "--station",
                             "--json"})
        if (app.count(name)) {
            *error = std::string("option --forward sends the records that wait: ") + name +
                     " does not apply";
            return false;
        }
    for (const char* name : kNotForLine)
        if (app.count(name)) {
            *error = std::string("option --forward sends the records that wait: ") + name +
                     " does not apply";
            return false;
        }
    return true;
}

bool CheckLineOptions(const CLI::App& app, Options* o, std::string* error) {
    const bool unit = app.count("--unit") > 0, yield = o->yield;
    if (app.count("--db")) {
        std::string why;
        if (!line::CheckServerUrl(o->db, &why)) {
            *error = "--db " + line::MaskedUrl(o->db) + ": " + why;
            return false;
        }
        if (!unit && !o->forward) {
            *error = "option --db goes with --unit SERIAL or --forward";
            return false;
        }
    }
    if (o->forward)
        return CheckForwardOptions(app, o, error);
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
        if (app.count(name) && !PlainValue(name, *value, error))
            return false;
    return true;
}
