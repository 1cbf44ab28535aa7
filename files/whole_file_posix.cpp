// Resolving a name and writing it, on POSIX systems (whole_file_platform.h).
#include "whole_file_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace wholefile {
namespace {

// Linux's own limit on the links one name may go through.
constexpr int kMaxLinks = 40;

// "dir/link" -> "dir", "link" -> ".", "/link" -> "/".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a character device is a terminal, told without opening it (opening
// a serial port raises its lines, and may wait for a carrier): the kernel
// lists every terminal driver's device numbers in /proc/tty/drivers, in lines
// such as "serial  /dev/ttyS  4  64-111  serial". Without that file, the
// numbers Linux gives the console, the virtual terminals, the built-in
// serial ports and the pseudo-terminals.
bool IsTerminal(dev_t device) {
    const unsigned long maj = major(device), min = minor(device);
    if (std::FILE* f = std::fopen("/proc/tty/drivers", "re")) {
        char line[512];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) {
            char name[128], node[128], minors[64];
            unsigned long lineMajor = 0;
            if (std::sscanf(line, "%127s %127s %lu %63s", name, node, &lineMajor, minors) != 4 ||
                lineMajor != maj)
                continue;
            char* dash = nullptr;
            const unsigned long lo = std::strtoul(minors, &dash, 10);
            const unsigned long hi = *dash == '-' ? std::strtoul(dash + 1, nullptr, 10) : lo;
            found = min >= lo && min <= hi;
        }
        std::fclose(f);
        return found;
    }
    return (maj >= 2 && maj <= 5) || (maj >= 136 && maj <= 143);
}

// The number N when `path` names one of this process's descriptors as
// /proc/self/fd/N, /proc/thread-self/fd/N, /proc/<our pid>/fd/N or
// /dev/fd/N (/dev/stdout leads to the first); else -1. Such a name is a
// link to whatever the descriptor holds (a pipe shows as "pipe:[1234]", no
// name at all), so it is written through the descriptor, not followed.
int OwnDescriptor(const std::string& path) {
    const std::string prefixes[] = {"/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(getpid()) + "/fd/", "/dev/fd/"};
    for (const std::string& prefix : prefixes) {
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size())
            continue;
        const std::string number = path.substr(prefix.size());
        if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
            return -1;
        return std::atoi(number.c_str());
    }
    return -1;
}

int WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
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

int Resolve(const std::string& name, Target* target) {
    *target = Target{};
    std::string current = name;
    for (int links = 0; links <= kMaxLinks; ++links) {
        target->path = current;
        const int own = OwnDescriptor(current);
        if (own >= 0) {
            target->kind = Kind::Descriptor;
            target->descriptor = own;
            return 0;
        }
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            target->kind = Kind::Missing;
            return 0;
        }
        if (S_ISLNK(st.st_mode)) {
            // The link's text; st_size may be 0 (/proc), so grow until it fits.
            std::string text(st.st_size > 0 ? size_t(st.st_size) + 1 : 256, '\0');
            for (;;) {
                const ssize_t n = ::readlink(current.c_str(), &text[0], text.size());
                if (n < 0)
                    return errno;
                if (size_t(n) < text.size()) {
                    text.resize(size_t(n));
                    break;
                }
                text.resize(text.size() * 2);
            }
            if (text.empty())
                return ENOENT;
            current = text[0] == '/' ? text : DirectoryOf(current) + "/" + text;
            target->linked = true;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            target->kind = Kind::Regular;
            target->mode = static_cast<int>(st.st_mode & 07777);
            target->owner = static_cast<long long>(st.st_uid);
            target->group = static_cast<long long>(st.st_gid);
        } else if (S_ISDIR(st.st_mode)) {
            target->kind = Kind::Directory;
        } else if (S_ISCHR(st.st_mode)) {
            target->kind = IsTerminal(st.st_rdev) ? Kind::Terminal : Kind::Stream;
        } else if (S_ISFIFO(st.st_mode)) {
            target->kind = Kind::Stream;
        } else if (S_ISBLK(st.st_mode)) {
            target->kind = Kind::Disk;
        } else {
            target->kind = Kind::Socket;
        }
        return 0;
    }
    return ELOOP;
}

int WriteInto(const Target& target, const void* data, size_t size) {
    if (target.kind == Kind::Descriptor)
        return WriteAll(target.descriptor, data, size);
    // No O_CREAT: it exists, and if it went away meanwhile nothing is made in
    // its place. O_APPEND: a file another process's descriptor leads to gets
    // the bytes after its own. O_NOCTTY: a terminal never becomes ours.
    int fd;
    do
        fd = ::open(target.path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    const int err = WriteAll(fd, data, size);
    const int closed = ::close(fd) != 0 && errno != EINTR ? errno : 0;
    return err != 0 ? err : closed;
}

int Replace(const Target& target, const void* data, size_t size, int mode) {
    // The temporary file sits in the target's directory, so that the rename
    // stays on one file system.
    std::string temp;
    const int fd = CreateTemporary(target.path, &temp);
    if (fd < 0)
        return errno;
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return err;
    };
    if (target.kind == Kind::Regular) {
        // The owner first: a change of owner clears the set-id bits, which
        // the mode then puts back. Only root may give a file away; anyone
        // may give it a group of their own; what cannot be kept is not.
        const uid_t owner = static_cast<uid_t>(target.owner);
        const gid_t group = static_cast<gid_t>(target.group);
        if (::fchown(fd, owner, group) != 0 && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
            // Neither: the new file stays ours, with the old file's mode.
        }
        if (::fchmod(fd, static_cast<mode_t>(target.mode)) != 0)
            return abandon(errno);
    } else if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        return abandon(errno);
    }
    if (const int err = WriteAll(fd, data, size))
        return abandon(err);
    // On the disk before it takes the target's name: a crash leaves the old
    // file or the whole new one.
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    if (std::rename(temp.c_str(), target.path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    return 0;
}

} // namespace wholefile
