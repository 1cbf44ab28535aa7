#include "stdio_guard.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool EnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() hands out the lowest free descriptor, which is this one,
        // since every lower one is open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            // Cannot happen while the lower ones are open, but never leave
            // the hole behind.
            const bool moved = dup2(opened, fd) == fd;
            close(opened);
            if (!moved)
                return false;
        }
    }
    return true;
}
