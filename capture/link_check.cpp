// The link check (see link_check.h): the settings as the reader takes them,
// the device, the port opened as a capture opens it, the modem, the camera's
// first answer, a speed search, and the port closed again.
#include "link_check.h"

#include "cam_thread.h"
#include "comm.h"
#include "inifile.h"
#include "port.h"
#include "port_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

namespace {

// The keys of [comms], in the order the port asks for them.
const char* const kKeys[] = {"Port",      "Speed",      "DataBits",     "StopBits",
                             "Parity",    "Connection", "ModemInit",    "Telephone",
                             "RxTimeout", "TxTimeout",  "RxBufferSize", "TxBufferSize"};
// Each word is compared byte for byte with the value in the file, so "1.50" or " 2" is not taken.
const char* const kStopWords[] = {"1", "1.5", "2"};
// The position in this table is the parity code that LineWords is given (0 none, 1 odd, 2 even, 3
// mark, 4 space), so a reordered word would make messages name the wrong parity.
const char* const kParityWords[] = {"none", "odd", "even", "mark", "space"};
// ConnectionName indexes this table by the connection code, so the order must follow those codes
// as well as hold the spellings the settings file may use.
const char* const kConnectionWords[] = {"RS422", "RS232_RTSCTS", "Modem", "RS485", "RS232_NONE"};
const char* const kStopText[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
// A speed outside this table only earns a note in the settings step; the port is still asked for
// it, and the driver decides.
const uint32_t kStandardSpeeds[] = {300,   600,    1200,   2400,   4800,   9600,   19200,  38400,
                                    57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000};

// The board run's start, as RunBoard makes it.
constexpr uint32_t kBoardReadTimeoutMs = 10000; // as the board run waits for a frame
// The pause is slept in 20 ms slices by BoardAcknowledges, so this value should stay a multiple of
// 20: 1000 gives 50 slices.
constexpr unsigned kBoardSettleMs = 1000;       // as the board run pauses before '='

std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str().data());
}

// A value as messages show it (escaped, cut), UTF-8.
std::string ShownValue(const wxString& v) {
    return Utf8(Comm::Shown(v, 40));
}

// One byte for each character, the reverse of From8BitData, so comparisons and lengths work on the
// bytes as they stand in the file. A conversion that yields no buffer gives an empty string.
std::string Bytes(const wxString& s) {
    wxCharBuffer b = s.To8BitData();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}

// A fixed set of six characters rather than isspace, so the result does not depend on the locale
// and a negative char needs no cast.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Moves both ends inwards and stops when they meet, so a string of blanks gives "" and blanks
// between words stay.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Works on its own copy. The cast to unsigned char is needed because std::tolower is undefined for
// a negative value, which a byte above 0x7F is where char is signed.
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

// The array's size is part of the parameter type, so each table is searched to its own end without
// a separate count. Returns -1 when no word is exactly equal.
template <size_t N> int WordIndex(const std::string& v, const char* const (&words)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (v == words[i])
            return static_cast<int>(i);
    return -1;
}

// Serves only to suggest a spelling: "rs485" finds RS485 here although WordIndex, which decides
// whether a value is taken, gives -1 for it.
template <size_t N> int WordIndexAnyCase(const std::string& v, const char* const (&words)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (Lower(v) == Lower(words[i]))
            return static_cast<int>(i);
    return -1;
}

// Joins with commas and puts " or " before the last word: the stop words become "1, 1.5 or 2".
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

// The limit of 5 is the length of kConnectionWords; a code beyond it is shown as a number instead
// of reading past the table.
std::string ConnectionName(unsigned c) {
    return c < 5 ? kConnectionWords[c] : "connection " + std::to_string(c);
}

// The line in words: "57600 bit/s, 8 data bits, no parity, 1 stop bit".
std::string LineWords(uint32_t speed, unsigned dataBits, unsigned parity, unsigned stopBits) {
    // The codes may come from a driver as well as from the settings, so a parity of 5 or more, or
    // a stop bits code of 3 or more, is written as its number and never used as an index.
    std::string t = std::to_string(speed) + " bit/s, " + std::to_string(dataBits) + " data bits, ";
    t += parity == 0 ? std::string("no parity")
                     : (parity < 5 ? std::string(kParityWords[parity]) + " parity"
                                   : "parity code " + std::to_string(parity));
    t += ", ";
    t += stopBits < 3 ? kStopText[stopBits] : "stop bits code " + std::to_string(stopBits);
    return t;
}

// The settings as Open takes them: defaults, then the file when it exists.
void LoadAsOpenDoes(Comm& probe, const wxString& file) {
    // The order matters: the path is set first because LoadSettings takes no argument, and the
    // defaults come before the load so that a key the file lacks keeps its default.
    probe.settingsFile = file;
    probe.SetDefaults();
    if (wxFileExists(file))
        probe.LoadSettings();
}

// The result word in a modem's reply, or "" when none of them is in it.
std::string ResultWord(const std::string& reply) {
    // NO CARRIER before the others: a reply can hold several words, the
    // longer ones are looked for first so that "NO ANSWER" is not "ANSWER".
    static const char* const kWords[] = {"NO DIALTONE", "NO CARRIER", "NO ANSWER",
                                         "CONNECT",     "BUSY",       "ERROR"};
    // The word that begins earliest in the reply wins, wherever it stands in the table. In
    // "\r\nBUSY\r\nNO CARRIER", NO CARRIER is found first at 8, then BUSY at 2 replaces it, so the
    // result is BUSY. With no word found, the string stays empty.
    size_t best = std::string::npos;
    std::string word;
    for (const char* w : kWords) {
        const size_t at = reply.find(w);
        if (at != std::string::npos && at < best) {
            best = at;
            word = w;
        }
    }
    return word;
}

// Takes the words ResultWord can return and gives each its advice; another word gives "". A word
// added to ResultWord's table needs a sentence here too, or the modem step would print an empty
// explanation.
std::string ResultMeaning(const std::string& word) {
    if (word == "CONNECT")
        return "the call is connected";
    if (word == "NO CARRIER")
        return "the call was answered by no modem, or the carrier was lost: check the number "
               "and that the camera's modem is switched on and set to answer";
    if (word == "BUSY")
        return "the number is engaged: the line at the camera's end is in use; try again later";
    if (word == "NO DIALTONE")
        return "the modem hears no dial tone: check the telephone cable between the modem and "
               "the wall socket";
    if (word == "NO ANSWER")
        return "nobody picked up at the number: check that the camera's modem is switched on "
               "and set to answer calls";
    if (word == "ERROR")
        return "the modem refused the dial command: check Telephone= (digits and dial "
               "characters only) and ModemInit=";
    return "";
}

// The mask keeps the low byte, so at most two digits are written: "0x06" and its terminator take 5
// of the 8 bytes.
std::string Hex(int value) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", static_cast<unsigned>(value) & 0xFF);
    return b;
}

} // namespace

const char* LinkVerdictWord(LinkVerdict verdict) {
    // There is no default label, so a compiler that checks enum switches can point out a new
    // verdict that has no word here. Skipped leaves the switch and shares the last return with a
    // value outside the enum.
    switch (verdict) {
    case LinkVerdict::Ok:
        return "ok";
    case LinkVerdict::Warning:
        return "warning";
    case LinkVerdict::Failed:
        return "failed";
    case LinkVerdict::Skipped:
        break;
    }
    return "skipped";
}

const char* LinkOutcomeWord(LinkOutcome outcome) {
    // Built like LinkVerdictWord: Cancelled takes the return after the switch, and so does a value
    // outside the enum.
    switch (outcome) {
    case LinkOutcome::CameraAnswered:
        return "camera_answered";
    case LinkOutcome::SettingsUnreadable:
        return "settings_unreadable";
    case LinkOutcome::PortNotOpened:
        return "port_not_opened";
    case LinkOutcome::ModemFailed:
        return "modem_failed";
    case LinkOutcome::CameraSilent:
        return "camera_silent";
    case LinkOutcome::OtherSpeed:
        return "other_speed";
    case LinkOutcome::Cancelled:
        break;
    }
    return "cancelled";
}

// Works in two passes. The first walks the raw lines, imitating the port's reader, and notes each
// line that is not read or is read otherwise than it looks. The second asks IniFile for the values
// and notes what each number or word becomes. Nothing is opened but the file, and nothing is
// corrected: the caller gets notes, and portNamed only when the Port value is usable.
SettingsReading ReadSettingsAsThePortDoes(const wxString& settingsFile) {
    SettingsReading r;
    const std::string path = Utf8(settingsFile);
    struct stat st;
    if (stat(settingsFile.mb_str(wxConvFile), &st) != 0)
        return r; // no file: the built-in defaults
    // Checked before opening because a directory may open for reading and yield no text, and a
    // FIFO could block the open until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        r.unreadable = true;
        r.notes.push_back("It is not a regular file: the port would use its built-in defaults.");
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.unreadable = true;
        r.notes.push_back(std::string("It cannot be read (") + std::strerror(errno) +
                          "): the port would use its built-in defaults.");
        return r;
    }
    // Set only once the file is open, so Run can tell a missing file (exists and unreadable both
    // false) from one that is there but cannot be used.
    r.exists = true;
    // The stream is binary and the text is taken whole, so each CR is still there for the line
    // splitting below.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The lines as the reader sees them: ends LF, CR LF or CR; leading
    // blanks dropped.
    // In a file whose lines end with LF, a CR alone is no line end its
    // writer meant: the reader still ends the line there, cutting a value.
    std::vector<std::string> lines;
    // Runs parallel to lines: one entry is pushed to each for every line, so the same index serves
    // both, and index + 1 is the line number shown in the notes.
    std::vector<bool> cutByCr; // the line ends at a lone CR, and more follows on its LF line
    const bool lfLines = text.find('\n') != std::string::npos;
    // Example: "Speed=57\r600\n" gives the line "Speed=57", marked as cut because its CR at 8 is
    // followed by '6', and then the line "600", which ends at the LF and is not marked. A last
    // line with no line end is taken up to the end of the text.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t b = 0;
        while (b < line.size() && IsBlank(line[b]))
            ++b;
        lines.push_back(line.substr(b));
        // The test on end + 1 keeps the look-ahead inside the text, so a CR that is the file's
        // last byte does not count as a cut. In a file with no LF at all, CR is the normal line
        // end and nothing is marked.
        cutByCr.push_back(lfLines && end + 1 < text.size() && text[end] == '\r' &&
                          text[end + 1] != '\n');
        pos = end + 1;
        // pos already stands after the CR; this second step passes the LF of a CR LF pair, which
        // would otherwise add an empty line and shift the later line numbers.
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++pos;
    }

    // Goes through Comm::Shown so that a control character in the line is escaped and a long line
    // is cut before it reaches a message.
    auto quoted = [](const std::string& line) {
        return "\"" + Utf8(Comm::Shown(wxString::From8BitData(line.data(), line.size()), 40)) +
               "\"";
    };
    auto at = [](size_t i) { return "line " + std::to_string(i + 1); };

    // Goes one way only, Before to Inside to After: the first exact [comms] header opens the
    // section and the next header of any kind ends it for good, so a later [comms] finds After and
    // is reported as not read.
    enum { Before, Inside, After } where = Before;
    // For each key, the index of the line whose value counts; npos while none has been found.
    size_t firstLine[std::size(kKeys)];
    std::fill(std::begin(firstLine), std::end(firstLine), std::string::npos);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty())
            continue;
        if (line[0] == '[') {
            // Done before the header's name is looked at. For two [comms] sections in a row this
            // turns Inside into After first, so the second one gets the note instead of being read
            // as a continuation.
            if (where == Inside)
                where = After;
            if (line == "[comms]") {
                if (where == Before)
                    where = Inside;
                else
                    r.notes.push_back("A second [comms] section (" + at(i) +
                                      ") is not read: only the first one counts.");
            } else if (Lower(line).compare(0, 7, "[comms]") == 0) {
                // Reached by "[Comms]" or "[comms] x": the first seven characters match in any
                // case, but the whole line is not the exact header. The state is not set to
                // Inside, so the settings under it are reported or passed over as outside the
                // section.
                r.notes.push_back("The header " + quoted(line) + " (" + at(i) +
                                  ") is not read as [comms]: it must be exactly \"[comms]\", "
                                  "in lower case, with nothing after the \"]\".");
            }
            continue;
        }
        const char c = line[0];
        if (c == ';' || c == '#')
            continue;
        // Matches by prefix, as the reader does, so "Speed2=9600" finds Speed. No key in kKeys is
        // the beginning of another, so the first match is the only possible one; a new key should
        // keep that true.
        int key = -1;
        for (size_t k = 0; k < std::size(kKeys); ++k)
            if (line.compare(0, std::strlen(kKeys[k]), kKeys[k]) == 0) {
                key = static_cast<int>(k);
                break;
            }
        const size_t eq = line.find('=');
        // Only a key line ahead of the section is reported. After the section, the same names may
        // belong to another section, so those lines are passed over in silence.
        if (where != Inside) {
            if (key >= 0 && eq != std::string::npos && where == Before)
                r.notes.push_back(quoted(line) + " (" + at(i) +
                                  ") is not in the [comms] section: not read.");
            continue;
        }
        if (key < 0) {
            if (eq == std::string::npos)
                continue; // a comment
            // The name is compared without regard to case just for the hint: "speed = 9600" is
            // ignored by the port, and the note adds "write Speed=.".
            const std::string name = Trim(line.substr(0, eq));
            std::string hint;
            for (const char* k : kKeys)
                if (Lower(name) == Lower(k))
                    hint = std::string(" Keys are case-sensitive: write ") + k + "=.";
            r.notes.push_back(quoted(line) + " (" + at(i) +
                              ") is not a setting the port reads: ignored." + hint);
            continue;
        }
        // Without "=" the whole line stands as the name, so a line such as "Speed 9600" gets two
        // notes: how it is matched, and that it is not read.
        const std::string name = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        if (name != kKeys[key])
            r.notes.push_back(quoted(line) + " (" + at(i) + ") is read as " + kKeys[key] +
                              ": the reader takes any line that begins with a key's name.");
        if (eq == std::string::npos) {
            r.notes.push_back(quoted(line) + " (" + at(i) + ") has no \"=\": not read.");
            continue;
        }
        // This comes before firstLine is set, so an empty setting does not use up its key: after
        // "Speed=", a later "Speed=9600" is the one that counts and is not called a second line.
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
        // From here on the line is the one whose value counts; the remaining checks concern only
        // such lines.
        firstLine[key] = i;
        // Reports what was lost. For "Speed=57\r600\r0\n", the pieces "600" and "0" are joined
        // again with a CR between them; the loop stops after "0" because that piece ended at the
        // LF.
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
        // The cast matters: bytes from 0x80 up are negative where char is signed and would count
        // as below 0x20, so accented or UTF-8 text would be reported as control characters. A tab
        // inside a value is let through.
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
    // Still Before after the last line means that no exact [comms] header was met; a near miss
    // such as "[Comms]" gets this note as well as its own.
    if (where == Before)
        r.notes.push_back("There is no [comms] section: the port uses its built-in defaults.");

    // The values as the reader gives them, against how they are written.
    const IniFile ini(settingsFile);
    // Shared by the checks below: each GetValue call refills it, and the word lambda captures it
    // by reference.
    wxString v;
    // portNamed is set only in the last branch. When Port is present but refused it stays false,
    // and Run tells that from an absent Port by asking for the value again.
    if (ini.GetValue("comms", "Port", v)) {
        if (v.find(wxUniChar(0)) != wxString::npos)
            r.notes.push_back("Port=" + ShownValue(v) +
                              " holds a NUL character: the port refuses it and does not open.");
        else if (Bytes(v).size() >= Comm::kPortNameSize)
            r.notes.push_back("Port=" + ShownValue(v) +
                              " is longer than 7 characters: the port refuses it and does not "
                              "open.");
        else
            r.portNamed = true;
    }
    struct NumberKey {
        const char* key;
        uint32_t least; // smaller values are worth a word (0: none)
    };
    // Each number is shown as the port will take it, not as it was written; the checks on Speed
    // and DataBits then judge the taken value.
    for (const NumberKey& k :
         {NumberKey{"Speed", 1}, NumberKey{"DataBits", 0}, NumberKey{"RxTimeout", 0},
          NumberKey{"TxTimeout", 0}, NumberKey{"RxBufferSize", 0}, NumberKey{"TxBufferSize", 0}}) {
        if (!ini.GetValue("comms", k.key, v))
            continue;
        const std::string written = Bytes(v);
        uint32_t n = ParseSettingNumber(v);
        const bool dataBits = std::strcmp(k.key, "DataBits") == 0;
        // DataBits keeps only its low byte: 264 becomes 8, which gets the note about the low 8
        // bits and then passes the range check, while 9 stays 9 and fails it.
        const uint32_t taken = dataBits ? (n & 0xFF) : n;
        const std::string as = std::string(k.key) + "=" + ShownValue(v);
        // The reasons are tried from the most particular to the general one. "9600 baud" has no
        // minus sign, is not at the limit and holds digits, so it ends at the last: only the
        // digits at the start count.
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
            // UINT32_MAX marks a number that did not fit, but it is also a number that can be
            // written, so the spelling decides: "5000000000" gets this note, "4294967295" does
            // not.
            r.notes.push_back(as + " is read as 4294967295: too large.");
        } else if (dataBits && taken != n) {
            r.notes.push_back(as + " is read as " + std::to_string(taken) +
                              ": only the low 8 bits are kept.");
        }
        if (std::strcmp(k.key, "Speed") == 0) {
            // Zero is tested first because it stops the port from opening, whereas a speed missing
            // from the standard table is only a doubt about the device.
            if (taken == 0)
                r.notes.push_back("A speed of 0 means \"hang up\" to a serial port: the port "
                                  "refuses to open with it.");
            else if (!StandardSpeed(taken))
                r.notes.push_back("Speed " + std::to_string(taken) +
                                  " is not a standard speed: the device may refuse it.");
        }
        // Applied to the taken value, after the mask, since that is what the port is asked for;
        // the line step never gets that far with a value outside 5 to 8.
        if (dataBits && (taken < 5 || taken > 8))
            r.notes.push_back(std::to_string(taken) +
                              " data bits cannot be set on a serial port (5 to 8): the port "
                              "refuses to open.");
    }
    // Generic in words because the three tables differ in length. An absent key or an exact word
    // adds nothing; otherwise the note names the accepted words and the fallback. The fallback
    // texts passed in below must agree with what the port uses by default.
    auto word = [&](const char* key, auto& words, const std::string& fallback) {
        if (!ini.GetValue("comms", key, v))
            return;
        const std::string written = Bytes(v);
        if (WordIndex(written, words) >= 0)
            return;
        std::string note = std::string(key) + "=" + ShownValue(v) +
                           " is ignored: the reader takes only " + WordList(words) +
                           ", written exactly so; " + fallback + " is used.";
        // Looks again without blanks and case. "Even" is not taken, but here it finds "even", and
        // the note ends with "Write Parity=even."; for "both" nothing is found and no advice is
        // added.
        const int near = WordIndexAnyCase(Trim(written), words);
        if (near >= 0)
            note += std::string(" Write ") + key + "=" + words[near] + ".";
        r.notes.push_back(note);
    };
    word("StopBits", kStopWords, "1 stop bit");
    word("Parity", kParityWords, "no parity");
    word("Connection", kConnectionWords, "RS232_NONE");

    Comm probe;
    // Judged on a loaded Comm rather than on the text, so the defaults are counted in: Telephone
    // may be empty because the line is absent as well as because it has no value.
    LoadAsOpenDoes(probe, settingsFile);
    if (probe.connection == Modem && Bytes(probe.telephone).empty())
        r.notes.push_back("Connection=Modem but Telephone= is empty: the modem dials no number.");
    return r;
}

LinkCheck::LinkCheck(LinkCheckRequest request_) : request(std::move(request_)) {}

LinkCheck::~LinkCheck() = default;

// Meant to be called from another thread while Run works. The flag is set before the handle is
// read, and Sync publishes its handle before it reads the flag, so whichever comes first, either
// this call finds the handle or Sync finds the flag. Swapping either pair would open a gap in
// which a cancel is lost.
void LinkCheck::Cancel() {
    cancelled.store(true);
    std::shared_ptr<StopRequest> stop;
    {
        // The lock covers only the copying of the pointer. The copy keeps the StopRequest alive
        // even if Sync clears currentStop meanwhile, and Request runs without the lock held.
        std::lock_guard<std::mutex> lock(stopMutex);
        stop = currentStop;
    }
    if (stop)
        stop->Request(); // cancels gComm too
    else
        gComm.Cancel();
}

// Sync passes its worker's handle before the exchange and null after it; while it is null, Cancel
// goes to gComm directly.
void LinkCheck::SetStop(std::shared_ptr<StopRequest> stop) {
    std::lock_guard<std::mutex> lock(stopMutex);
    currentStop = std::move(stop);
}

// Uses the port that gComm holds, so the port must be open. Both counts are filled in on success,
// failure and cancel alike, since Run words its message from them. The result is true only when
// the camera answered and no cancel has come.
bool LinkCheck::Sync(int* attempts, int* acknowledged) {
    // The run's own sync, on a worker object that never starts a thread:
    // the same frames, the same waits, the same limits as a capture.
    CamThread worker(nullptr, 0, 5, 7, wxTHREAD_JOINABLE);
    // Published before the flag is tested on the next line; see Cancel for why this order is
    // needed.
    SetStop(worker.StopHandle());
    if (cancelled.load())
        worker.RequestStop();
    const bool ok = worker.SyncCamera();
    // Withdrawn before the worker goes out of scope, so that a later Cancel no longer addresses an
    // exchange that is over.
    SetStop(nullptr);
    *attempts = worker.FactsHandle()->syncAttempts;
    *acknowledged = worker.FactsHandle()->syncAcknowledged;
    return ok && !cancelled.load();
}

// The answer tells the caller why it failed: -1 when no answer was received, or when a cancel
// ended the pause before the command was sent, and otherwise the type of the frame that came
// instead of an acknowledgement.
bool LinkCheck::BoardAcknowledges(int* answer) {
    // As the board run begins: its read time-out, both lines raised, its
    // pause, then its first command, which asks for no picture.
    gComm.SetReadTimeout(kBoardReadTimeoutMs);
    gComm.SetDtr(true);
    gComm.SetRts(true);
    // Sleeps in short slices, so a cancel is noticed after about 20 ms instead of at the end of
    // the full second.
    for (unsigned slept = 0; slept < kBoardSettleMs && !cancelled.load(); slept += 20)
        wxMilliSleep(20);
    *answer = -1;
    if (cancelled.load())
        return false;
    const uint8_t mode = 'M';
    const bool ok = gComm.SendBoardCommand('=', '1', &mode, 1);
    *answer = gComm.LastBoardAnswer();
    return ok && !cancelled.load();
}

// Runs the steps in a fixed order: settings, device, line, modem, camera, speed, close. Each way
// out reports all seven, through skipRest where a step was not reached, so a caller can count on
// one result per step. After the port has opened, each path leads to a close: Open's own when it
// gives 7, or the last step's.
LinkCheckResult LinkCheck::Run(const StepSink& onStep) {
    LinkCheckResult result;
    // The step is stored first and the sink is then given the stored one, so what is shown live
    // and what the result holds are the same.
    auto emit = [&](LinkStep step) {
        result.steps.push_back(step);
        if (onStep)
            onStep(result.steps.back());
    };
    // Makes the step's record and announces it, so it must be called before the step's work
    // begins; the announcement is what is seen during a wait. Once cancelled, nothing more is
    // announced. An id not named in the chain is announced as closing the port.
    auto step = [this](const char* id, const char* title) {
        if (activity && !cancelled.load()) {
            const std::string what =
                std::string(id) == "settings" ? "reading the settings file"
                : std::string(id) == "device" ? "opening the port"
                : std::string(id) == "line"   ? "setting the line"
                : std::string(id) == "modem"  ? "dialling the modem"
                : std::string(id) == "camera"
                    ? (request.board ? "waiting up to 10 s for the board's answer"
                                     : "SYNC, up to " + std::to_string(CamThread::kSyncAttempts) +
                                           " attempts")
                : std::string(id) == "speed" ? "trying the other speeds"
                                             : "closing the port";
            activity(std::string(title) + ": " + what + " \u2026");
        }
        LinkStep s;
        s.id = id;
        s.title = title;
        return s;
    };
    // The steps that were not reached, each with why.
    auto skipRest = [&](std::initializer_list<std::pair<const char*, const char*>> rest,
                        const std::string& why) {
        // The steps are emitted in the order given, so callers must list them in the order of the
        // run.
        for (const auto& [id, title] : rest) {
            LinkStep s = step(id, title);
            s.verdict = LinkVerdict::Skipped;
            s.sentences.push_back(why);
            emit(s);
        }
    };
    const std::pair<const char*, const char*> kDevice{"device", "Device"},
        kLine{"line", "Line settings"}, kModem{"modem", "Modem"}, kCamera{"camera", "Camera"},
        kSpeed{"speed", "Other speeds"}, kClose{"close", "Leaving the link"};
    const std::string cancelledWhy = "Not checked: the check was cancelled.";

    // --- The settings file.
    wxFileName name(request.settingsFile);
    // Made absolute for the messages, so the user can find the file whatever the working
    // directory; reading and opening still use the path as requested.
    name.MakeAbsolute();
    result.settingsPath = Utf8(name.GetFullPath());
    const SettingsReading reading = ReadSettingsAsThePortDoes(request.settingsFile);
    // A Comm of its own, so the settings can be shown and the device examined before gComm is
    // touched.
    Comm probe;
    LoadAsOpenDoes(probe, request.settingsFile);
    // Must agree with the Open call further down: the board run passes 38400 and RS485 and so
    // overrides the file, while the direct run uses the file's values. The speed search also skips
    // openSpeed.
    const uint32_t openSpeed = request.board ? 38400 : probe.speed;
    const unsigned openConnection = request.board ? unsigned{RS485} : probe.connection;
    result.configuredSpeed = openSpeed;
    {
        LinkStep s = step("settings", "Settings file");
        if (reading.unreadable) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The settings file " + result.settingsPath +
                                  " is there but cannot be used.");
        } else if (!reading.exists) {
            s.verdict = LinkVerdict::Warning;
            s.sentences.push_back("There is no settings file at " + result.settingsPath +
                                  ": the port uses its built-in defaults.");
        } else {
            // One note is enough for a warning; the notes themselves follow the opening sentence
            // in the order they were found.
            s.verdict = reading.notes.empty() ? LinkVerdict::Ok : LinkVerdict::Warning;
            s.sentences.push_back("Read " + result.settingsPath + ".");
        }
        s.sentences.insert(s.sentences.end(), reading.notes.begin(), reading.notes.end());
        // Left out for an unusable file, because the check ends there and no port is opened with
        // these values.
        if (!reading.unreadable) {
            std::string uses = "The port will use " + std::string(probe.portName) + ", " +
                               LineWords(openSpeed, probe.dataBits, probe.parity, probe.stopBits) +
                               ", " + ConnectionName(openConnection) + "; read time-out " +
                               std::to_string(probe.rxTimeout) + " ms, write time-out " +
                               std::to_string(probe.txTimeout) + " ms.";
            s.sentences.push_back(uses);
            if (request.board && (probe.speed != 38400 || probe.connection != RS485))
                s.sentences.push_back("The board run always opens at 38400 bit/s as RS485, "
                                      "whatever the file says (it says " +
                                      std::to_string(probe.speed) + " bit/s, " +
                                      ConnectionName(probe.connection) + ").");
        }
        emit(s);
        if (reading.unreadable) {
            result.outcome = LinkOutcome::SettingsUnreadable;
            skipRest({kDevice, kLine, kModem, kCamera, kSpeed, kClose},
                     "Not checked: the settings file cannot be used.");
            return result;
        }
    }

    // --- The device, without opening it.
    const bool portRefused = [&] {
        wxString v;
        // True only when the file holds a Port value that the reading did not accept. A file
        // without Port is no refusal: the default name is examined instead.
        return IniFile(request.settingsFile).GetValue("comms", "Port", v) && !reading.portNamed;
    }();
    // Kept beyond the device step because the line step uses it to explain data bits and parity
    // that differ from what was asked.
    bool pseudoTerminal = false;
    {
        LinkStep s = step("device", "Device");
        bool stop = false;
        if (portRefused) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The Port value cannot name a device (see the settings "
                                  "file): nothing is opened.");
            stop = true;
        } else {
            const PortInfo info = DescribePort(probe.portName);
            pseudoTerminal = info.driver == "pty";
            const std::string port = probe.portName;
            const std::string device = info.device.empty() ? port : info.device;
            s.verdict = LinkVerdict::Ok;
            s.sentences.push_back((reading.portNamed
                                       ? "Port=" + port
                                       : "No Port in the settings: the default " + port) +
                                  " is " + device + ".");
            // May be called more than once: a path that is no terminal and also not accessible
            // gets both sentences in a single run.
            auto fail = [&](const std::string& sentence) {
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back(sentence);
                stop = true;
            };
            // Presence is tested first, then the console, as either settles the matter alone; only
            // a device that passes both has its type, access rights and holders examined.
            if (!info.present) {
                fail(device + " does not exist: is the adapter plugged in, and is it the "
                              "right name? (tarvik-snap --list-ports lists the ports.)");
            } else if (info.isConsole) {
                fail(device + " is the machine's system console, which is never opened for a "
                              "camera: name the camera's port with Port= in the [comms] "
                              "section of the settings file (tarvik-snap --list-ports lists "
                              "the ports).");
            } else {
                if (!info.isTerminal)
                    fail(device + " is not a serial port (not a terminal device).");
                if (!info.readable || !info.writable) {
                    std::string hint = info.accessHint.empty() ? "" : ": " + info.accessHint;
                    fail("You may not " +
                         std::string(!info.readable && !info.writable ? "read or write"
                                     : !info.readable                 ? "read"
                                                                      : "write") +
                         " " + device +
                         (info.group.empty() ? ""
                                             : " (it belongs to the group " + info.group + ")") +
                         hint + ".");
                }
                // Another program with the device open need not keep us out
                // (a terminal program may not lock): opening it tells. Named
                // here so that a refusal can be traced to its holder. The
                // program serving a pseudo-terminal's other end (a
                // simulator) is the camera's side of the line: named only.
                for (const PortHolder& h : info.holders) {
                    const std::string who = "process " + std::to_string(h.pid) +
                                            (h.program.empty() ? "" : " (" + h.program + ")");
                    // The other end's holder is expected, so it leaves the verdict alone and the
                    // loop goes on to the next holder.
                    if (h.otherEnd) {
                        s.sentences.push_back(device +
                                              " is a pseudo-terminal; its other end is "
                                              "held by " +
                                              who + ".");
                        continue;
                    }
                    // Only an Ok is changed, so a device that has already failed is not softened
                    // to a warning by being in use.
                    if (s.verdict == LinkVerdict::Ok)
                        s.verdict = LinkVerdict::Warning;
                    s.sentences.push_back(device + " is in use by " + who +
                                          ": if that program talks to the port, close it first.");
                }
            }
            // Collected for failed devices too, since knowing what the device is helps to find a
            // wrong name. Each part adds ", " only when something stands before it.
            std::string what;
            if (!info.description.empty())
                what += info.description;
            // Both numbers must be known (not negative) for the pair to mean anything; %04x pads
            // them, so 0x5c and 0x1 are shown as 005c:0001.
            if (info.usbVendor >= 0 && info.usbProduct >= 0) {
                char ids[32];
                std::snprintf(ids, sizeof ids, "USB %04x:%04x", info.usbVendor, info.usbProduct);
                what += (what.empty() ? "" : ", ") + std::string(ids);
            }
            // A maker or product name that already stands in the text is left out, so a
            // description that contains both is not followed by the same words again.
            for (const std::string* part : {&info.manufacturer, &info.product})
                if (!part->empty() && what.find(*part) == std::string::npos)
                    what += (what.empty() ? "" : ", ") + *part;
            if (!info.serialNumber.empty())
                what += (what.empty() ? "" : ", ") + ("serial number " + info.serialNumber);
            if (!info.driver.empty())
                what += (what.empty() ? "" : ", ") + ("driver " + info.driver);
            if (!what.empty())
                s.sentences.push_back("It is: " + what + ".");
        }
        emit(s);
        if (stop) {
            result.outcome = LinkOutcome::PortNotOpened;
            skipRest({kLine, kModem, kCamera, kSpeed, kClose},
                     "Not checked: the port was not opened.");
            return result;
        }
    }
    // The last point at which a cancel leaves the port untouched: nothing has been opened, so all
    // the remaining steps are skipped and no close is needed.
    if (cancelled.load()) {
        skipRest({kLine, kModem, kCamera, kSpeed, kClose}, cancelledWhy);
        return result;
    }

    // --- Opening the port as a capture does, and what the driver took.
    gComm.settingsFile = request.settingsFile;
    // The results handled below are 0 (open and ready), 1 (already open in this program) and 7
    // (the line was set but the modem's part failed, and the port is closed again); other values
    // are explained by OpenError.
    const int opened = request.board ? gComm.Open(38400, RS485) : gComm.Open(0, 0);
    if (cancelled.load())
        gComm.Cancel(); // a Cancel that Open's start cleared
    // Taken from gComm after Open, so it is the connection really in use: a board run is RS485
    // here even when the file says Modem.
    const bool modem = gComm.connection == Modem;
    {
        LinkStep s = step("line", "Line settings");
        // 7 counts as success for this step because the line itself was set; the modem step
        // reports the failure.
        if (opened == 0 || opened == 7) {
            LineSettings taken;
            // The driver is asked only while the port is open. After a 7 it is already closed, so
            // the other branch shows the settings from gComm instead.
            if (opened == 0 && gComm.LineInForce(taken)) {
                s.verdict = LinkVerdict::Ok;
                s.sentences.push_back(
                    "The port opened; the driver took " +
                    LineWords(taken.speed, taken.dataBits, taken.parity, taken.stopBits) +
                    ", RTS/CTS flow control " + (taken.outxCtsFlow ? "on" : "off") + ".");
                // What the driver took otherwise than asked, each said.
                std::vector<std::string> asked;
                // Each comparison sets what the driver reports against what gComm asked for, and
                // names the asked value only, since the sentence above has already given the taken
                // one.
                if (taken.speed != gComm.speed)
                    asked.push_back(std::to_string(gComm.speed) + " bit/s");
                if (taken.dataBits != gComm.dataBits)
                    asked.push_back(std::to_string(gComm.dataBits) + " data bits");
                if (taken.parity != gComm.parity)
                    asked.push_back(gComm.parity == 0 ? std::string("no parity")
                                    : gComm.parity < 5
                                        ? std::string(kParityWords[gComm.parity]) + " parity"
                                        : "parity code " + std::to_string(gComm.parity));
                if (taken.stopBits != gComm.stopBits)
                    asked.push_back(gComm.stopBits < 3
                                        ? std::string(kStopText[gComm.stopBits])
                                        : "stop bits code " + std::to_string(gComm.stopBits));
                if (!asked.empty()) {
                    s.verdict = LinkVerdict::Warning;
                    std::string list;
                    // Joins the parts as a sentence would: with three, i = 1 is preceded by ", "
                    // and i = 2 by " and ", giving "A, B and C"; with two, only " and " is used.
                    for (size_t i = 0; i < asked.size(); ++i)
                        list += (i == 0 ? "" : i + 1 == asked.size() ? " and " : ", ") + asked[i];
                    s.sentences.push_back("It was asked for " + list + ".");
                    if (pseudoTerminal &&
                        (taken.dataBits != gComm.dataBits || taken.parity != gComm.parity))
                        s.sentences.push_back("A pseudo-terminal carries whole bytes: its "
                                              "driver keeps 8 data bits and no parity whatever "
                                              "is asked, so the line does not show what a "
                                              "real port would do.");
                }
            } else {
                s.verdict = LinkVerdict::Ok;
                s.sentences.push_back(
                    "The port opened and took " +
                    LineWords(gComm.speed, gComm.dataBits, gComm.parity, gComm.stopBits) + ".");
            }
        } else {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back(opened == 1
                                      ? std::string("The port is already open in this "
                                                    "program (a capture is running).")
                                      : "The port did not open: " + Utf8(gComm.OpenError()) + ".");
        }
        emit(s);
        // Nothing was opened, or the port belongs to a running capture, so this path returns
        // without a Close; closing here would end that capture's link.
        if (opened != 0 && opened != 7) {
            result.outcome = LinkOutcome::PortNotOpened;
            skipRest({kModem, kCamera, kSpeed, kClose}, "Not checked: the port did not open.");
            return result;
        }
    }

    // --- The modem.
    {
        LinkStep s = step("modem", "Modem");
        // The facts were gathered during Open; nothing is sent in this step. The tests follow the
        // order of the exchange (init sent, replied, OK, then the dial), so the first one that
        // fails names where it stopped.
        const Comm::ModemFacts& f = gComm.LastModemFacts();
        if (!modem) {
            s.sentences.push_back("No modem: Connection is " + ConnectionName(gComm.connection) +
                                  ".");
        } else if (!f.initSent) {
            s.verdict = LinkVerdict::Failed;
            // A NUL character in a command makes Open refuse it before sending, and its own
            // message says so; otherwise the general sentence is used.
            s.sentences.push_back(opened == 7 && gComm.OpenError().Contains("NUL")
                                      ? Utf8(gComm.OpenError()) + "."
                                      : std::string("The init command could not be sent to the "
                                                    "modem."));
        } else if (f.initReply.empty()) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The modem did not answer the init command \"" +
                                  Utf8(Comm::Shown(gComm.modemInit)) +
                                  "\" within 1 second: is a modem on this port, switched on, and "
                                  "set to " +
                                  std::to_string(gComm.speed) + " bit/s?");
        } else if (!f.initAnswered) {
            s.verdict = LinkVerdict::Failed;
            s.sentences.push_back("The modem answered \"" + Utf8(Comm::Shown(f.initReply, 48)) +
                                  "\" to the init command \"" + Utf8(Comm::Shown(gComm.modemInit)) +
                                  "\", not OK: check ModemInit=.");
        } else {
            s.sentences.push_back("The modem answered OK to the init command.");
            // Looked up before the branches but used only when the dial did not succeed, where it
            // separates a result the table knows from text it does not.
            const std::string word = ResultWord(f.dialReply);
            const std::string number = Utf8(Comm::Shown(gComm.telephone));
            if (f.dialAnswered) {
                s.verdict = LinkVerdict::Ok;
                s.sentences.push_back("It dialled " + number + " and answered " +
                                      Utf8(Comm::Shown(Trim(f.dialReply), 48)) +
                                      ": the call is connected.");
            } else if (!f.dialSent) {
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back("The dial command could not be sent.");
            } else if (f.dialReply.empty()) {
                s.verdict = LinkVerdict::Failed;
                // A cancel also leaves the reply empty, so it is told apart here; otherwise the
                // user would read of a 60 second wait that never ran its course.
                s.sentences.push_back(cancelled.load()
                                          ? std::string("The dial was cancelled.")
                                          : "It dialled " + number +
                                                " but gave no result within 60 seconds.");
            } else if (!word.empty()) {
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back("It dialled " + number + " and answered " + word + ": " +
                                      ResultMeaning(word) + ".");
            } else {
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back("It dialled " + number + " and answered \"" +
                                      Utf8(Comm::Shown(f.dialReply, 48)) +
                                      "\", which is no result it knows.");
            }
        }
        emit(s);
        // The port is already closed here, so the camera and speed steps are skipped and the close
        // step only reports how the hang-up went, without calling Close again.
        if (opened == 7) {
            result.outcome = cancelled.load() ? LinkOutcome::Cancelled : LinkOutcome::ModemFailed;
            skipRest({kCamera, kSpeed}, "Not checked: the call was not connected.");
            LinkStep c = step("close", "Leaving the link");
            if (!f.hangUpTried) {
                // Refused before anything went on the line: nothing to undo.
                c.verdict = LinkVerdict::Skipped;
                c.sentences.push_back("No hang-up: nothing went on the line; the port was "
                                      "closed again.");
            } else {
                c.verdict = f.hangUpAnswered ? LinkVerdict::Ok : LinkVerdict::Warning;
                c.sentences.push_back(f.hangUpAnswered
                                          ? "The modem was hung up (OK to ATH) and the port "
                                            "closed."
                                          : "The port was closed; the modem did not confirm "
                                            "the hang-up (no OK to ATH).");
            }
            emit(c);
            return result;
        }
    }

    // --- The camera.
    bool answered = false;
    // Opens the way to the speed search. It is set only when a direct run got no acknowledgement
    // at all and was not cancelled, the one case in which a wrong speed is a likely cause.
    bool silentDirect = false;
    {
        LinkStep s = step("camera", "Camera");
        if (cancelled.load()) {
            s.sentences.push_back(cancelledWhy);
        } else if (!request.board) {
            int attempts = 0, acknowledged = 0;
            // False also after a cancel, which is why the cancelled branch must come before those
            // that blame the camera.
            answered = Sync(&attempts, &acknowledged);
            result.syncAttempts = attempts;
            if (answered) {
                s.verdict = LinkVerdict::Ok;
                s.sentences.push_back("The camera answered SYNC with its own SYNC after " +
                                      std::to_string(attempts) +
                                      (attempts == 1 ? " attempt" : " attempts") + " (at most " +
                                      std::to_string(CamThread::kSyncAttempts) + " unanswered).");
            } else if (cancelled.load()) {
                s.sentences.push_back("The sync was cancelled after " + std::to_string(attempts) +
                                      " attempts.");
            } else if (acknowledged > 0) {
                // An acknowledgement proves that the two sides understand each other at this
                // speed, so silentDirect stays false and no other speed is tried.
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back(
                    "The camera acknowledged " + std::to_string(acknowledged) + " of " +
                    std::to_string(attempts) +
                    " SYNC frames but never sent its own SYNC: it is there but not ready; "
                    "switch it off and on again.");
            } else {
                s.verdict = LinkVerdict::Failed;
                silentDirect = true;
                s.sentences.push_back("The camera did not answer: " + std::to_string(attempts) +
                                      " SYNC frames went out at " + std::to_string(gComm.speed) +
                                      " bit/s and none was acknowledged.");
            }
        } else {
            int answer = -1;
            answered = BoardAcknowledges(&answer);
            if (answered) {
                s.verdict = LinkVerdict::Ok;
                s.sentences.push_back("The board acknowledged the '=' command.");
            } else if (cancelled.load()) {
                s.sentences.push_back("The wait for the board was cancelled.");
            } else if (answer >= 0) {
                // A frame of another type shows that the board is there and the line works, so the
                // message speaks of a refusal and not of the cable.
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back("The board answered the '=' command with a frame of type " +
                                      Hex(answer) +
                                      " instead of an acknowledgement (0x06): it refused it.");
            } else {
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back(
                    "The board did not answer the '=' command within " +
                    std::to_string(kBoardReadTimeoutMs / 1000) +
                    " seconds: check the cable, the board's power, and that this is its port.");
            }
        }
        // Also covers a cancel that arrives after the camera has answered: the sentence stays, but
        // the verdict becomes skipped, in line with the outcome Cancelled at the end.
        if (cancelled.load())
            s.verdict = LinkVerdict::Skipped;
        emit(s);
    }

    // --- Other speeds.
    {
        LinkStep s = step("speed", "Other speeds");
        if (cancelled.load()) {
            s.sentences.push_back(cancelledWhy);
        } else if (request.board) {
            s.sentences.push_back("The board run always uses 38400 bit/s: no search.");
        } else if (answered) {
            s.sentences.push_back("Not needed: the camera answered at the configured speed.");
        } else if (!silentDirect) {
            s.sentences.push_back("Not searched: the camera answers, the speed is not the "
                                  "trouble.");
        } else if (modem) {
            s.sentences.push_back("Not searched through a modem: the speed to the modem is not "
                                  "the camera's.");
        } else {
            std::vector<std::string> tried;
            for (uint32_t speed : request.searchSpeeds) {
                // Already tried by the camera step, without an answer.
                if (speed == openSpeed)
                    continue;
                if (cancelled.load())
                    break;
                // The port must be closed first, because Open reports 1 for a port this program
                // holds and the new speed would not be set.
                gComm.Close();
                // A failure ends the whole search, not just this speed. Speeds already tried are
                // kept in the list, and the sentence names the one that did not open.
                if (gComm.Open(speed, 0) != 0) {
                    s.sentences.push_back("The port did not open at " + std::to_string(speed) +
                                          " bit/s: " + Utf8(gComm.OpenError()) + ".");
                    break;
                }
                // Repeats the cancel after Open for the same reason as at the first opening, so
                // that the sync below does not start on a cleared request.
                if (cancelled.load())
                    gComm.Cancel();
                // Added only once the port has opened at this speed, so the list holds speeds at
                // which SYNC was really attempted, up to and including the one that answers.
                tried.push_back(std::to_string(speed));
                if (activity)
                    activity("Other speeds: SYNC at " + std::to_string(speed) + " bit/s \u2026");
                int attempts = 0, acknowledged = 0;
                // On success syncAttempts is replaced, so it then counts the attempts at the found
                // speed and not those at the configured one.
                if (Sync(&attempts, &acknowledged)) {
                    result.foundSpeed = speed;
                    result.syncAttempts = attempts;
                    break;
                }
            }
            std::string list;
            for (const std::string& t : tried)
                list += (list.empty() ? "" : ", ") + t;
            // Tested before the cancel, so a speed found just before a cancel is still reported
            // together with the line to put in the file.
            if (result.foundSpeed != 0) {
                result.speedFix = "Speed=" + std::to_string(result.foundSpeed);
                s.verdict = LinkVerdict::Warning;
                s.sentences.push_back("Tried " + list + " bit/s: the camera answers at " +
                                      std::to_string(result.foundSpeed) + " bit/s.");
                s.sentences.push_back("Put " + result.speedFix + " in the [comms] section of " +
                                      result.settingsPath + " (this check does not change it).");
            } else if (cancelled.load()) {
                s.sentences.push_back("The search was cancelled" +
                                      (list.empty() ? std::string() : " after " + list + " bit/s") +
                                      ".");
            } else {
                s.verdict = LinkVerdict::Failed;
                s.sentences.push_back(
                    "Tried " + list +
                    " bit/s: no answer at any. Check the cable, the camera's power, and that "
                    "this is the camera's port.");
            }
        }
        // A found speed keeps its warning even when a cancel came afterwards, because the finding
        // holds.
        if (cancelled.load() && result.foundSpeed == 0)
            s.verdict = LinkVerdict::Skipped;
        emit(s);
    }

    // --- Leaving it as found.
    {
        LinkStep s = step("close", "Leaving the link");
        // Closes the port at whatever speed was opened last, the configured one or one from the
        // search. It comes before the modem's facts are read because the hang-up is part of
        // closing.
        gComm.Close();
        s.verdict = LinkVerdict::Ok;
        if (modem) {
            // Asked for again after Close; the same facts read earlier in the modem step could not
            // yet tell about this hang-up.
            const bool hungUp = gComm.LastModemFacts().hangUpAnswered;
            if (!hungUp)
                s.verdict = LinkVerdict::Warning;
            s.sentences.push_back(hungUp ? "The modem was hung up (OK to ATH) and the port "
                                           "closed; no picture was taken."
                                         : "The port was closed; the modem did not confirm the "
                                           "hang-up (no OK to ATH). No picture was taken.");
        } else {
            s.sentences.push_back("The port was closed; no picture was taken.");
        }
        emit(s);
    }

    // A cancel outranks the other outcomes, even when the camera has answered or a speed was
    // found; foundSpeed and speedFix still stand in the result then. After that an answer at the
    // configured speed comes first, and silence is what remains.
    if (cancelled.load())
        result.outcome = LinkOutcome::Cancelled;
    else if (answered)
        result.outcome = LinkOutcome::CameraAnswered;
    else if (result.foundSpeed != 0)
        result.outcome = LinkOutcome::OtherSpeed;
    else
        result.outcome = LinkOutcome::CameraSilent;
    return result;
}
