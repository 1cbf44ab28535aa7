// file_ops_platform.h, one file for both systems: on Windows posix_calls.h
// gives the C runtime's calls the POSIX names, and there O_CLOEXEC also asks
// for binary mode (a picture or record must not gain carriage returns),
// link is a hard link (EXDEV across volumes and on file systems without
// them, so that the caller copies), posix_fallocate sets the length, fsync
// is _commit. The runtime knows no owner-only mode: a file made owner-only
// gets its folder's inherited security there.
#include "file_ops_platform.h"

#include "posix_calls.h"

#include <cerrno>
#include <cstdint>

namespace fileops {
namespace {

// An open() that a signal does not cut short.
int Open(const std::string& path, int flags, mode_t mode, int* fd) {
    do
        *fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
}

} // namespace

int OpenToRead(const std::string& path, int* fd) {
    return Open(path, O_RDONLY, 0, fd);
}

int CreateNew(const std::string& path, bool append, int* fd) {
    return Open(path, O_WRONLY | O_CREAT | O_EXCL | (append ? O_APPEND : 0), 0666, fd);
}

int CreateOwnerOnly(const std::string& path, int* fd) {
    return Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, fd);
}

int HardLink(const std::string& from, const std::string& to) {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Allocate(int fd, uint64_t bytes) {
    // 64 bits whichever off_t the system has (posix_calls.h).
    return posix_fallocate(fd, 0, static_cast<int64_t>(bytes));
}

int Sync(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SyncData(int fd) {
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

} // namespace fileops
