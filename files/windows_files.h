// What the Windows halves of files/ (read_file_win32.cpp,
// whole_file_win32.cpp) share: the errno value of a Windows error, and the
// device names a person may give instead of a file. Windows only.
//
// Error contract: plain functions of their arguments; nothing throws.
#pragma once

#include <string>

namespace windowsfiles {

// The errno value nearest to Windows error `e` (GetLastError()), for the
// callers' strerror wording; EIO for one with no nearer value.
int ErrnoOf(unsigned long e);

// The device word of a name: its last part, up to its first dot,
// upper-case ("\\.\com3.txt" -> "COM3").
std::string DeviceWord(const std::string& name);

// A device name of the system: "NUL", "CON", "COM3", "LPT1" (any case, with
// or without a folder, an extension or the "\\.\" prefix, whose namespace
// holds devices only).
bool IsDeviceName(const std::string& name);

} // namespace windowsfiles
