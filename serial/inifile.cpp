/*
 * Looks up a single setting in an ini file and turns setting text into a 32-bit number. Each
 * lookup reads the whole file again, splits it into lines and scans them for the section and then
 * the key, so nothing is cached between calls. Names and lines are compared as raw bytes, and only
 * a value that was found is converted back to wxString.
 */
#include "inifile.h"

#include <string>
#include <vector>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/log.h>

namespace {

// A fixed set, so the locale has no say; bytes from 0x80 up do not count as blank.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

std::string Trim(const std::string& s) {
    std::string t = TrimLeft(s);
    size_t n = t.size();
    while (n > 0 && IsBlank(static_cast<unsigned char>(t[n - 1])))
        --n;
    return t.substr(0, n);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // CR LF counts as one ending, while a lone CR or LF ends a line too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The file is 8-bit text: keep every byte as it is.
std::string Bytes(const wxString& s) {
    wxCharBuffer b = s.To8BitData();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}

} // namespace

bool IniFile::GetValue(const wxString& section, const wxString& key, wxString& value) const {
    value.clear();
    const std::string header = "[" + Bytes(section) + "]";
    const std::string name = Bytes(key);
    // wxFile::Open logs an error when it fails, so a missing file is answered quietly before that.
    if (!wxFileExists(fileName_))
        return false;

    wxFile file;
    if (!file.Open(fileName_, wxFile::read))
        return false;
    std::string text;
    char chunk[4096];
    bool readOk = true;
    for (;;) {
        ssize_t n = file.Read(chunk, sizeof chunk);
        if (n == wxInvalidOffset) {
            // Text read before the error is not searched, but the file is still closed below.
            readOk = false;
            break;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }

    bool found = false;
    std::string result;
    if (readOk) {
        bool inside = false;
        for (const std::string& raw : SplitLines(text)) {
            std::string line = TrimLeft(raw);
            if (!line.empty() && line[0] == '[') {
                // Only the first section of that name is searched; a later one with the same
                // header is not reached.
                if (inside)
                    break; // the wanted section has ended
                if (line == header)
                    inside = true;
            } else if (inside && !name.empty() && line.compare(0, name.size(), name) == 0) {
                // The key need only begin the line, so "Portable=no" answers for "Port" if it
                // comes first.
                size_t eq = line.find('=', name.size());
                if (eq == std::string::npos)
                    continue;
                result = Trim(line.substr(eq + 1));
                // An empty value does not end the search: "Port=" followed by "Port=COM2" gives
                // COM2.
                if (!result.empty()) {
                    found = true;
                    break;
                }
            }
        }
    }

    if (!file.Close()) {
        wxLogMessage("Can not close .ini file");
        return false;
    }
    if (!readOk || !found)
        return false;
    value = wxString::From8BitData(result.data(), result.size());
    return true;
}

// Reads leading digits and ignores what follows: "12ms" gives 12, "abc" gives 0.
uint32_t ParseSettingNumber(const wxString& text) {
    const std::string s = Bytes(text);
    size_t i = 0;
    while (i < s.size() && IsBlank(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    uint64_t v = 0;
    bool any = false, overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        any = true;
        // Once past the limit v no longer grows, so it cannot wrap however many digits follow.
        if (!overflow) {
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
            if (v > UINT32_MAX)
                overflow = true;
        }
    }
    if (!any)
        return 0;
    // Comes before the sign is applied, so "-5000000000" also gives UINT32_MAX.
    if (overflow)
        return UINT32_MAX;
    uint32_t r = static_cast<uint32_t>(v);
    // A negative number wraps modulo 2^32: "-1" gives 4294967295.
    return negative ? static_cast<uint32_t>(0u - r) : r;
}
