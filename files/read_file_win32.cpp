// Reading an input file on Windows (read_file_platform.h). The devices a
// person may name instead of a file ("NUL", "CON", a port) are refused by
// their names before anything is opened; what opens is asked its type
// (GetFileType), so that a pipe or a device is refused too.
#include "read_file_platform.h"

#include "windows_files.h"

#include <windows.h>

namespace readfile {

using windowsfiles::ErrnoOf;
using windowsfiles::IsDeviceName;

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
