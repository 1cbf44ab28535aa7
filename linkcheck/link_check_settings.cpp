// The link check's reading of the settings file (ReadSettingsAsThePortDoes
// in link_check.h): the file read once by the one reader (ini_reader.h),
// every value as a capture takes it, against how it is written.
#include "link_check.h"

#include "capture_open.h"
#include "comm.h"
#include "ini_reader.h"
#include "line_words.h"
#include "link_check_words.h"
#include "quality_limits.h"
#include "settings.h"
#include "standard_speeds.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

using namespace linkcheck;

namespace {

using settings::kCommsKeys;
using settings::kCommsSection;

// A value as messages show it (escaped, cut), UTF-8.
std::string ShownValue(const std::string& v) {
    return Utf8(Comm::Shown(wxString::From8BitData(v.data(), v.size()), 40));
}

std::string Quoted(std::string_view line) {
    return "\"" + ShownValue(std::string(line)) + "\"";
}

std::string At(size_t number) {
    return "line " + std::to_string(number);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A number written plainly: decimal digits only.
bool PlainNumber(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <size_t N> int WordIndexAnyCase(const std::string& v, const char* const (&words)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (Lower(v) == Lower(words[i]))
            return static_cast<int>(i);
    return -1;
}

template <size_t N> std::string WordList(const char* const (&words)[N]) {
    std::string t;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            t += i + 1 == N ? " or " : ", ";
        t += words[i];
    }
    return t;
}

// The [comms] key the reader takes the line for (the first key it begins
// with), or -1.
int KeyOfLine(std::string_view line) {
    for (size_t k = 0; k < std::size(kCommsKeys); ++k)
        if (line.substr(0, std::strlen(kCommsKeys[k])) == kCommsKeys[k])
            return static_cast<int>(k);
    return -1;
}

// The lines of the file as the reader sees them. In a file whose lines end
// with LF, a CR alone is no line end its writer meant: the reader still
// ends the line there, cutting a value.
struct SeenLines {
    std::vector<ini::Line> lines;
    std::vector<bool> cutByCr; // ends at a lone CR, and more follows on its LF line
    explicit SeenLines(const std::string& text) {
        const bool lfLines = text.find('\n') != std::string::npos;
        ini::Lines reader(text);
        ini::Line line;
        while (reader.Next(&line)) {
            lines.push_back(line);
            cutByCr.push_back(lfLines && line.loneCr && line.next < text.size());
        }
    }
    // What the writer meant as the rest of line i's value, up to its LF.
    std::string RestAfter(size_t i) const {
        std::string rest;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            rest += std::string(j == i + 1 ? "" : "\r") + std::string(lines[j].text);
            if (!cutByCr[j])
                break;
        }
        return rest;
    }
};

// A key line inside [comms]: what the reader makes of it.
void NoteKeyLine(const SeenLines& seen, size_t i, int key, std::vector<size_t>& firstLine,
                 SettingsReading* r) {
    const std::string_view line = seen.lines[i].text;
    const std::string at = At(seen.lines[i].number);
    const char* name = kCommsKeys[key];
    std::string_view written, value;
    const bool hasEq = ini::SplitKeyLine(line, &written, &value);
    if (!hasEq)
        written = line;
    if (written != name)
        r->notes.push_back(Quoted(line) + " (" + at + ") is read as " + name +
                           ": the reader takes any line that begins with a key's name.");
    if (!hasEq) {
        r->notes.push_back(Quoted(line) + " (" + at + ") has no \"=\": not read.");
        return;
    }
    if (value.empty()) {
        r->notes.push_back(std::string(name) + " has no value (" + at +
                           "): not read, the default stays.");
        return;
    }
    if (firstLine[key] != 0) {
        r->notes.push_back(std::string("A second ") + name + " line (" + at +
                           ") is not read: the first (" + At(firstLine[key]) + ") counts.");
        return;
    }
    firstLine[key] = seen.lines[i].number;
    if (seen.cutByCr[i])
        r->notes.push_back(Quoted(line) + " (" + at +
                           ") is cut at a carriage return (CR) inside the line: the reader "
                           "ends a line at a lone CR, so " +
                           Quoted(seen.RestAfter(i)) + " is not part of the value. Remove the CR.");
    // Any other control character stays in the value as written.
    const auto control = std::find_if(value.begin(), value.end(), [](char ch) {
        const auto u = static_cast<unsigned char>(ch);
        return (u < 0x20 && ch != '\t') || u == 0x7f;
    });
    if (control != value.end() && key != 0) // Port has its own note
        r->notes.push_back(std::string(name) + "=" + ShownValue(std::string(value)) + " (" + at +
                           ") holds the control character " +
                           Utf8(Comm::Shown(std::string(1, *control))) +
                           ": the reader keeps it in the value.");
}

// Every line of the file the reader reads otherwise than it looks, or not
// at all: headers, keys outside [comms], unknown keys, repeated keys.
void NoteLines(const std::string& text, SettingsReading* r) {
    const SeenLines seen(text);
    const std::string header = std::string("[") + kCommsSection + "]";
    enum { Before, Inside, After } where = Before;
    std::vector<size_t> firstLine(std::size(kCommsKeys), 0);
    for (size_t i = 0; i < seen.lines.size(); ++i) {
        const std::string_view line = seen.lines[i].text;
        const std::string at = At(seen.lines[i].number);
        if (line.empty())
            continue;
        if (ini::IsHeader(line)) {
            if (where == Inside)
                where = After;
            if (ini::OpensSection(line, kCommsSection)) {
                if (where == Before)
                    where = Inside;
                else
                    r->notes.push_back("A second " + header + " section (" + at +
                                       ") is not read: only the first one counts.");
            } else if (Lower(std::string(line)).compare(0, header.size(), header) == 0) {
                r->notes.push_back("The header " + Quoted(line) + " (" + at + ") is not read as " +
                                   header + ": it must be exactly \"" + header +
                                   "\", in lower case, with nothing after the \"]\".");
            }
            continue;
        }
        if (line[0] == ';' || line[0] == '#')
            continue;
        const int key = KeyOfLine(line);
        const bool hasEq = line.find('=') != std::string_view::npos;
        if (where != Inside) {
            if (key >= 0 && hasEq && where == Before)
                r->notes.push_back(Quoted(line) + " (" + at + ") is not in the " + header +
                                   " section: not read.");
            continue;
        }
        if (key >= 0) {
            NoteKeyLine(seen, i, key, firstLine, r);
            continue;
        }
        std::string_view name, value;
        if (!ini::SplitKeyLine(line, &name, &value))
            continue; // a comment
        std::string hint;
        for (const char* k : kCommsKeys)
            if (Lower(std::string(name)) == Lower(k))
                hint = std::string(" Keys are case-sensitive: write ") + k + "=.";
        r->notes.push_back(Quoted(line) + " (" + at +
                           ") is not a setting the port reads: ignored." + hint);
    }
    if (where == Before)
        r->notes.push_back("There is no " + header +
                           " section: the port uses its built-in defaults.");
}

// A number of [comms] as the reader takes it, against how it is written.
void NoteNumber(const char* key, const std::string& written, SettingsReading* r) {
    const uint32_t n = ParseSettingNumber(written);
    const bool dataBits = std::strcmp(key, settings::kDataBits) == 0;
    const uint32_t taken = dataBits ? (n & 0xFF) : n;
    const std::string as = std::string(key) + "=" + ShownValue(written);
    if (!PlainNumber(written)) {
        std::string why;
        if (written[0] == '-')
            why = ": a minus sign counts down from 4294967296";
        else if (n == UINT32_MAX)
            why = ": too large, the largest number is taken";
        else if (taken == 0 && written.find_first_of("0123456789") == std::string::npos)
            why = ": it does not begin with digits";
        else
            why = ": only the digits at the start count";
        r->notes.push_back(as + " is read as " + std::to_string(taken) + why + ".");
    } else if (n == UINT32_MAX && written != "4294967295") {
        r->notes.push_back(as + " is read as 4294967295: too large.");
    } else if (dataBits && taken != n) {
        r->notes.push_back(as + " is read as " + std::to_string(taken) +
                           ": only the low 8 bits are kept.");
    }
    if (std::strcmp(key, settings::kSpeed) == 0) {
        if (taken == 0)
            r->notes.push_back("A speed of 0 means \"hang up\" to a serial port: the port "
                               "refuses to open with it.");
        else if (!settings::IsStandardSpeed(taken))
            r->notes.push_back("Speed " + std::to_string(taken) +
                               " is not a standard speed: the device may refuse it.");
    }
    if (dataBits && (taken < 5 || taken > 8))
        r->notes.push_back(std::to_string(taken) +
                           " data bits cannot be set on a serial port (5 to 8): the port "
                           "refuses to open.");
}

// A word of [comms] the reader does not take, and what stands in.
template <size_t N>
void NoteWord(const ini::IniText& file, const char* key, const char* const (&words)[N],
              const std::string& fallback, SettingsReading* r) {
    std::string written;
    if (!file.Value(kCommsSection, key, &written) || linewords::Code(words, written) >= 0)
        return;
    std::string note = std::string(key) + "=" + ShownValue(written) +
                       " is ignored: the reader takes only " + WordList(words) +
                       ", written exactly so; " + fallback + " is used.";
    const int near = WordIndexAnyCase(std::string(ini::Trim(written)), words);
    if (near >= 0)
        note += std::string(" Write ") + key + "=" + words[near] + ".";
    r->notes.push_back(note);
}

// The [quality] limits as a capture reads them: a section it refuses (a
// header in another case, a key given twice, a damaged reference) stops
// every capture, so the check does not call such a file ok.
void QualityNote(const std::string& text, const std::string& path, SettingsReading* r) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    picture::QualityLimits limits;
    std::string why;
    if (!picture::ParseQualityLimits(text, path, dir, false, &limits, &why))
        r->notes.push_back("The quality limits are refused, so no capture starts until this is "
                           "mended: " +
                           why + ".");
}

} // namespace

SettingsReading ReadSettingsAsThePortDoes(const wxString& settingsFile) {
    SettingsReading r;
    const ini::IniText file =
        ini::IniText::Read(std::string(settingsFile.mb_str(wxConvFile)), "it");
    r.settings = SettingsFrom(file, settingsFile);
    switch (file.FileState()) {
    case ini::IniText::State::Missing:
        return r; // no file: the built-in defaults
    case ini::IniText::State::Refused: {
        // "it is not a regular file (a FIFO)", "cannot read it: Permission denied"
        r.unreadable = true;
        std::string why = file.RefusedWhy();
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        r.notes.push_back(why + ": the port would use its built-in defaults.");
        return r;
    }
    case ini::IniText::State::Read:
        break;
    }
    r.exists = true;
    NoteLines(file.Text(), &r);

    // The values as the reader gives them, against how they are written.
    // A Port the port refuses is told in the port's own words, the line a
    // capture stops with.
    const LineSettings& line = r.settings.line;
    r.portRefusal = Utf8(Comm::PortRefusal(line));
    if (!r.portRefusal.empty())
        r.notes.push_back(r.portRefusal + ": a capture opens nothing.");
    else
        r.portNamed = line.portGiven;
    for (const char* key :
         {settings::kSpeed, settings::kDataBits, settings::kRxTimeout, settings::kTxTimeout,
          settings::kRxBufferSize, settings::kTxBufferSize}) {
        std::string written;
        if (file.Value(kCommsSection, key, &written))
            NoteNumber(key, written, &r);
    }
    NoteWord(file, settings::kStopBits, linewords::kStopBits, kStopText[0], &r);
    NoteWord(file, settings::kParity, linewords::kParity, ParityWords(0), &r);
    NoteWord(file, settings::kConnection, linewords::kConnection, ConnectionName(RS232_NONE), &r);

    if (line.connection == Modem && r.settings.modem.telephone.empty())
        r.notes.push_back("Connection=Modem but Telephone= is empty: the modem dials no number.");
    QualityNote(file.Text(), Utf8(settingsFile), &r);
    return r;
}
