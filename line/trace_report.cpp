// One unit's tests, as text and as trace-SERIAL.html (line_report.h).
#include "line_report.h"

#include "figures.h"
#include "html_escape.h"
#include "production.h"
#include "run_report.h"
#include "tarvik_version.h"
#include "whole_file.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

namespace line {

namespace {

namespace fs = std::filesystem;

// LimitsOf leaves value at 0 when the report held no number, so the measured flag is asked first;
// otherwise an absent measure would read as a real 0.
std::string Value(const LimitRow& l) {
    if (!l.measured)
        return "not measured";
    char text[64];
    // Four significant digits: 0.37124 prints as 0.3712 and 412.53 as 412.5, while 12345.6 turns
    // to 1.235e+04.
    std::snprintf(text, sizeof text, "%.4g", l.value);
    return text;
}

// Two digits more than Value gives, so that a limit shows as it was set: 0.2 stays "0.2" and
// 12345.6 is not rounded into an exponent.
std::string LimitText(double limit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", limit);
    return text;
}

std::string Verdict(const CaptureTry& t) {
    // The order of the tests matters. TakeAttempt fills step when MakeRow failed the capture, so a
    // failed try with an empty step is one that a limit alone brought down, and it falls through
    // to the last line.
    if (t.passed)
        return "passed";
    if (!t.step.empty())
        return "FAILED (" + t.step + "): " + t.error + (t.retried ? "; taken again" : "");
    return "FAILED its limits";
}

// Joins the facts that are filled in, so station S1 and lot 7 give "station S1, lot 7". With none
// filled in the result is empty, which TraceText tests before it adds a semicolon.
std::string Facts(const UnitResult& u) {
    std::string text;
    // The pairs hold pointers into u.info, so no fact is copied, and the order written here is the
    // order printed.
    for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"station", &u.info.station},
                                      {"operator", &u.info.operatorName},
                                      {"lot", &u.info.lot},
                                      {"fixture", &u.info.fixture}})
        if (!value->empty())
            text += std::string(text.empty() ? "" : ", ") + name + " " + *value;
    return text;
}

// A recorded file's link from the report's folder: relative, its bytes
// outside the plain ones escaped; a file not there is named, marked missing.
std::string FileLink(const std::string& folder, const std::string& recorded) {
    // An empty path gives empty text, so TestHtml can call this for a picture or log that was not
    // kept.
    if (recorded.empty())
        return std::string();
    // The overloads that take ec report trouble instead of throwing. A path that cannot be
    // examined then counts as no regular file and is shown as missing.
    std::error_code ec;
    // A relative record is looked for under the report's folder, an absolute one where it says.
    const fs::path file = fs::path(recorded).is_absolute() ? fs::path(recorded) : fs::path(folder) / recorded;
    fs::path href = fs::path(recorded);
    // Works on the names alone, without touching the disk, and needs both paths absolute, hence
    // the absolute folder. From /r/reports the file /r/units/a.jpg becomes ../units/a.jpg.
    if (href.is_absolute())
        href = href.lexically_relative(fs::absolute(folder, ec));
    if (!fs::is_regular_file(file, ec))
        return "<span class=\"missing\">" + HtmlEscape(recorded) + " (missing)</span>";
    // Percent-encodes byte by byte, so a space becomes %20 and a percent sign %25. The slash stays
    // plain because it separates folders.
    std::string url;
    // The byte must be unsigned: isalnum is undefined for negative values, and a negative char
    // would print as more than two hex digits.
    for (unsigned char c : href.generic_string()) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c == '~') {
            url += static_cast<char>(c);
        } else {
            // Exactly the percent sign, two hex digits and the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    // The url needs no HtmlEscape, since the loop left nothing in it but plain characters and
    // percent codes. The visible name is the raw one and does need it.
    return "<a href=\"" + url + "\">" + HtmlEscape(fs::path(recorded).filename().string()) + "</a>";
}

// Writes one test as a section. n counts from 1 and goes into the ids (test-1, captures-1), which
// keeps them unique as long as the caller passes a different n for each test.
void TestHtml(std::ostream& o, const std::string& folder, const UnitResult& u, size_t n,
              size_t of) {
    o << "<section id=\"test-" << n << "\"><h2>Test " << n << " of " << of << " · <span class=\""
      << (u.passed ? "pass\">PASS" : "fail\">FAIL") << "</span> · " << HtmlEscape(u.started)
      << "</h2>\n<p class=\"meta\">plan " << HtmlEscape(u.planName + " " + u.planVersion) << " · "
      << HtmlEscape(Facts(u)) << " · " << HtmlEscape(u.started) << " to " << HtmlEscape(u.ended)
      << " · test id " << HtmlEscape(u.testId) << "</p>\n";
    if (!u.reasons.empty()) {
        o << "<ul class=\"reasons\">";
        for (const FailReason& r : u.reasons)
            o << "<li>" << HtmlEscape(r.detail) << "</li>";
        o << "</ul>\n";
    }
    o << "<table id=\"captures-" << n << "\" class=\"rows\"><thead><tr><th>capture</th>"
      << "<th>picture</th><th>verdict</th><th>bytes</th><th>seconds</th><th>limits</th>"
      << "<th>files</th></tr></thead><tbody>\n";
    // One row per attempt, not per capture of the plan: "3.2" is the second attempt at capture 3,
    // and the retaken 3.1 keeps its own row.
    for (const CaptureTry& t : u.captures) {
        o << "<tr><td class=\"n\" data-label=\"capture\">" << t.number << "." << t.attempt
          << "</td><td data-label=\"picture\">" << HtmlEscape(t.kind) << "</td><td class=\""
          << (t.passed ? "pass" : "fail") << "\" data-label=\"verdict\">" << HtmlEscape(Verdict(t))
          << "</td><td class=\"n\" data-label=\"bytes\">" << Figure(static_cast<double>(t.bytes), 0)
          << "</td><td class=\"n\" data-label=\"seconds\">" << Figure(t.seconds, 2)
          << "</td><td data-label=\"limits\">";
        for (const LimitRow& l : t.limits)
            o << "<div class=\"" << (l.ok ? "" : "fail") << "\" data-limit=\"" << HtmlEscape(l.key)
              << "\">" << HtmlEscape(l.key) << " " << LimitText(l.limit) << " ["
              << HtmlEscape(l.section) << "]: " << HtmlEscape(Value(l)) << ", "
              << (l.ok ? "met" : "missed") << "</div>";
        // The line break is written when both a picture and a log are recorded, so a lone link
        // stands without an empty line.
        o << "</td><td data-label=\"files\">" << FileLink(folder, t.picture)
          << (t.picture.empty() || t.trafficLog.empty() ? "" : "<br>")
          << FileLink(folder, t.trafficLog) << "</td></tr>\n";
    }
    o << "</tbody></table></section>\n";
}

} // namespace

// The serial goes in unchanged, so it has to be one that can stand in a file name.
std::string TraceReportName(const std::string& serial) { return "trace-" + serial + ".html"; }

// The same facts as TestHtml gives, as plain text and therefore unescaped. Tests are numbered in
// the order of the vector.
std::string TraceText(const std::string& serial, const std::vector<UnitResult>& units) {
    std::ostringstream o;
    o << "Unit " << serial << ": " << units.size() << (units.size() == 1 ? " test" : " tests")
      << "\n";
    for (size_t i = 0; i < units.size(); ++i) {
        const UnitResult& u = units[i];
        // Held in a variable because it is needed twice: for the text, and to decide whether "; "
        // goes before the test id.
        const std::string facts = Facts(u);
        o << "\nTest " << i + 1 << " of " << units.size() << ": " << (u.passed ? "PASS" : "FAIL")
          << ", " << u.started << " to " << u.ended << ", plan " << u.planName << " "
          << u.planVersion << "\n  " << (facts.empty() ? "" : facts + "; ") << "test id "
          << u.testId << "\n";
        for (const CaptureTry& t : u.captures) {
            o << "  capture " << t.number << " attempt " << t.attempt << " " << t.kind << ": "
              << Verdict(t);
            // A try that brought no bytes has no transfer worth timing, so both figures are left
            // out together.
            if (t.bytes > 0)
                o << ", " << Figure(static_cast<double>(t.bytes), 0) << " bytes in "
                  << Figure(t.seconds, 2) << " s";
            o << "\n";
            for (const LimitRow& l : t.limits)
                o << "    " << l.key << " " << LimitText(l.limit) << " [" << l.section
                  << "]: " << Value(l) << ", " << (l.ok ? "met" : "missed") << "\n";
            if (!t.picture.empty())
                o << "    picture " << t.picture << "\n";
            if (!t.trafficLog.empty())
                o << "    traffic log " << t.trafficLog << "\n";
        }
        for (const FailReason& r : u.reasons)
            o << "  reason: " << r.detail << "\n";
    }
    return o.str();
}

bool WriteTraceReport(const std::string& path, const std::string& folder, const std::string& serial,
                      const std::vector<UnitResult>& units, std::string* error) {
    std::ostringstream o;
    // The last element decides the banner, so units must come oldest first: a FAIL followed by a
    // PASS reads "PASS at its last test of 2". With no tests the banner takes the failed style and
    // says that none is recorded; the empty check also guards back().
    const bool passed = !units.empty() && units.back().passed;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      << "<title>Unit " << HtmlEscape(serial) << "</title><style>" << ReportStyle()
      << "</style></head><body>\n<h1>Unit <span id=\"serial\">" << HtmlEscape(serial)
      << "</span></h1>\n<div id=\"verdict\" class=\"banner " << (passed ? "passed" : "failed")
      << "\">" << (units.empty() ? std::string("No test recorded")
                                 : std::string(passed ? "PASS" : "FAIL") + " at its last test of " +
                                       std::to_string(units.size()))
      << "</div>\n<p class=\"meta\">tarvik-snap " << TARVIK_VERSION << " · written "
      << HtmlEscape(IsoNow()) << " · capture N.A: capture N of the plan, attempt A</p>\n";
    for (size_t i = 0; i < units.size(); ++i)
        TestHtml(o, folder, units[i], i + 1, units.size());
    o << "</body></html>\n";
    // The page is built in memory and handed over in one piece; success and the error text are
    // those of WriteFileWhole.
    return WriteFileWhole(path, o.str(), error);
}

} // namespace line
