// Port names and why a device would not open, on POSIX terminals (see
// port_name_posix.h). Finding out (stat, /proc) happens only after a
// failure.
#include "port_name_posix.h"

#include "device_facts.h"
#include "port.h"

#include <cerrno>
#include <cstdlib>
#include <vector>
#include <sys/stat.h>

using namespace devicefacts;

namespace portname {

bool MapPortName(const std::string& name, std::string& path, const char** why) {
    auto refuse = [&](const char* reason) {
        if (why)
            *why = reason;
        path.clear();
        return false;
    };
    path.clear();
    if (name.empty())
        return refuse("it is empty");
    // No ".." component anywhere: a port name must not climb out of /dev.
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") ==
            0)
            return refuse("it has a \"..\" component");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (name[0] == '/') {
        path = name;
        return true;
    }
    if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
        unsigned long n = std::strtoul(name.c_str() + 3, nullptr, 10);
        if (n == 0)
            return refuse("COM0 is no port (they count from COM1)");
        if (n > 4096)
            return refuse("no port has a number past COM4096");
        path = "/dev/ttyS" + std::to_string(n - 1);
        return true;
    }
    path = "/dev/" + name;
    return true;
}

// Finding out why a device did not open: the file's kind and permissions,
// and which processes hold it, from /proc. Only ever run after a failure.

// The device is in use: by whom, as far as this process can see. When
// open() itself said EBUSY, the terminal's exclusive flag is set; with no
// process holding the port's lock that flag was left behind.
std::string BusyReason(const std::string& path, bool refusedByFlag) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "busy";
    std::vector<pid_t> holders = LockHolders(st.st_dev, st.st_ino);
    if (!holders.empty())
        return "busy, held by " + ProcessList(holders);
    std::vector<pid_t> users =
        S_ISCHR(st.st_mode) ? ProcessesWithDeviceOpen(st.st_rdev) : std::vector<pid_t>{};
    std::string text;
    if (refusedByFlag)
        text = "busy: the terminal's exclusive flag is set, but no program holds the port "
               "(a program killed while it held the port leaves the flag behind; on a "
               "pseudo-terminal it stays until the other end closes)";
    else
        text = "busy, held by another program";
    if (!users.empty())
        text += "; open in " + ProcessList(users);
    return text;
}

std::string PermissionReason(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "permission denied (a directory on the way cannot be searched)";
    const std::string groupName = GroupName(st.st_gid);
    std::string text = "permission denied: owner " + UserName(st.st_uid) + ", group " +
                       (groupName.empty() ? std::to_string(st.st_gid) : groupName) + ", mode " +
                       ModeText(st.st_mode);
    // A serial port is opened for reading and writing: the group helps only
    // when it may do both.
    if (!groupName.empty() && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        text += "; add yourself to the group " + groupName;
    return text;
}

// Why open() of a device path failed with errno e.
std::string OpenFailure(const std::string& path, int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return "no such device";
    case ENXIO:
    case ENODEV:
        return "no such device (nothing answers behind the device file)";
    case EACCES:
    case EPERM:
        return PermissionReason(path);
    case EBUSY:
        return BusyReason(path, true);
    case EISDIR:
        return "not a terminal (a directory)";
    default:
        return "cannot open: " + ErrorText(e);
    }
}

} // namespace portname

bool PortPath(const std::string& name, std::string& path) {
    return portname::MapPortName(name, path, nullptr);
}
