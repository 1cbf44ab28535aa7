// DescribePort and FindSerialDevices on POSIX systems (Linux): the device
// file, sysfs, the console list and /proc. Nothing here opens a device.
#include "port_list.h"

#include "device_facts.h"
#include "port.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

// The first line of a small sysfs attribute, "" when it cannot be read.
std::string Attribute(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

// The device node a terminal's uevent names ("DEVNAME=ttyUSB0"), under
// /dev; its sysfs name when the uevent says nothing.
std::string DeviceNode(const std::string& entry, const std::string& name) {
    std::ifstream f(entry + "/uevent");
    const std::string key = "DEVNAME=";
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            line.find("..") == std::string::npos)
            return "/dev/" + line.substr(key.size());
    return "/dev/" + name;
}

bool Allowed(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

} // namespace

PortInfo DescribePort(const std::string& portNameOrPath, const ConsoleSources& consoles) {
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
    info.isConsole = info.isTerminal && IsSystemConsole(st.st_rdev, consoles);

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

std::vector<std::string> FindSerialDevices(std::string* error, const std::string& ttyClassDir) {
    if (error)
        error->clear();
    std::vector<std::string> devices;
    DIR* dir = opendir(ttyClassDir.c_str());
    if (!dir) {
        if (error)
            *error = "the serial ports could not be listed: " + ttyClassDir + " cannot be read (" +
                     ErrorText(errno) + ")";
        return devices;
    }
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Each entry links to the device in the kernel's tree; the virtual
        // ones (consoles, virtual terminals, pseudo-terminal masters) stand
        // for no line.
        char target[PATH_MAX];
        const ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (std::strstr(target, "/virtual/"))
            continue;
        const std::string entry = ttyClassDir + "/" + name;
        struct stat st {};
        if (stat(entry.c_str(), &st) != 0) // gone since the listing began
            continue;
        // A UART of the serial core tells its chip's type; 0 means none is
        // there (the 8250 driver keeps spare ports for hardware it may
        // find). The same fact an ioctl on the opened port would give.
        const std::string type = Attribute(entry + "/type");
        if (!type.empty() && type.find_first_not_of("0123456789") == std::string::npos &&
            std::strtoul(type.c_str(), nullptr, 10) == 0)
            continue;
        devices.push_back(DeviceNode(entry, name));
    }
    closedir(dir);
    return devices;
}

std::vector<PortInfo> FindServedPseudoTerminals(const std::string& ptsDir) {
    std::vector<PortInfo> served;
    DIR* dir = opendir(ptsDir.c_str());
    if (!dir)
        return served;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The terminals are numbered; "ptmx" and the dot entries are not.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        PortInfo info = DescribePort(ptsDir + "/" + name);
        const bool byProgram = std::any_of(info.holders.begin(), info.holders.end(),
                                           [](const PortHolder& h) { return h.otherEnd; });
        if (info.present && byProgram)
            served.push_back(std::move(info));
    }
    std::sort(served.begin(), served.end(), [](const PortInfo& a, const PortInfo& b) {
        return a.device.size() != b.device.size() ? a.device.size() < b.device.size()
                                                  : a.device < b.device;
    });
    return served;
}
