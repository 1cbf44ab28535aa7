// Standard descriptors on Windows (stdio_guard.h): a program started
// without a console or with a descriptor closed gets NUL in its place, so
// that nothing it opens later lands on 0, 1 or 2.
#include "stdio_guard.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

bool EnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2)
            continue;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            const bool moved = _dup2(opened, fd) == 0;
            _close(opened);
            if (!moved)
                return false;
        }
    }
    return true;
}
