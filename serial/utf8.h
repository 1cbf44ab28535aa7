// wxString to and from UTF-8 in a std::string: the one conversion for every
// room that holds both (messages, paths, report fields). Here, in the
// lowest room that links wxBase, so that every user reaches it.
//
// Error contract: none. Every wxString has a UTF-8 form; the whole string is
// kept, an embedded NUL included (a path or a message is never cut short).
// Bytes that are not UTF-8 give an empty wxString, as wxString::FromUTF8.
#pragma once

#include <string>
#include <wx/string.h>

inline std::string Utf8(const wxString& s) {
    const wxScopedCharBuffer bytes = s.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

inline wxString FromUtf8(const std::string& s) {
    return wxString::FromUTF8(s.data(), s.size());
}
