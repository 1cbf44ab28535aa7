#include "ini_writer.h"
#include "posix_calls.h"

#include "ini_reader.h"
#include "read_file.h"
#include "whole_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ini::IsBlank;

// A line kept whole, as the one reader splits the text (ini_reader.h), so
// that writing it back gives the same bytes.
struct Line {
    std::string body; // without its ending
    std::string end;  // "\n", "\r\n", "\r" or "" (the last line may have none)
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    ini::Lines reader(text);
    ini::Line line;
    while (reader.Next(&line))
        lines.push_back({text.substr(line.start, line.end - line.start),
                         text.substr(line.end, line.next - line.end)});
    return lines;
}

// The line as the reader looks at it: its leading blanks dropped.
std::string_view Seen(const Line& line) {
    std::string_view body = line.body;
    size_t b = 0;
    while (b < body.size() && IsBlank(body[b]))
        ++b;
    return body.substr(b);
}

// The first line that opens `section` as the reader sees it, or -1.
long FindHeader(const std::vector<Line>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (ini::OpensSection(Seen(lines[i]), section))
            return static_cast<long>(i);
    return -1;
}

// The line after the last one of the section that starts at `header`.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && !ini::IsHeader(Seen(lines[i])))
        ++i;
    return i;
}

// Why `text` cannot be a value the reader gives back as it is; "" when it can.
std::string ValueProblem(const std::string& text) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "a line break or NUL in it would end the line";
    if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back())))
        return "the reader trims blanks at either end";
    return {};
}

std::string KeyProblem(const std::string& key) {
    if (key.empty())
        return "no key";
    if (key.find_first_of(std::string("=\r\n\0", 4)) != std::string::npos || IsBlank(key[0]) ||
        key[0] == '[')
        return "no key of that form can be read";
    return {};
}

// Writes one value into the lines (see the rules in ini_writer.h).
void SetOne(std::vector<Line>& lines, const std::string& section, const IniValue& v,
            const std::string& eol) {
    long found = FindHeader(lines, section);
    if (found < 0) {
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = eol;
        lines.push_back({"[" + section + "]", eol});
        found = static_cast<long>(lines.size() - 1);
    }
    const size_t header = static_cast<size_t>(found);
    const size_t end = SectionEnd(lines, header);
    for (size_t i = header + 1; i < end; ++i) {
        const std::string_view seen = Seen(lines[i]);
        std::string_view value;
        if (!ini::KeyValue(seen, v.key, &value))
            continue; // the reader passes over it
        std::string_view name;
        ini::SplitKeyLine(seen, &name, &value);
        if (name == v.key) {
            std::string& body = lines[i].body;
            const size_t from = static_cast<size_t>(value.data() - body.data());
            body.replace(from, value.size(), v.value);
            return;
        }
        if (!value.empty()) { // a longer key the reader would take: go before it
            lines.insert(lines.begin() + static_cast<long>(i),
                         Line{v.key + "=" + v.value, lines[i].end.empty() ? eol : lines[i].end});
            return;
        }
    }
    // After the section's last setting, so that comments and blank lines
    // before the next section stay with it.
    size_t last = header;
    for (size_t i = header + 1; i < end; ++i) {
        const std::string_view seen = Seen(lines[i]);
        if (!seen.empty() && seen[0] != ';' && seen[0] != '#')
            last = i;
    }
    if (lines[last].end.empty())
        lines[last].end = eol;
    lines.insert(lines.begin() + static_cast<long>(last + 1), Line{v.key + "=" + v.value, eol});
}

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

} // namespace

bool SetIniValues(const std::string& text, const std::string& section,
                  const std::vector<IniValue>& values, std::string* out, std::string* error) {
    if (section.find_first_of(std::string("]\r\n\0", 4)) != std::string::npos)
        return Fail(error, "the section name \"" + section + "\" cannot be written");
    for (const IniValue& v : values) {
        std::string why = KeyProblem(v.key);
        if (why.empty())
            why = ValueProblem(v.value);
        if (!why.empty())
            return Fail(error, v.key + " cannot be written as \"" + v.value + "\": " + why);
    }
    std::vector<Line> lines = SplitLines(text);
    std::string eol = "\n";
    for (const Line& line : lines)
        if (!line.end.empty()) {
            eol = line.end;
            break;
        }
    for (const IniValue& v : values)
        SetOne(lines, section, v, eol);
    std::string result;
    result.reserve(text.size() + 64);
    for (const Line& line : lines)
        result += line.body + line.end;

    // What the reader will make of it, by its own code.
    for (const IniValue& v : values) {
        std::string back;
        const bool found = FindIniValue(result, section, v.key, back);
        if (found != !v.value.empty() || back != v.value)
            return Fail(error, v.key + " cannot be written as \"" + v.value +
                                   "\": another line of [" + section +
                                   "] would still give it a value");
    }
    if (out)
        *out = std::move(result);
    return true;
}

bool WriteIniValues(const std::string& path, const std::string& section,
                    const std::vector<IniValue>& values, std::string* error) {
    return WriteIniValues(path, {IniSectionValues{section, values}}, error);
}

bool WriteIniValues(const std::string& path, const std::vector<IniSectionValues>& sections,
                    std::string* error) {
    const std::string where = "cannot write '" + path + "': ";
    std::string text;
    int mode = -1; // a new file: the usual permissions
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        mode = static_cast<int>(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode))
            return Fail(error, where + "a directory has that name");
        // A file without any write permission was made read-only on
        // purpose: replacing it by a rename would go round that.
        if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ||
            faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return Fail(error, where + "the file is read-only");
        std::string why;
        if (files::ReadFileBounded(path, files::kMaxTextFileBytes, "'" + path + "'", &text, &why) !=
            files::ReadOutcome::Read)
            return Fail(error, why);
    } else if (errno != ENOENT) {
        return Fail(error, where + std::strerror(errno));
    }
    std::string result = text, why;
    for (const IniSectionValues& s : sections) {
        std::string next;
        if (!SetIniValues(result, s.section, s.values, &next, &why))
            return Fail(error, where + why);
        result = std::move(next);
    }
    if (result == text && !text.empty())
        return true; // nothing changes: the file is left alone
    return WriteFileWhole(path, result, error, mode);
}
