// The settings reader fed with arbitrary file contents: the input is written
// to "system.ini" and the port is opened from it, as the picture command
// does; then a few lookups with unusual sections and keys.
//
// Checks beyond the sanitizers: the port name stays a terminated string of
// at most 7 characters; a value GetValue gives is never empty and never has
// whitespace at either end.
#include "comm.h"
#include "fuzz_support.h"
#include "ini_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool Blank(wxUniChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void CheckValue(const IniFile& ini, const wxString& section, const wxString& key) {
    wxString v = "stale";
    if (ini.GetValue(section, key, v))
        Check(!v.empty() && !Blank(v[0]) && !Blank(v[v.length() - 1]));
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
    Check(std::memchr(gComm.portName, 0, Comm::kPortNameSize) != nullptr);
    Check(gComm.isOpen == (opened == 0));
    gComm.Close();

    IniFile ini("system.ini");
    CheckValue(ini, "comms", "Port");
    CheckValue(ini, "comms", "");
    CheckValue(ini, "", "Speed");
    CheckValue(ini, "comms]", "[");
    CheckValue(ini, wxString::From8BitData("\xe9t\xe9"), wxString::From8BitData("cl\xe9"));
    return 0;
}
