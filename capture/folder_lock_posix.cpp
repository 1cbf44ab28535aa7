// The working folder's lock file on POSIX systems: flock on the file, which
// the system gives up with its holder's last descriptor (folder_lock.h).
#include "folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folderlock {

int Lock(const std::string& path, const std::string& text, long long* handle,
         std::string* holder) {
    // A holder removes the file before it lets go: a lock won on a file
    // that no longer has the name is nobody's, and the name is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return errno;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK || error == EINTR) {
                char text[256];
                const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                holder->assign(text, n > 0 ? static_cast<size_t>(n) : 0);
                ::close(fd);
                return kHeldByOther;
            }
            ::close(fd);
            return error;
        }
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        // Ours now, a file left by a holder that died included: our id in it.
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            // The lock holds all the same; only the words for others are missing.
        }
        *handle = fd;
        return 0;
    }
    return EAGAIN;
}

void Unlock(const std::string& path, long long handle) {
    ::unlink(path.c_str());
    ::close(static_cast<int>(handle));
}

std::string Holder() {
    return std::to_string(static_cast<long long>(::getpid())) + " " +
           program_invocation_short_name;
}

} // namespace folderlock
