// windows_files.h.
#include "windows_files.h"

#include <windows.h>

#include <cerrno>

namespace windowsfiles {

int ErrnoOf(unsigned long e) {
    switch (e) {
    // A missing file and a missing folder both become ENOENT here. A caller that must tell them
    // apart has to test the Windows code first, as Resolve does.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

std::string DeviceWord(const std::string& name) {
    std::string base = name.compare(0, 4, "\\\\.\\") == 0 ? name.substr(4) : name;
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    // Without a dot, find gives npos and the whole part stays. A name such as ".txt", or one
    // ending in a slash, gives an empty word, which matches no device.
    base = base.substr(0, base.find('.'));
    for (char& c : base)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return base;
}

bool IsDeviceName(const std::string& name) {
    // Decided before the word is looked at: "\\.\COM12" is a device, though the test at the end
    // takes a single digit only.
    if (name.compare(0, 4, "\\\\.\\") == 0)
        return true; // the device namespace holds devices only
    const std::string base = DeviceWord(name);
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    // "com1.log" counts as COM1; "COM0" and "COM10" do not.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

} // namespace windowsfiles
