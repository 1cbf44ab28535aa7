// DescribePort on POSIX systems (Linux): the device file, sysfs, the
// console list and /proc. Nothing here opens the device.
#include "port_list.h"

#include "device_facts.h"
#include "port.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace devicefacts;

// Unix98 pseudo-terminal slaves have the majors 136 to 143.
bool IsPtySlave(dev_t rdev) {
    return major(rdev) >= 136 && major(rdev) <= 143;
}

// The Port name that stands for `path`, or "" when none fits in the 7
// characters Port holds: COMn for /dev/ttyS(n-1), the part after "/dev/"
// for other devices there, the path itself when it is that short.
std::string IniNameFor(const std::string& path) {
    const size_t most = 7;
    const std::string dev = "/dev/";
    if (path.compare(0, dev.size(), dev) != 0)
        return path.size() <= most ? path : std::string();
    const std::string rest = path.substr(dev.size());
    const std::string uart = "ttyS";
    if (rest.size() > uart.size() && rest.compare(0, uart.size(), uart) == 0 &&
        rest.find_first_not_of("0123456789", uart.size()) == std::string::npos &&
        (rest[uart.size()] != '0' || rest.size() == uart.size() + 1)) {
        const unsigned long n = std::strtoul(rest.c_str() + uart.size(), nullptr, 10);
        if (n < 4096) {
            const std::string com = "COM" + std::to_string(n + 1);
            if (com.size() <= most)
                return com;
        }
    }
    if (rest.empty() || rest.size() > most)
        return {};
    // What PortPath maps back to the same path, and nothing it refuses.
    std::string back;
    return PortPath(rest, back) && back == path ? rest : std::string();
}

// The kernel's name for a terminal device, from /proc/tty/drivers, whose
// lines read "serial  /dev/ttyS  4  64-111  serial": also tells whether the
// device is a terminal at all.
std::string TtyDriverOf(dev_t rdev) {
    std::ifstream f("/proc/tty/drivers");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::string name, node, minors;
        unsigned long maj = 0;
        if (!(words >> name >> node >> maj >> minors))
            continue;
        if (maj != major(rdev))
            continue;
        unsigned long lo = 0, hi = 0;
        const size_t dash = minors.find('-');
        lo = std::strtoul(minors.c_str(), nullptr, 10);
        hi = dash == std::string::npos ? lo : std::strtoul(minors.c_str() + dash + 1, nullptr, 10);
        if (minor(rdev) >= lo && minor(rdev) <= hi)
            return Printable(name);
    }
    return {};
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The driver and the transport from sysfs. A UART's device may sit on the
// serial core's own bus ("serial-base", driver "port"); the driver that
// matters is the one of the hardware above it.
void SysfsFacts(dev_t rdev, PortInfo& info) {
    const std::string node =
        "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    std::string device = RealPath(node + "/device");
    if (device.empty())
        return;
    for (int depth = 0; depth < 4 && !device.empty(); ++depth) {
        const std::string bus = BaseName(RealPath(device + "/subsystem"));
        const std::string driver = BaseName(RealPath(device + "/driver"));
        if (bus != "serial-base" && !driver.empty()) {
            info.driver = Printable(driver);
            break;
        }
        device = RealPath(device + "/..");
    }
    const std::string where = RealPath(node);
    if (where.find("/usb") != std::string::npos)
        info.transport = "usb";
    else if (where.find("bluetooth") != std::string::npos || major(rdev) == 216)
        info.transport = "bluetooth";
    else
        info.transport = "native";
}

// The devices of the system console: /proc/consoles gives each console's
// major:minor as its last word, /sys/class/tty/console/active its names.
bool IsConsole(dev_t rdev) {
    if (major(rdev) == 5 && minor(rdev) == 1) // /dev/console itself
        return true;
    {
        std::ifstream f("/proc/consoles");
        std::string line;
        while (std::getline(f, line)) {
            const size_t space = line.find_last_of(" \t");
            unsigned maj = 0, min = 0;
            if (space != std::string::npos &&
                std::sscanf(line.c_str() + space + 1, "%u:%u", &maj, &min) == 2 &&
                maj == major(rdev) && min == minor(rdev))
                return true;
        }
    }
    std::ifstream f("/sys/class/tty/console/active");
    for (std::string name; f >> name;) {
        struct stat st {};
        if (name.find('/') == std::string::npos && stat(("/dev/" + name).c_str(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            return true;
    }
    return false;
}

bool Allowed(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

} // namespace

PortInfo DescribePort(const std::string& portNameOrPath) {
    PortInfo info;
    info.transport = "unknown";
    std::string path;
    if (!PortPath(portNameOrPath, path))
        return info;
    info.device = path;
    info.iniName = IniNameFor(path);
    if (info.iniName.empty()) // a link such as /dev/serial/by-id/...: its device may fit
        info.iniName = IniNameFor(RealPath(path));

    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return info;
    info.present = true;
    const std::string groupName = GroupName(st.st_gid);
    info.group = groupName.empty() ? std::to_string(st.st_gid) : groupName;
    info.readable = Allowed(path, R_OK);
    info.writable = Allowed(path, W_OK);
    if (!info.readable || !info.writable) {
        // A port is opened for reading and writing: the group helps only
        // when it may do both.
        if (!groupName.empty() && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            info.accessHint = "add yourself to the group " + groupName;
        else
            info.accessHint = "no read and write permission for you (owner " + UserName(st.st_uid) +
                              ", group " + info.group + ", mode " + ModeText(st.st_mode) + ")";
    }
    if (!S_ISCHR(st.st_mode))
        return info;

    if (IsPtySlave(st.st_rdev)) {
        info.isTerminal = true;
        info.driver = "pty";
        info.transport = "pty";
    } else {
        const std::string ttyDriver = TtyDriverOf(st.st_rdev);
        info.isTerminal = !ttyDriver.empty();
        if (info.isTerminal) {
            SysfsFacts(st.st_rdev, info);
            if (info.driver.empty())
                info.driver = ttyDriver;
        }
    }
    info.isConsole = info.isTerminal && IsConsole(st.st_rdev);

    // Other processes: the holders of a lock on the device file, then those
    // with it open.
    const std::vector<pid_t> locks = LockHolders(st.st_dev, st.st_ino);
    std::vector<pid_t> pids = locks;
    for (pid_t pid : ProcessesWithDeviceOpen(st.st_rdev))
        if (std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    const std::vector<pid_t> servers = info.isTerminal && !pids.empty()
                                           ? PtyMasterHolders(PtyIndex(st.st_rdev))
                                           : std::vector<pid_t>();
    auto has = [](const std::vector<pid_t>& v, pid_t pid) {
        return std::find(v.begin(), v.end(), pid) != v.end();
    };
    const pid_t self = getpid();
    for (pid_t pid : pids)
        if (pid != self)
            info.holders.push_back(PortHolder{static_cast<int>(pid), ProgramName(pid),
                                              has(servers, pid) && !has(locks, pid)});
    return info;
}
