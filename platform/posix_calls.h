// The few POSIX file calls the console program uses beyond the C library,
// on the systems that have them under other names. On POSIX systems this
// only includes the system's headers. On Windows (posix_calls_win32.cpp):
//  - O_CLOEXEC is the C runtime's "not inherited" flag, and also asks for
//    binary mode: every open() of the program passes O_CLOEXEC, and the
//    runtime's default text mode would add a carriage return before every
//    line feed of a picture or record.
//  - fsync and fdatasync are _commit;
//  - link makes a hard link (same volume only, EXDEV otherwise, as on
//    POSIX systems);
//  - posix_fallocate makes the file that long (the space is then taken);
//  - faccessat (from the working directory only) is _access, which asks the
//    file's read-only attribute;
//  - rename_over is rename(2) on both: the C runtime's rename on Windows
//    refuses a target that exists, so it is MoveFileEx replacing it there
//    (a capture's picture.jpg.partial put over the last picture.jpg).
//
// Error contract: as the POSIX calls: -1 and errno, posix_fallocate its
// error number.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>

#undef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)

inline int fsync(int fd) {
    return _commit(fd);
}
inline int fdatasync(int fd) {
    return _commit(fd);
}
int link(const char* from, const char* to);
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#define AT_EACCESS 0x200
#endif
inline int faccessat(int, const char* path, int mode, int) {
    return _access(path, mode);
}
// long long, not off_t: off_t is 32 or 64 bits on Windows depending on
// _FILE_OFFSET_BITS, which some libraries set for their users and not others.
int posix_fallocate(int fd, long long offset, long long length);
#endif

#ifdef _WIN32
int rename_over(const char* from, const char* to);
#else
inline int rename_over(const char* from, const char* to) {
    return std::rename(from, to);
}
#endif
