// The one reader of the settings file "system.ini". Every section is read
// here, by the dialect stored files have always been read in:
//
//  - 8-bit text, every byte kept (a NUL too); a line ends at LF, CR LF or
//    a CR alone;
//  - blanks (space, tab, LF, VT, FF, CR) before a line are ignored;
//  - a line starting with "[" is a header. It opens a section only when it
//    is exactly "[" + name + "]": case counts, and nothing may follow the
//    "]", not even a blank ("[comms] " opens nothing). Any header ends the
//    section it follows, and only the first section of a name is read;
//  - inside a section, a key line is the key, then anything up to the first
//    "=", then the value, trimmed of blanks at both ends. A line without
//    "=", or with an empty value, gives nothing: the search goes on, and the
//    first line that gives a value wins;
//  - every other line is a comment (";" and "#" by custom).
//
// How a line names its key is the one thing a section chooses:
//  - [comms] and [capture] take any line that begins with the key, case
//    and all, whatever follows it up to the "=" ("Portable=x" is read as
//    Port). Written files rely on it, so it stays (KeyValue).
//  - [quality] takes a key only by its whole name: the text before the "="
//    trimmed must be the key ("MaxClippedX=1" is no MaxClipped), because a
//    limit read under the wrong name lets bad cameras pass. The section
//    adds its own strictness on top (an unknown or repeated key, a line
//    without "=", a header that nearly names it are errors with the line's
//    number: quality_limits.h), built on these same lines (SplitKeyLine).
//
// Error contract: nothing throws, logs or allocates per line. The lookups
// answer false when there is no value; IniText::Read answers how the file
// was found (Missing, Refused with the bounded reader's sentence, or Read).
// The file is read whole, once, through the bounded reader
// (files/read_file.h): a FIFO, a device or a file over
// files::kMaxTextFileBytes is refused, never opened or read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ini {

// A blank as the dialect trims it.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view Trim(std::string_view s);

// One line of the text as the dialect sees it.
struct Line {
    size_t number = 0;     // from 1
    size_t start = 0;      // where the line begins in the text (blanks and all)
    size_t end = 0;        // where its ending begins
    size_t next = 0;       // where the next line begins
    std::string_view text; // from its first non-blank to its ending
    bool loneCr = false;   // it ends at a CR that no LF follows
};

// The lines of `text`, one after the other.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line into *line; false after the last one.
    bool Next(Line* line);

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t number_ = 0;
};

// The line (Line::text) is a header.
constexpr bool IsHeader(std::string_view line) {
    return !line.empty() && line[0] == '[';
}
// The line (Line::text) opens `section`: exactly "[section]".
bool OpensSection(std::string_view line, std::string_view section);
// The prefix rule: the line begins with `key` and has an "=" after it; the
// value after the first "=" trimmed (possibly empty, which gives nothing).
bool KeyValue(std::string_view line, std::string_view key, std::string_view* value);
// The whole-name rule: the text before the first "=" and the text after it,
// both trimmed. False when the line has no "=".
bool SplitKeyLine(std::string_view line, std::string_view* name, std::string_view* value);

// The value of `key` in `section` by the prefix rule: true with it when a
// line of the first such section gives one. The value is cleared first.
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string* value);

// A settings file read once, then asked any number of questions.
class IniText {
public:
    enum class State : uint8_t { Missing, Refused, Read };

    IniText() = default;
    explicit IniText(std::string text) : text_(std::move(text)), state_(State::Read) {}
    // Reads `path` (bytes as the system names the file) whole. `shown` names
    // it in the refusal's sentence ("the settings file system.ini").
    static IniText Read(const std::string& path, const std::string& shown);

    State FileState() const { return state_; }
    bool Exists() const { return state_ == State::Read; }
    // The bounded reader's sentence when Refused ("the settings file
    // system.ini is not a regular file (a FIFO)"); empty otherwise.
    const std::string& RefusedWhy() const { return why_; }
    const std::string& Text() const { return text_; }
    // FindValue on the text (false when the file was not read).
    bool Value(std::string_view section, std::string_view key, std::string* value) const;

private:
    std::string text_;
    State state_ = State::Missing;
    std::string why_;
};

} // namespace ini

// The same search as ini::FindValue, by its older name: the writer checks
// with it that what it wrote reads back.
bool FindIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value);

// A number as the settings file gives it: an optional sign, then decimal
// digits up to the first other character. No digits gives 0, a value past
// 32 bits gives 4294967295, a minus sign negates modulo 2^32. Blanks before
// it are skipped.
uint32_t ParseSettingNumber(std::string_view text);
