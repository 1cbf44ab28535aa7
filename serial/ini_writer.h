// Writing values into the settings file "system.ini" while keeping the rest
// of it as the person who wrote it left it: comments, other sections, keys
// this program does not know, the order of the keys and each line's ending.
//
// Where a value goes, by the reader's own rules (ini_reader.h): into the line
// that the reader would take for the key in the first section of that name.
// When that line has the key exactly ("Port = COM1"), only the value's text
// is replaced and the spaces around it stay. When the reader would take a
// longer key that begins with this one ("Portable=no" for "Port"), the new
// line goes just before it so that the reader finds it first. A key with no
// line is added after the last setting of its section, a missing section at
// the end of the file. New lines end as the file's first line does.
//
// Error contract
// --------------
// Nothing throws. SetIniValues returns true and the new text in *out, or
// false and *error one sentence naming the key and why the value cannot be
// written so that the reader reads it back (a line break or NUL in it,
// blanks at either end, which the reader trims, or another line of the
// section that would still give the key a value). An empty value is
// written as "Key=", which the reader takes as no value (the default).
// WriteIniValues returns true when the file holds the new text. On false
// the file is exactly as it was (or still absent) and *error names the path
// and the cause: a directory in the file's place, a read-only file (one
// without any write permission is left alone even by a user who could
// replace it), a directory that cannot be written, an unreadable file.
// The file is replaced whole: a temporary file beside it, then a rename
// (whole_file.h); it keeps its permission bits, and its owner and group
// where the program may. A system.ini that is a symbolic link stays one:
// its target is replaced.
#pragma once

#include <string>
#include <vector>

struct IniValue {
    std::string key;
    std::string value;
};

bool SetIniValues(const std::string& text, const std::string& section,
                  const std::vector<IniValue>& values, std::string* out, std::string* error);

bool WriteIniValues(const std::string& path, const std::string& section,
                    const std::vector<IniValue>& values, std::string* error);

// Values for several sections in one write: each section is set in turn, as
// SetIniValues does, and the file is replaced once, so either every value
// is written or none.
struct IniSectionValues {
    std::string section;
    std::vector<IniValue> values;
};
bool WriteIniValues(const std::string& path, const std::vector<IniSectionValues>& sections,
                    std::string* error);
