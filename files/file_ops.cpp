// Moving, reserving and appending (file_ops.h) over the system calls of
// file_ops_platform.h.
#include "file_ops.h"

#include "file_ops_platform.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace files {
namespace {

bool Fail(int err, std::string* error) {
    *error = std::strerror(err);
    return false;
}

// Every byte of `in` into `out`: 0, or the failure's own errno. A write
// that the disk takes only in part is written on until the system says why
// (ENOSPC).
int CopyAll(int in, int out) {
    char buffer[65536];
    int e = 0;
    while (e == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                e = errno;
            continue;
        }
        for (size_t done = 0; e == 0 && done < static_cast<size_t>(n);) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n) - done);
            if (w > 0)
                done += static_cast<size_t>(w);
            else if (w == 0)
                e = EIO;
            else if (errno != EINTR)
                e = errno;
        }
    }
    return e;
}

// `from` copied to `to` through a flushed temporary name beside `to`, which
// is then linked: `to` appears whole or not at all.
int CopyInto(const std::string& from, const std::string& to) {
    const std::string tmp = to + ".part";
    int in = -1, out = -1;
    if (const int e = fileops::OpenToRead(from, &in))
        return e;
    if (const int e = fileops::CreateNew(tmp, false, &out)) {
        ::close(in);
        return e;
    }
    int e = CopyAll(in, out);
    ::close(in);
    if (e == 0)
        e = fileops::Sync(out);
    if (::close(out) != 0 && e == 0)
        e = errno;
    if (e == 0)
        e = fileops::HardLink(tmp, to);
    ::unlink(tmp.c_str());
    return e;
}

} // namespace

bool MoveFileInto(const std::string& from, const std::string& to, std::string* error) {
    int e = fileops::HardLink(from, to);
    if (e == EXDEV)
        e = CopyInto(from, to);
    if (e != 0)
        return Fail(e, error);
    ::unlink(from.c_str());
    return true;
}

bool ReserveSpace(const std::string& path, uint64_t bytes, std::string* error) {
    int fd = -1;
    if (const int e = fileops::CreateOwnerOnly(path, &fd))
        return Fail(e, error);
    const int e = fileops::Allocate(fd, bytes);
    ::close(fd);
    if (e != 0) {
        ::unlink(path.c_str());
        return Fail(e, error);
    }
    return true;
}

std::FILE* OpenNewForAppend(const std::string& path, std::string* error) {
    int fd = -1;
    if (const int e = fileops::CreateNew(path, true, &fd)) {
        Fail(e, error);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "a");
    if (!f) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        Fail(e, error);
    }
    return f;
}

bool FlushToDisk(std::FILE* file, std::string* error) {
    errno = 0;
    if (std::fflush(file) != 0)
        return Fail(errno ? errno : EIO, error);
    if (const int e = fileops::SyncData(fileno(file)))
        return Fail(e, error);
    return true;
}

} // namespace files
