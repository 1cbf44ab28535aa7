// Reading an input file on Windows (read_file_platform.h). The devices a
// person may name instead of a file ("NUL", "CON", a port) are refused by
// their names before anything is opened; what opens is asked its type
// (GetFileType), so that a pipe or a device is refused too.
#include "read_file_platform.h"

#include <windows.h>

#include <cerrno>

namespace readfile {
namespace {

int ErrnoOf(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    default:
        return EIO;
    }
}

// "NUL", "CON", "COM3", "LPT1" (any case, with or without an extension or
// the "\\.\" prefix).
bool IsDeviceName(const std::string& name) {
    if (name.compare(0, 4, "\\\\.\\") == 0)
        return true; // the device namespace holds devices only
    std::string base = name;
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    base = base.substr(0, base.find('.'));
    for (char& c : base)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

} // namespace

int KindOf(const std::string& path, std::string* notRegular, unsigned long long* size) {
    if (IsDeviceName(path)) {
        *notRegular = "a device";
        *size = 0;
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return ErrnoOf(GetLastError());
    *notRegular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "a directory" : "";
    *size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return 0;
}

int ReadAtMost(const std::string& path, size_t most, std::string* bytes, std::string* notRegular,
               bool* closeFailed) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ErrnoOf(GetLastError());
    int err = 0;
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK)
        *notRegular = type == FILE_TYPE_PIPE ? "a pipe" : "a device";
    else if (bytes) {
        bytes->clear();
        char buffer[65536];
        while (bytes->size() < most) {
            const size_t left = most - bytes->size();
            const DWORD want = static_cast<DWORD>(left < sizeof buffer ? left : sizeof buffer);
            DWORD n = 0;
            if (!ReadFile(h, buffer, want, &n, nullptr)) {
                err = ErrnoOf(GetLastError());
                break;
            }
            if (n == 0)
                break;
            bytes->append(buffer, n);
        }
    }
    if (!CloseHandle(h) && err == 0) {
        *closeFailed = true;
        err = ErrnoOf(GetLastError());
    }
    return err;
}

} // namespace readfile
