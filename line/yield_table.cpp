// The yield as a table for a person, and the --since date's forms: plain
// computation, built with or without SQLite.
#include "records.h"

#include <cstdio>

namespace line {

namespace {

// With nothing to divide by, the share is shown as a dash, so an empty yield table never divides
// by zero. Otherwise it has one decimal: 1 of 3 gives "33.3%".
std::string Percent(long part, long whole) {
    if (whole <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// The label is padded to 18 columns and the value set right in 10, which keeps the figures of
// successive rows under each other.
std::string Row(const std::string& label, const std::string& value, const std::string& note) {
    char text[256];
    std::snprintf(text, sizeof text, "%-18s %10s  %s", label.c_str(), value.c_str(), note.c_str());
    std::string line = text;
    // An empty note leaves the two separator blanks at the end of the row; they are dropped here,
    // before the newline goes on.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

// The length test comes before the character is read, so a range reaching past the end of the text
// is false rather than an access out of bounds.
bool Digits(const std::string& s, size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

// The text is copied to since unchanged, and only once every check has passed: on false the
// caller's value is untouched.
bool ParseSince(const std::string& text, std::string* since) {
    // YYYY-MM-DD, then optionally THH:MM and :SS.
    const bool date = text.size() >= 10 && Digits(text, 0, 4) && text[4] == '-' &&
                      Digits(text, 5, 2) && text[7] == '-' && Digits(text, 8, 2);
    if (!date)
        return false;
    // Digits has vouched for these places, so stoi always finds a number here and cannot throw.
    const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (text.size() == 10) {
        *since = text;
        return true;
    }
    // Only lengths 16 and 19 pass, so "2024-05-01T08:30" and "2024-05-01T08:30:15" are taken.
    // Index 16 is read only in the longer form.
    const bool time = (text.size() == 16 || text.size() == 19) && text[10] == 'T' &&
                      Digits(text, 11, 2) && text[13] == ':' && Digits(text, 14, 2) &&
                      (text.size() == 16 || (text[16] == ':' && Digits(text, 17, 2)));
    if (!time || std::stoi(text.substr(11, 2)) > 23 || std::stoi(text.substr(14, 2)) > 59 ||
        (text.size() == 19 && std::stoi(text.substr(17, 2)) > 59))
        return false;
    *since = text;
    return true;
}

std::string YieldTable(const YieldFigures& f, const YieldQuery& q) {
    std::string text = "Yield";
    std::string filters;
    if (!q.since.empty())
        filters += " since " + q.since + " UTC";
    if (!q.station.empty())
        filters += ", station " + q.station;
    if (!q.lot.empty())
        filters += ", lot " + q.lot;
    // Whichever filter comes first still carries its separator: one blank before "since", a comma
    // and a blank before the others. With only a lot A7 the heading becomes "Yield (lot A7)".
    if (!filters.empty())
        text += " (" + filters.substr(filters[0] == ',' ? 2 : 1) + ")";
    text += "\n";
    text += Row("units tested", std::to_string(f.units), "serial numbers");
    text += Row("tests", std::to_string(f.tests), "");
    text += Row("passed", std::to_string(f.passed), "units whose last test passed");
    text += Row("failed", std::to_string(f.failed), "units whose last test failed");
    text += Row("yield", Percent(f.passed, f.units), "passed / units tested");
    text += Row("first-pass yield", Percent(f.firstPass, f.units), "units passed at their first test");
    text += Row("retests", std::to_string(f.retests), "tests beyond each unit's first");
    if (f.pareto.empty())
        return text + "\nNo failure reasons.\n";
    // The shares are of all reasons counted, not of the failed tests, because one test can add to
    // several reasons.
    long total = 0;
    for (const YieldFigures::Cause& c : f.pareto)
        total += c.count;
    text += "\nFailure reasons (failed tests with the reason; a test may have several)\n";
    char line[512];
    std::snprintf(line, sizeof line, "%-32s %7s %7s %7s\n", "reason", "tests", "share", "cumul.");
    text += line;
    // The causes are taken in the order given. Counts of 6, 3 and 1 give shares of 60.0%, 30.0%
    // and 10.0%, and a cumulative column of 60.0%, 90.0% and 100.0%.
    long running = 0;
    for (const YieldFigures::Cause& c : f.pareto) {
        running += c.count;
        std::snprintf(line, sizeof line, "%-32s %7ld %7s %7s\n", c.category.c_str(), c.count,
                      Percent(c.count, total).c_str(), Percent(running, total).c_str());
        text += line;
    }
    return text;
}

} // namespace line
