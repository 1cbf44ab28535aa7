// tarvik-snap's production-line options: a unit tested by its serial
// number against a plan (--unit SERIAL --plan FILE, with the station's
// facts), the yield of the records (--yield, with its filters and shifts),
// one unit's tests (--trace SERIAL), and the records forwarded to the
// factory's server (--forward; --db URL).
#include "options.h"

#include "line_figures.h"
#include "records.h"
#include "server_url.h"
#include "serial_pattern.h"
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

// These bindings refuse no combination of options. CheckLineOptions does that after the parse,
// asking app.count for the same names, so a renamed option must be renamed in the lists there too.
void AddLineOptions(CLI::App& app, Options* o) {
    app.add_option("--unit", o->unit);
    app.add_option("--plan", o->planFile);
    app.add_option("--operator", o->operatorName);
    app.add_option("--lot", o->lot);
    app.add_option("--fixture", o->fixture);
    // With overrides disabled the parser refuses --yield=false, so the field is true whenever the
    // flag was given and can be tested in place of app.count.
    app.add_flag("--yield", o->yield)->disable_flag_override();
    app.add_option("--since", o->since);
    app.add_option("--shifts", o->shifts);
    app.add_option("--trace", o->trace);
    app.add_flag("--forward", o->forward)->disable_flag_override();
    app.add_option("--db", o->db);
}

// --forward sends what waits for the server: it takes --db and --settings.
static bool CheckForwardOptions(const CLI::App& app, Options* o, std::string* error) {
    if (app.count("--unit") || o->yield || app.count("--trace")) {
        *error = std::string("options --forward and ") +
                 (o->yield ? "--yield" : app.count("--trace") ? "--trace" : "--unit") +
                 " are two commands: give one (--unit forwards after its unit by itself)";
        return false;
    }
    // --db and --settings are in neither list, so they pass. --station is refused here although
    // --unit and --yield take it.
    for (const char* name : {"--plan", "--operator", "--fixture", "--lot", "--since", "--shifts",
                             "--station", "--json"})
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

// --yield's own options: the date, the shifts; none of a unit's test.
bool CheckYieldOptions(const CLI::App& app, Options* o, std::string* error) {
    // ParseSince gets o->since both as the text to read and as the place for its result, so later
    // code reads what it stored there.
    if (app.count("--since") && !line::ParseSince(o->since, &o->since)) {
        *error = "--since needs a date in UTC such as 2026-12-18, 2026-12-18T09:30 or "
                 "2026-12-18T09:30:00, not '" + o->since + "'";
        return false;
    }
    // Parsed only to refuse a bad value: the result is dropped and o->shifts keeps its text.
    // ParseShifts is handed error to write its own message.
    line::Shifts shifts;
    if (app.count("--shifts") && !line::ParseShifts(o->shifts, &shifts, error))
        return false;
    for (const char* name : {"--plan", "--operator", "--fixture", "--json"})
        if (app.count(name)) {
            *error = std::string("option --yield reads the records: ") + name + " does not apply";
            return false;
        }
    return true;
}

// Goes from the general to the particular: the URL, --forward, no line command at all, then
// exactly one of three commands with its own options. The first refusal fills *error and ends the
// check. It can also change *o: --unit clears board, and --since goes through ParseSince.
bool CheckLineOptions(const CLI::App& app, Options* o, std::string* error) {
    // --unit and --trace count by having been given, not by their text, so --unit with an empty
    // value is still that command and gets its own message below.
    const bool unit = app.count("--unit") > 0, yield = o->yield, trace = app.count("--trace") > 0;
    if (app.count("--db")) {
        std::string why;
        // A server URL can carry a password, so the message shows the masked form and not o->db.
        if (!line::CheckServerUrl(o->db, &why)) {
            *error = "--db " + line::MaskedUrl(o->db) + ": " + why;
            return false;
        }
        if (!unit && !o->forward && !yield && !trace) {
            *error = "option --db goes with --unit SERIAL, --forward, --yield or --trace";
            return false;
        }
    }
    if (o->forward)
        return CheckForwardOptions(app, o, error);
    // Without a line command, options that mean something only beside one are refused instead of
    // being silently ignored: --shifts alone gives "option --shifts goes with --yield".
    if (!unit && !yield && !trace) {
        for (const char* name : {"--plan", "--operator", "--fixture", "--lot", "--since", "--shifts"})
            if (app.count(name)) {
                const std::string n = name;
                *error = "option " + n +
                         (n == "--since" || n == "--shifts" ? " goes with --yield"
                          : n == "--lot"                   ? " goes with --unit or --yield"
                                                           : " goes with --unit SERIAL");
                return false;
            }
        return true;
    }
    const char* const command = unit ? "--unit" : yield ? "--yield" : "--trace";
    // Each bool adds 0 or 1, so --unit with --trace makes 2 and is refused. Past this point
    // exactly one is true, and command names it.
    if (unit + yield + trace > 1) {
        *error = trace ? "options --unit, --yield and --trace are each a command: give one"
                       : "options --unit and --yield are two commands: give one";
        return false;
    }
    for (const char* name : kNotForLine)
        if (app.count(name)) {
            *error = std::string("option ") + command + (unit ? " tests by the plan: " : " reads the records: ") +
                     name + " does not apply";
            return false;
        }
    if (unit) {
        // main starts the unit command only when o.unit is not empty, so an empty serial let
        // through here would end in a different command.
        if (o->unit.empty()) {
            *error = "option --unit needs the unit's serial number";
            return false;
        }
        if (!app.count("--plan") || o->planFile.empty()) {
            *error = "option --unit needs --plan FILE (the line's test plan)";
            return false;
        }
        for (const char* name : {"--since", "--shifts"})
            if (app.count(name)) {
                *error = std::string("option ") + name + " goes with --yield";
                return false;
            }
        o->board = false; // a unit is tested through the module's own protocol
    } else if (yield) {
        if (!CheckYieldOptions(app, o, error))
            return false;
    } else {
        // Every test of one unit: no filter applies, and the serial number
        // names the trace's file, so it must be one the line takes.
        std::string why;
        if (!line::SerialIsWellFormed(o->trace, &why)) {
            *error = "--trace: " + why;
            return false;
        }
        for (const char* name : {"--plan", "--operator", "--fixture", "--json", "--lot", "--since",
                                 "--shifts", "--station"})
            if (app.count(name)) {
                *error = std::string("option --trace shows every test of the unit: ") + name +
                         " does not apply";
                return false;
            }
    }
    // Only the facts that were given are checked. A trace has refused all four by now, so the loop
    // finds nothing to do for it. The first pair spells out its type so that the bare braces after
    // it can convert to it.
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string*>{"--station", &o->plan.station},
          {"--operator", &o->operatorName},
          {"--lot", &o->lot},
          {"--fixture", &o->fixture}})
        if (app.count(name) && !line::CheckStationFact(name, *value, error))
            return false;
    return true;
}
