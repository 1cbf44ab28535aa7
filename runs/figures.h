// How a production run writes a figure for a person: the summary's text,
// tarvik-snap's progress lines and report.html (its tables, charts and
// tooltips) all through these, so that a figure reads the same everywhere
// ("6,635 B/s" in the summary and in the report, not "6635.3 B/s").
//
// Error contract: plain formatting; nothing fails.
#pragma once

#include <string>

// "1,839": rounded to a whole number, thousands grouped.
std::string Thousands(double value);
// "1,839.25": `value` to `decimals` places (0 to 9) with thousands grouped;
// no sign on a value that rounds to zero; "–" for one that is not finite.
std::string Figure(double value, int decimals);
