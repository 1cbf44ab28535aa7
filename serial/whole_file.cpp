#include "whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Fail(const std::string& path, int err, std::string* error) {
    if (error)
        *error = "cannot write '" + path + "': " + std::strerror(err);
    return false;
}

// A name beside the target that no one else uses: O_EXCL refuses one that
// exists (another writer's, a crashed run's), and the next number is tried.
// Opened with 0666 so that the umask gives the usual permissions.
int CreateTemporary(const std::string& path, std::string* temp) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        *temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool WriteFileWhole(const std::string& path, const std::string& contents, std::string* error,
                    int mode) {
    return WriteFileWhole(path, contents.data(), contents.size(), error, mode);
}

bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error,
                    int mode) {
    if (path.empty())
        return Fail(path, ENOENT, error);
    // The temporary file sits in the target's directory, so that the rename
    // stays on one file system.
    std::string temp;
    const int fd = CreateTemporary(path, &temp);
    if (fd < 0)
        return Fail(path, errno, error);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(path, err, error);
    };
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return abandon(errno);
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // On the disk before it takes the target's name: a crash leaves the old
    // file or the whole new one.
    if (fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Fail(path, err, error);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Fail(path, err, error);
    }
    return true;
}
