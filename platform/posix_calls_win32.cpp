// posix_calls.h on Windows.
#include "posix_calls.h"

#include <windows.h>

#include <cerrno>

// Carries out hard linking, file growing and replacing renames with Windows calls; link and
// rename_over turn GetLastError into errno and return -1. CreateHardLinkA takes the new name
// first, hence the swapped arguments.
int link(const char* from, const char* to) {
    if (CreateHardLinkA(to, from, nullptr))
        return 0;
    switch (GetLastError()) {
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
        errno = ENOSPC;
        break;
    default: // a file system without hard links (FAT): copied instead by the caller
        errno = EXDEV;
        break;
    }
    return -1;
}

int posix_fallocate(int fd, long long offset, long long length) {
    const long long end = offset + length;
    // Never shortens: with offset 0 and length 100, a 4096-byte file is left alone.
    if (_filelengthi64(fd) >= end)
        return 0;
    // Returns the error number itself, not -1, as posix_fallocate's callers expect.
    return _chsize_s(fd, end);
}

int rename_over(const char* from, const char* to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, and reaches the caller as
    // EXDEV instead of becoming a slow copy.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
        return 0;
    switch (GetLastError()) {
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: // the target open in another program
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
    return -1;
}
