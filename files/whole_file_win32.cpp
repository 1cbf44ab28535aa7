// Resolving a name and writing it, on Windows (whole_file_platform.h).
// A file is written under a temporary name beside it, flushed to the disk,
// and put in place in one step: ReplaceFile over an existing file (it keeps
// the old file's attributes and security), MoveFileEx for a new one. The
// devices a person may name instead of a file ("NUL", "CON", a port) are
// written into; /dev/stdout and /dev/stderr, as scripts written for the
// other systems name them, are this process's own descriptors. Windows has
// no symbolic links a person meets in these names: nothing is followed.
#include "whole_file_platform.h"

#include "windows_files.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace wholefile {
namespace {

using windowsfiles::DeviceWord;
using windowsfiles::ErrnoOf;
using windowsfiles::IsDeviceName;

// A device name that is a terminal: the console ("CON", "CONOUT$") or a
// serial port ("COM3", "AUX", "\\.\COM12"); "NUL" and the printers are not.
bool IsTerminalName(const std::string& name) {
    const std::string base = DeviceWord(name);
    if (base == "CON" || base == "CONIN$" || base == "CONOUT$" || base == "AUX")
        return true;
    return base.size() > 3 && base.compare(0, 3, "COM") == 0 &&
           base.find_first_not_of("0123456789", 3) == std::string::npos;
}

int WriteAll(HANDLE h, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD part = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
        DWORD n = 0;
        if (!WriteFile(h, p, part, &n, nullptr))
            return ErrnoOf(GetLastError());
        p += n;
        size -= n;
    }
    return 0;
}

} // namespace

int Resolve(const std::string& name, Target* target) {
    *target = Target{};
    target->path = name;
    if (name == "/dev/stdout" || name == "/dev/stderr") {
        target->kind = Kind::Descriptor;
        target->descriptor = name == "/dev/stdout" ? 1 : 2;
        return 0;
    }
    if (IsDeviceName(name)) {
        target->kind = IsTerminalName(name) ? Kind::Terminal : Kind::Stream;
        return 0;
    }
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND)
            return 0; // Missing: made by Replace
        return ErrnoOf(e);
    }
    target->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Directory : Kind::Regular;
    return 0;
}

int WriteInto(const Target& target, const void* data, size_t size) {
    if (target.kind == Kind::Descriptor) {
        _setmode(target.descriptor, _O_BINARY); // bytes as they are, no line ends added
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const unsigned part = static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size);
            const int n = _write(target.descriptor, p, part);
            if (n < 0)
                return errno;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return 0;
    }
    HANDLE h = CreateFileA(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ErrnoOf(GetLastError());
    const int err = WriteAll(h, data, size);
    CloseHandle(h);
    return err;
}

// `mode` has no meaning here: a new file gets the folder's inherited
// security, a replaced one keeps its own.
int Replace(const Target& target, const void* data, size_t size, int) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target.path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++);
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return ErrnoOf(GetLastError());
    }
    if (h == INVALID_HANDLE_VALUE)
        return EEXIST;
    int err = WriteAll(h, data, size);
    if (err == 0 && !FlushFileBuffers(h))
        err = ErrnoOf(GetLastError());
    if (!CloseHandle(h) && err == 0)
        err = ErrnoOf(GetLastError());
    if (err == 0) {
        BOOL placed = FALSE;
        if (target.kind == Kind::Regular)
            placed = ReplaceFileA(target.path.c_str(), temp.c_str(), nullptr,
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        // A new file, or a file ReplaceFile could not take (another volume's
        // temporary folder cannot be it: the temporary name is beside it).
        if (!placed)
            placed = MoveFileExA(temp.c_str(), target.path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!placed)
            err = ErrnoOf(GetLastError());
    }
    if (err != 0)
        DeleteFileA(temp.c_str());
    return err;
}

} // namespace wholefile
