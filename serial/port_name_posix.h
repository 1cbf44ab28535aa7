// Port names and the reasons a device would not open, on POSIX terminals:
// the part of port_posix.cpp that needs no open descriptor (see port.h for
// the names a port may have and for the error contract). Used by
// port_posix.cpp only.
#pragma once

#include <string>

namespace portname {

// Maps a port name to its device path (see PortPath in port.h); on refusal
// `why`, when given, says what is wrong with the name.
bool MapPortName(const std::string& name, std::string& path, const char** why);

// The device at `path` is in use: by whom, as far as this process can see.
// `refusedByFlag`: open() itself said EBUSY (the terminal's exclusive flag).
std::string BusyReason(const std::string& path, bool refusedByFlag);

// Why open() of a device path failed with errno `e`, in words for a person.
std::string OpenFailure(const std::string& path, int e);

} // namespace portname
