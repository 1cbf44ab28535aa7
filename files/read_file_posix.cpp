// Reading an input file on POSIX systems (read_file_platform.h).
#include "read_file_platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readfile {
namespace {

std::string KindWords(mode_t mode) {
    if (S_ISREG(mode))
        return "";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

} // namespace

int KindOf(const std::string& path, std::string* notRegular, unsigned long long* size) {
    struct stat st {};
    // stat follows links: a link to a directory counts as a directory, and a dangling link gives
    // ENOENT.
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    *notRegular = KindWords(st.st_mode);
    *size = st.st_size > 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    return 0;
}

int ReadAtMost(const std::string& path, size_t most, std::string* bytes, std::string* notRegular,
               bool* closeFailed) {
    // O_NONBLOCK: a FIFO that took the file's place since KindOf must not
    // hold us in open(); O_NOCTTY: nor may a terminal become ours.
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    struct stat st {};
    // Asks the open descriptor, not the name, so the answer holds for the very file read below.
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode))
        *notRegular = KindWords(st.st_mode);
    // notRegular is not cleared here: it must come in empty or nothing is read. ReadFileBounded
    // passes the kind that KindOf left empty.
    if (err == 0 && notRegular->empty() && bytes) {
        bytes->clear();
        char buffer[65536];
        // read may return less than asked, so the loop runs until the end of the file or `most`
        // bytes; with most = 100,001, full reads ask for 65,536 and then 34,465.
        while (bytes->size() < most) {
            const size_t want = std::min(sizeof buffer, most - bytes->size());
            const ssize_t n = ::read(fd, buffer, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            bytes->append(buffer, static_cast<size_t>(n));
        }
    }
    // An interrupted close is not counted as a failure. An earlier error is kept, and closeFailed
    // then stays unset so that the message speaks of reading.
    if (::close(fd) != 0 && errno != EINTR && err == 0) {
        *closeFailed = true;
        err = errno;
    }
    return err;
}

} // namespace readfile
