// captures.csv: the record's columns, one row a capture (run_records.h).
#include "run_records.h"

#include <cstring>

using Json = nlohmann::ordered_json;

// The null at the end stops the loops in CsvHeader and CsvRow, so it must stay last. Both walk
// this one table, which keeps the header and the rows in step. A name added here is looked up
// under the same key in the record, unless CsvValue has a case for it.
const char* const kCsvColumns[] = {"station",
                                   "capture",
                                   "started",
                                   "run",
                                   "resolution",
                                   "type",
                                   "passed",
                                   "result",
                                   "failed_step",
                                   "error",
                                   "picture_file",
                                   "bytes",
                                   "packets",
                                   "seconds",
                                   "bytes_per_second",
                                   "line_speed",
                                   "line_limit_bytes_per_second",
                                   "line_ratio",
                                   "sha256",
                                   "picture_check_ok",
                                   "traffic_log",
                                   nullptr};

namespace {

// Null and the empty string both give an empty field, so a reader of the CSV cannot tell them
// apart.
std::string CsvField(const Json& value) {
    std::string text;
    if (value.is_null())
        return "";
    // The same characters as the JSON line (which cannot hold other bytes).
    if (value.is_string())
        text = ValidUtf8(value.get<std::string>());
    else if (value.is_boolean())
        text = value.get<bool>() ? "true" : "false";
    else
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A spreadsheet runs a field that starts like a formula: a station named
    // "=HYPERLINK(...)" must stay text there.
    if (value.is_string() && !text.empty() && std::strchr("=+-@\t\r", text[0]))
        text.insert(0, 1, '\'');
    // The apostrophe is already in place, so quoting wraps it too: =A,"B" first becomes '=A,"B"
    // and then "'=A,""B""".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A key the record lacks comes back as null, which CsvField turns into an empty cell, so an
// incomplete record still fills a whole row.
Json CsvValue(const Json& record, const std::string& column) {
    auto get = [&](const char* key) {
        auto it = record.find(key);
        return it == record.end() ? Json() : *it;
    };
    auto sub = [&](const char* key, const char* field) {
        auto it = record.find(key);
        if (it == record.end() || !it->is_object() || !it->contains(field))
            return Json();
        return (*it)[field];
    };
    // A board run leaves this cell and the type cell empty, even if its record holds those
    // objects.
    if (column == "resolution")
        return record.value("run", "") == "board" ? Json() : sub("resolution", "label");
    if (column == "type")
        return record.value("run", "") == "board" ? Json() : sub("type", "label");
    if (column == "line_speed")
        return sub("line", "speed");
    // LineLimit may work the figure out from the line's settings when the record does not give it.
    // Its 0 means unknown, so the cell is left empty rather than showing a limit of 0.
    if (column == "line_limit_bytes_per_second") {
        double limit = LineLimit(record);
        return limit > 0 ? Json(Rounded(limit, 1)) : Json();
    }
    if (column == "sha256")
        return sub("picture", "sha256");
    if (column == "picture_check_ok")
        return sub("picture_check", "ok");
    return get(column.c_str());
}

} // namespace

std::string CsvHeader() {
    std::string line;
    for (size_t i = 0; kCsvColumns[i]; ++i)
        line += (i ? "," : "") + std::string(kCsvColumns[i]);
    return line + "\r\n";
}

std::string CsvRow(const Json& record) {
    std::string line;
    // The comma goes in before every field but the first, whether or not the field is empty, so
    // later columns keep their place.
    for (size_t i = 0; kCsvColumns[i]; ++i)
        line += (i ? "," : "") + CsvField(CsvValue(record, kCsvColumns[i]));
    return line + "\r\n";
}
