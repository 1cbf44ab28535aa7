// [records] of system.ini: where a station's records go besides its own
// records.db. One key today:
//
//   [records]
//   Server=postgresql://line@db.factory:5432/records
//
// The section is read strictly, as [quality] is and for the same reason: a
// key read under the wrong name would silently keep the records off the
// factory's server. The key is taken by its whole name; an unknown key, a
// key given twice, a line that is neither "Key=value" nor a comment, an
// empty value, a second [records] and a header that nearly opens it
// ("[records ]", "[Records]") are errors naming the line and the file.
// Whether the value is a server's address is for line/ to say
// (line/server_url.h), which also keeps its password out of every message.
//
// Error contract: nothing throws. ReadRecordsSettings answers false with
// one sentence in *error; a file without [records] (or no file) gives an
// empty server and true.
#pragma once

#include "ini_reader.h"

#include <cstddef>
#include <string>

namespace settings {

struct RecordsSettings {
    std::string server;    // Server=, as written; empty: none named
    size_t serverLine = 0; // its line, for the messages about its value
};

// [records] of `file`; `shown` names the file in the errors ("system.ini").
bool ReadRecordsSettings(const ini::IniText& file, const std::string& shown,
                         RecordsSettings* out, std::string* error);

} // namespace settings
