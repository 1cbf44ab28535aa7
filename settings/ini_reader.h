// Reader of the settings file "system.ini": answers the value of one key in
// one section, reading the file afresh for every question.
//
// Rules (8-bit text; lines end with LF, CR LF or CR):
//  - leading whitespace (space, tab, LF, VT, FF, CR) of a line is ignored;
//  - a line starting with "[" is a header; it opens the wanted section only
//    when it is exactly "[" + section + "]" (nothing after the "]"); any
//    header after the wanted section has begun ends the search, so only the
//    first matching section counts;
//  - inside it, a line starting with the key (case-sensitive, more letters
//    may follow) gives the text after the first "=", trimmed at both ends;
//    a line without "=" or with an empty value gives nothing and the search
//    goes on;
//  - everything else is a comment.
// GetValue returns true with the value when found; false otherwise (no
// regular file of that name, unreadable file, a file larger than
// files::kMaxTextFileBytes, no such key, or the file failed to close, which
// is also logged as "Can not close .ini file"). The file is read through the
// bounded reader (files/read_file.h). The value is cleared first.
#pragma once

#include <cstdint>
#include <string>
#include <wx/string.h>

// The same search on text already in memory (8-bit bytes), by the same
// rules: true with the value when found. GetValue uses it; the settings
// writer uses it to check that what it wrote reads back.
bool FindIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value);

class IniFile {
public:
    explicit IniFile(const wxString& fileName) : fileName_(fileName) {}
    bool GetValue(const wxString& section, const wxString& key, wxString& value) const;

private:
    wxString fileName_;
};

// A number as the settings file gives it: an optional sign, then decimal
// digits up to the first other character. No digits gives 0, a value past
// 32 bits gives 4294967295, a minus sign negates modulo 2^32.
uint32_t ParseSettingNumber(const wxString& text);
