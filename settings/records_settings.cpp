/*
 * Reads one section strictly, stopping at the first mistake with a sentence that names its line.
 * ReadRecordsSettings takes lines from ini::Lines, sorts headers with OpensSection and then
 * NearlyOpens, and splits the lines inside the section with SplitKeyLine. It goes on to the end of
 * the file after the section closes, since a second or misspelt header may still follow. Line
 * numbers start at 1, so 0 stands for "not seen yet" in both opened and serverLine.
 */
#include "records_settings.h"

#include "settings.h"

#include <string_view>

namespace settings {

namespace {

// "[records ]", "[ records]", "[Records]": meant for the section, opening
// nothing by the dialect's rule.
bool NearlyOpens(std::string_view line) {
    // The line must start with "[", as IsHeader has checked. "[Records] x" is cut to "Records";
    // without a "]" the whole rest is compared.
    const size_t close = line.find(']');
    std::string_view inner = ini::Trim(line.substr(1, close == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : close - 1));
    // sizeof counts the closing NUL, hence the 1 less. Equal lengths also keep the index below
    // within both strings.
    if (inner.size() != sizeof(kRecordsSection) - 1)
        return false;
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kRecordsSection[i])
            return false;
    }
    return true;
}

} // namespace

bool ReadRecordsSettings(const ini::IniText& file, const std::string& shown,
                         RecordsSettings* out, std::string* error) {
    *out = RecordsSettings();
    // Has to come before the Exists() test, which is false for a refused file as well and would
    // turn the refusal into a success with no server.
    if (file.FileState() == ini::IniText::State::Refused) {
        *error = file.RefusedWhy();
        return false;
    }
    if (!file.Exists())
        return true;
    ini::Lines lines(file.Text());
    ini::Line l;
    bool inside = false;
    size_t opened = 0;
    while (lines.Next(&l)) {
        const std::string at = shown + ", line " + std::to_string(l.number);
        if (ini::IsHeader(l.text)) {
            // The exact match is tried first because NearlyOpens accepts "[records]" too.
            inside = ini::OpensSection(l.text, kRecordsSection);
            if (inside && opened != 0) {
                *error = "a second [records] at " + at + " (the first is at line " +
                         std::to_string(opened) + ")";
                return false;
            }
            if (inside)
                opened = l.number;
            else if (NearlyOpens(l.text)) {
                *error = "the header " + std::string(l.text) + " at " + at +
                         " nearly opens [records]: write it exactly \"[records]\"";
                return false;
            }
            continue;
        }
        if (!inside || l.text.empty() || l.text[0] == ';' || l.text[0] == '#')
            continue;
        std::string_view name, value;
        if (!ini::SplitKeyLine(l.text, &name, &value)) {
            // The line itself is not repeated: it may hold a password.
            *error = "the line in [records] at " + at + " is not Key=value";
            return false;
        }
        // A line such as "=x" has an empty name and ends here as well.
        if (name != kServer) {
            *error = "unknown key " + std::string(name.substr(0, 40)) + " in [records] at " + at +
                     " (the section knows " + kServer + ")";
            return false;
        }
        if (out->serverLine != 0) {
            *error = std::string(kServer) + " is given twice in [records] at " + at +
                     " (first at line " + std::to_string(out->serverLine) + ")";
            return false;
        }
        if (value.empty()) {
            *error = std::string(kServer) + "= in [records] at " + at +
                     " is empty: name the server (postgresql://USER@HOST:PORT/DATABASE), or "
                     "leave the line out";
            return false;
        }
        // A copy, because value is a view into the file's text and *out may outlive it.
        out->server.assign(value.data(), value.size());
        out->serverLine = l.number;
    }
    return true;
}

} // namespace settings
