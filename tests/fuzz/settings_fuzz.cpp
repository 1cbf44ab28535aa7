// The settings reader fed with arbitrary file contents: the input is written
// to "system.ini" and the port is opened from it, as the picture command
// does; then a few lookups with unusual sections and keys.
//
// Checks beyond the sanitizers: a port the port opened has a name of at
// most 7 characters and no NUL; a value the reader gives is never empty and
// never has whitespace at either end.
#include "comm.h"
#include "fuzz_support.h"
#include "ini_reader.h"
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckValue(const ini::IniText& file, const std::string& section, const std::string& key) {
    std::string v = "stale";
    if (file.Value(section, key, &v))
        Check(!v.empty() && !ini::IsBlank(v.front()) && !ini::IsBlank(v.back()));
    else
        Check(v.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WorkDir workDir;
    FILE* f = std::fopen("system.ini", "wb");
    Check(f != nullptr);
    Check(std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);

    // Open as the direct run does; a "Connection=Modem" file dials, and the
    // silent line makes the dial fail, which must close the port again.
    fuzz::Line line;
    const int opened = fuzz::OpenPort(line, 0, 0, "system.ini");
    Check(opened >= 0 && opened <= 7);
    if (opened == 0)
        Check(gComm.Line().port.size() < Comm::kPortNameSize &&
              gComm.Line().port.find('\0') == std::string::npos);
    Check(gComm.isOpen == (opened == 0));
    gComm.Close();

    const ini::IniText file = ini::IniText::Read("system.ini", "system.ini");
    CheckValue(file, settings::kCommsSection, settings::kPort);
    CheckValue(file, settings::kCommsSection, "");
    CheckValue(file, "", settings::kSpeed);
    CheckValue(file, std::string(settings::kCommsSection) + "]", "[");
    CheckValue(file, "\xe9t\xe9", "cl\xe9");
    return 0;
}
