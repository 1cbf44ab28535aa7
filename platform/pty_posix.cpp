// Pseudo-terminal pairs on POSIX systems. Both ends are put in raw mode so
// that every byte value passes unchanged: no echo, no line editing, no
// CR/LF translation, no signals from control characters.
#include "pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    // Reads return whatever is there; callers decide how long to wait.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

bool OpenPty(PtyPair& pair) {
    pair = PtyPair{};
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;

    auto fail = [&](int slave) {
        int saved = errno;
        if (slave >= 0)
            close(slave);
        close(master);
        pair = PtyPair{};
        errno = saved;
        return false;
    };

    if (grantpt(master) != 0 || unlockpt(master) != 0)
        return fail(-1);
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        return fail(-1);
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail(-1);
    // The slave's settings are what the program on the other end starts
    // with; the master's own settings matter on systems that keep them apart.
    if (!MakeRaw(slave))
        return fail(slave);
    MakeRaw(master); // Linux shares one termios between the ends; failure here is harmless

    pair.master = master;
    pair.slave = slave;
    pair.slavePath = name;
    const char* prefix = "/dev/";
    pair.portName = pair.slavePath.compare(0, std::strlen(prefix), prefix) == 0
                        ? pair.slavePath.substr(std::strlen(prefix))
                        : pair.slavePath;
    return true;
}

void ClosePty(PtyPair& pair) {
    if (pair.slave >= 0)
        close(pair.slave);
    if (pair.master >= 0)
        close(pair.master);
    pair = PtyPair{};
}
