// The link check's reading of the settings file (ReadSettingsAsThePortDoes
// in link_check.h): every value as the port's reader takes it, against how
// it is written.
#include "link_check.h"

#include "comm.h"
#include "ini_reader.h"
#include "line_words.h"
#include "link_check_words.h"
#include "quality_limits.h"
#include "read_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

using namespace linkcheck;

namespace {

// The keys of [comms], in the order the port asks for them.
const char* const kKeys[] = {"Port",      "Speed",      "DataBits",     "StopBits",
                             "Parity",    "Connection", "ModemInit",    "Telephone",
                             "RxTimeout", "TxTimeout",  "RxBufferSize", "TxBufferSize"};
const uint32_t kStandardSpeeds[] = {300,   600,    1200,   2400,   4800,   9600,   19200,  38400,
                                    57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000};

// A value as messages show it (escaped, cut), UTF-8.
std::string ShownValue(const wxString& v) {
    return Utf8(Comm::Shown(v, 40));
}

std::string Bytes(const wxString& s) {
    wxCharBuffer b = s.To8BitData();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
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

bool StandardSpeed(uint32_t speed) {
    return std::find(std::begin(kStandardSpeeds), std::end(kStandardSpeeds), speed) !=
           std::end(kStandardSpeeds);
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
    std::string text, why;
    switch (files::ReadFileBounded(std::string(settingsFile.mb_str(wxConvFile)),
                                   files::kMaxTextFileBytes, "it", &text, &why)) {
    case files::ReadOutcome::Missing:
        return r; // no file: the built-in defaults
    case files::ReadOutcome::Refused:
        // "it is not a regular file (a FIFO)", "cannot read it: Permission denied"
        r.unreadable = true;
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        r.notes.push_back(why + ": the port would use its built-in defaults.");
        return r;
    case files::ReadOutcome::Read:
        break;
    }
    r.exists = true;

    // The lines as the reader sees them: ends LF, CR LF or CR; leading
    // blanks dropped.
    // In a file whose lines end with LF, a CR alone is no line end its
    // writer meant: the reader still ends the line there, cutting a value.
    std::vector<std::string> lines;
    std::vector<bool> cutByCr; // the line ends at a lone CR, and more follows on its LF line
    const bool lfLines = text.find('\n') != std::string::npos;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t b = 0;
        while (b < line.size() && IsBlank(line[b]))
            ++b;
        lines.push_back(line.substr(b));
        cutByCr.push_back(lfLines && end + 1 < text.size() && text[end] == '\r' &&
                          text[end + 1] != '\n');
        pos = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++pos;
    }

    auto quoted = [](const std::string& line) {
        return "\"" + Utf8(Comm::Shown(wxString::From8BitData(line.data(), line.size()), 40)) +
               "\"";
    };
    auto at = [](size_t i) { return "line " + std::to_string(i + 1); };

    enum { Before, Inside, After } where = Before;
    size_t firstLine[std::size(kKeys)];
    std::fill(std::begin(firstLine), std::end(firstLine), std::string::npos);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty())
            continue;
        if (line[0] == '[') {
            if (where == Inside)
                where = After;
            if (line == "[comms]") {
                if (where == Before)
                    where = Inside;
                else
                    r.notes.push_back("A second [comms] section (" + at(i) +
                                      ") is not read: only the first one counts.");
            } else if (Lower(line).compare(0, 7, "[comms]") == 0) {
                r.notes.push_back("The header " + quoted(line) + " (" + at(i) +
                                  ") is not read as [comms]: it must be exactly \"[comms]\", "
                                  "in lower case, with nothing after the \"]\".");
            }
            continue;
        }
        const char c = line[0];
        if (c == ';' || c == '#')
            continue;
        int key = -1;
        for (size_t k = 0; k < std::size(kKeys); ++k)
            if (line.compare(0, std::strlen(kKeys[k]), kKeys[k]) == 0) {
                key = static_cast<int>(k);
                break;
            }
        const size_t eq = line.find('=');
        if (where != Inside) {
            if (key >= 0 && eq != std::string::npos && where == Before)
                r.notes.push_back(quoted(line) + " (" + at(i) +
                                  ") is not in the [comms] section: not read.");
            continue;
        }
        if (key < 0) {
            if (eq == std::string::npos)
                continue; // a comment
            const std::string name = Trim(line.substr(0, eq));
            std::string hint;
            for (const char* k : kKeys)
                if (Lower(name) == Lower(k))
                    hint = std::string(" Keys are case-sensitive: write ") + k + "=.";
            r.notes.push_back(quoted(line) + " (" + at(i) +
                              ") is not a setting the port reads: ignored." + hint);
            continue;
        }
        const std::string name = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        if (name != kKeys[key])
            r.notes.push_back(quoted(line) + " (" + at(i) + ") is read as " + kKeys[key] +
                              ": the reader takes any line that begins with a key's name.");
        if (eq == std::string::npos) {
            r.notes.push_back(quoted(line) + " (" + at(i) + ") has no \"=\": not read.");
            continue;
        }
        if (Trim(line.substr(eq + 1)).empty()) {
            r.notes.push_back(std::string(kKeys[key]) + " has no value (" + at(i) +
                              "): not read, the default stays.");
            continue;
        }
        if (firstLine[key] != std::string::npos) {
            r.notes.push_back(std::string("A second ") + kKeys[key] + " line (" + at(i) +
                              ") is not read: the first (" + at(firstLine[key]) + ") counts.");
            continue;
        }
        firstLine[key] = i;
        if (cutByCr[i]) {
            // What the writer meant as the rest of the value, up to its LF.
            std::string rest;
            for (size_t j = i + 1; j < lines.size(); ++j) {
                rest += (j == i + 1 ? "" : "\r") + lines[j];
                if (!cutByCr[j])
                    break;
            }
            r.notes.push_back(quoted(line) + " (" + at(i) +
                              ") is cut at a carriage return (CR) inside the line: the reader "
                              "ends a line at a lone CR, so " +
                              quoted(rest) + " is not part of the value. Remove the CR.");
        }
        // Any other control character stays in the value as written.
        const std::string value = Trim(line.substr(eq + 1));
        const auto control = std::find_if(value.begin(), value.end(), [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return (u < 0x20 && ch != '\t') || u == 0x7f;
        });
        if (control != value.end() && key != 0) // Port has its own note
            r.notes.push_back(std::string(kKeys[key]) + "=" +
                              ShownValue(wxString::From8BitData(value.data(), value.size())) +
                              " (" + at(i) + ") holds the control character " +
                              Utf8(Comm::Shown(std::string(1, *control))) +
                              ": the reader keeps it in the value.");
    }
    if (where == Before)
        r.notes.push_back("There is no [comms] section: the port uses its built-in defaults.");

    // The values as the reader gives them, against how they are written.
    const IniFile ini(settingsFile);
    wxString v;
    Comm probe;
    LoadAsOpenDoes(probe, settingsFile);
    // A Port the port refuses is told in the port's own words, the line a
    // capture stops with.
    r.portRefusal = Utf8(probe.PortRefusal());
    if (!r.portRefusal.empty())
        r.notes.push_back(r.portRefusal + ": a capture opens nothing.");
    else if (ini.GetValue("comms", "Port", v))
        r.portNamed = true;
    struct NumberKey {
        const char* key;
        uint32_t least; // smaller values are worth a word (0: none)
    };
    for (const NumberKey& k :
         {NumberKey{"Speed", 1}, NumberKey{"DataBits", 0}, NumberKey{"RxTimeout", 0},
          NumberKey{"TxTimeout", 0}, NumberKey{"RxBufferSize", 0}, NumberKey{"TxBufferSize", 0}}) {
        if (!ini.GetValue("comms", k.key, v))
            continue;
        const std::string written = Bytes(v);
        uint32_t n = ParseSettingNumber(v);
        const bool dataBits = std::strcmp(k.key, "DataBits") == 0;
        const uint32_t taken = dataBits ? (n & 0xFF) : n;
        const std::string as = std::string(k.key) + "=" + ShownValue(v);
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
            r.notes.push_back(as + " is read as " + std::to_string(taken) + why + ".");
        } else if (n == UINT32_MAX && written != "4294967295") {
            r.notes.push_back(as + " is read as 4294967295: too large.");
        } else if (dataBits && taken != n) {
            r.notes.push_back(as + " is read as " + std::to_string(taken) +
                              ": only the low 8 bits are kept.");
        }
        if (std::strcmp(k.key, "Speed") == 0) {
            if (taken == 0)
                r.notes.push_back("A speed of 0 means \"hang up\" to a serial port: the port "
                                  "refuses to open with it.");
            else if (!StandardSpeed(taken))
                r.notes.push_back("Speed " + std::to_string(taken) +
                                  " is not a standard speed: the device may refuse it.");
        }
        if (dataBits && (taken < 5 || taken > 8))
            r.notes.push_back(std::to_string(taken) +
                              " data bits cannot be set on a serial port (5 to 8): the port "
                              "refuses to open.");
    }
    auto word = [&](const char* key, auto& words, const std::string& fallback) {
        if (!ini.GetValue("comms", key, v))
            return;
        const std::string written = Bytes(v);
        if (linewords::Code(words, written) >= 0)
            return;
        std::string note = std::string(key) + "=" + ShownValue(v) +
                           " is ignored: the reader takes only " + WordList(words) +
                           ", written exactly so; " + fallback + " is used.";
        const int near = WordIndexAnyCase(Trim(written), words);
        if (near >= 0)
            note += std::string(" Write ") + key + "=" + words[near] + ".";
        r.notes.push_back(note);
    };
    word("StopBits", linewords::kStopBits, kStopText[0]);
    word("Parity", linewords::kParity, ParityWords(0));
    word("Connection", linewords::kConnection, ConnectionName(RS232_NONE));

    if (probe.connection == Modem && Bytes(probe.telephone).empty())
        r.notes.push_back("Connection=Modem but Telephone= is empty: the modem dials no number.");
    QualityNote(text, Utf8(settingsFile), &r);
    return r;
}
