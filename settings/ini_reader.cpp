/*
 * Finds values in settings text without copying its lines. Lines::Next cuts the text into views,
 * IsHeader and OpensSection tell whether the wanted section is open, and KeyValue takes out the
 * value; FindValue runs that loop and copies only the value it returns. The views point into the
 * caller's text, so they hold only while that text lives unchanged. IniText::Read sets text and
 * state together, and Value searches only in state Read.
 */
#include "ini_reader.h"

#include "read_file.h"

#include <cstring>

namespace ini {

std::string_view Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a]))
        ++a;
    while (b > a && IsBlank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

bool Lines::Next(Line* line) {
    if (pos_ >= text_.size())
        return false;
    size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos)
        end = text_.size();
    size_t next = end + 1;
    // The bound is tested before the LF is looked at, so a CR as the last byte counts as a lone
    // one. In "a", CR, LF, "b" end is 1 and next becomes 3; without the extra step the LF would
    // come back as an empty line and shift the later numbers.
    const bool crLf = end + 1 < text_.size() && text_[end] == '\r' && text_[end + 1] == '\n';
    if (crLf)
        ++next;
    size_t begin = pos_;
    // Only leading blanks are skipped; trailing ones stay, so the exact match in OpensSection can
    // see them.
    while (begin < end && IsBlank(text_[begin]))
        ++begin;
    line->number = ++number_;
    line->start = pos_;
    line->end = end;
    line->next = next < text_.size() ? next : text_.size();
    line->text = text_.substr(begin, end - begin);
    line->loneCr = end < text_.size() && text_[end] == '\r' && !crLf;
    // After a last line without an ending pos_ is one past the text ("ab" gives 3, line->next
    // stays 2), which the >= test on entry allows for.
    pos_ = next;
    return true;
}

bool OpensSection(std::string_view line, std::string_view section) {
    // The size test comes first because front() and back() need a line that is not empty.
    return line.size() == section.size() + 2 && line.front() == '[' && line.back() == ']' &&
           line.substr(1, section.size()) == section;
}

bool KeyValue(std::string_view line, std::string_view key, std::string_view* value) {
    if (key.empty() || line.size() < key.size() || line.substr(0, key.size()) != key)
        return false;
    // The search starts behind the key: for Port in "Portable=x" it starts at 4 and finds the "="
    // at 8.
    const size_t eq = line.find('=', key.size());
    if (eq == std::string_view::npos)
        return false;
    *value = Trim(line.substr(eq + 1));
    return true;
}

bool SplitKeyLine(std::string_view line, std::string_view* name, std::string_view* value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    *name = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string* value) {
    value->clear();
    // The lines are looked at where they stand in the text: a file of
    // millions of short lines must not become millions of strings.
    bool inside = false;
    Lines lines(text);
    Line line;
    while (lines.Next(&line)) {
        if (IsHeader(line.text)) {
            if (inside)
                return false; // the first section of that name has ended
            inside = OpensSection(line.text, section);
            continue;
        }
        std::string_view v;
        // An empty value falls through to the next line: "Port=" followed by "Port=COM2" gives
        // COM2.
        if (inside && KeyValue(line.text, key, &v) && !v.empty()) {
            value->assign(v.data(), v.size());
            return true;
        }
    }
    return false;
}

IniText IniText::Read(const std::string& path, const std::string& shown) {
    IniText ini;
    std::string text, why;
    switch (files::ReadFileBounded(path, files::kMaxTextFileBytes, shown, &text, &why)) {
    case files::ReadOutcome::Read:
        ini.text_ = std::move(text);
        ini.state_ = State::Read;
        break;
    case files::ReadOutcome::Missing:
        ini.state_ = State::Missing;
        break;
    case files::ReadOutcome::Refused:
        ini.state_ = State::Refused;
        ini.why_ = why;
        break;
    }
    return ini;
}

bool IniText::Value(std::string_view section, std::string_view key, std::string* value) const {
    value->clear();
    return state_ == State::Read && FindValue(text_, section, key, value);
}

} // namespace ini

bool FindIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value) {
    return ini::FindValue(text, section, key, &value);
}

uint32_t ParseSettingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && ini::IsBlank(s[i]))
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
        // v is at most UINT32_MAX before each step, so the 64-bit sum can't wrap; once over, the
        // remaining digits are only skipped.
        if (!overflow) {
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
            if (v > UINT32_MAX)
                overflow = true;
        }
    }
    if (!any)
        return 0;
    // Tested before the sign, so "-4294967296" gives 4294967295 too.
    if (overflow)
        return UINT32_MAX;
    uint32_t r = static_cast<uint32_t>(v);
    return negative ? static_cast<uint32_t>(0u - r) : r;
}
