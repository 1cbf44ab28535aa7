// file_ops_platform.h on POSIX systems.
#include "file_ops_platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // O_EXCL makes the test for an existing name and the creation one step: a name already taken,
    // even by a dangling link, fails with EEXIST and nothing is overwritten.
    return Open(path, O_WRONLY | O_CREAT | O_EXCL | (append ? O_APPEND : 0), 0666, fd);
}

int CreateOwnerOnly(const std::string& path, int* fd) {
    return Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, fd);
}

int HardLink(const std::string& from, const std::string& to) {
    // An existing `to` is refused, not replaced; MoveFileInto and CopyInto rely on this.
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Allocate(int fd, uint64_t bytes) {
    // Unlike its neighbours, posix_fallocate returns the error number itself and does not set
    // errno.
    return posix_fallocate(fd, 0, static_cast<off_t>(bytes));
}

int Sync(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int SyncData(int fd) {
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

} // namespace fileops
