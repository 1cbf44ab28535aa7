#include "ini_reader.h"

#include "read_file.h"

#include <cstring>
#include <string>
#include <wx/filefn.h>
#include <wx/log.h>

namespace {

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

// The file is 8-bit text: keep every byte as it is.
std::string Bytes(const wxString& s) {
    wxCharBuffer b = s.To8BitData();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}

} // namespace

bool FindIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value) {
    value.clear();
    const std::string header = "[" + section + "]";
    const std::string& name = key;
    bool found = false;
    std::string result;
    // The lines are looked at where they stand in the text: a file of
    // millions of short lines must not become millions of strings for
    // each of the twelve lookups of one Open.
    bool inside = false;
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size && !found) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = size;
        size_t begin = pos;
        pos = end + 1;
        if (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n')
            ++pos;
        while (begin < end && IsBlank(static_cast<unsigned char>(text[begin])))
            ++begin;
        const size_t length = end - begin;
        if (length > 0 && text[begin] == '[') {
            if (inside)
                break; // the wanted section has ended
            if (text.compare(begin, length, header) == 0)
                inside = true;
        } else if (inside && !name.empty() && length >= name.size() &&
                   text.compare(begin, name.size(), name) == 0) {
            const size_t from = begin + name.size();
            const void* hit = std::memchr(text.data() + from, '=', end - from);
            if (!hit)
                continue;
            const size_t eq = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
            result = Trim(text.substr(eq + 1, end - eq - 1));
            found = !result.empty();
        }
    }
    if (found)
        value = result;
    return found;
}

bool IniFile::GetValue(const wxString& section, const wxString& key, wxString& value) const {
    value.clear();
    if (!wxFileExists(fileName_))
        return false;
    // Through the bounded reader: a file that is swapped for a FIFO or a
    // device after the look above, or one too large, gives nothing, as an
    // unreadable one does.
    std::string text, why;
    if (files::ReadFileBounded(std::string(fileName_.mb_str(wxConvFile)), files::kMaxTextFileBytes,
                               Bytes(fileName_), &text, &why) != files::ReadOutcome::Read) {
        if (why.rfind("cannot close ", 0) == 0)
            wxLogMessage("Can not close .ini file");
        return false;
    }
    std::string result;
    if (!FindIniValue(text, Bytes(section), Bytes(key), result))
        return false;
    value = wxString::From8BitData(result.data(), result.size());
    return true;
}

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
        if (!overflow) {
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
            if (v > UINT32_MAX)
                overflow = true;
        }
    }
    if (!any)
        return 0;
    if (overflow)
        return UINT32_MAX;
    uint32_t r = static_cast<uint32_t>(v);
    return negative ? static_cast<uint32_t>(0u - r) : r;
}
