// The facts about a device file that serial/ reports, from /proc and the
// user and group databases (see device_facts.h).
#include "device_facts.h"

#include "port.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace devicefacts {

// The text may lie in buf or in a fixed string of the library, so the return value is what counts,
// and it is copied into the std::string before buf goes away.
std::string ErrorText(int e) {
    char buf[256];
    return strerror_r(e, buf, sizeof buf); // the GNU variant returns the text
}

// A name read from the system, with anything unprintable shown as \xNN.
std::string Printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        // Because c is unsigned, bytes from 0x80 up land here too and c >> 4 stays below 16; the
        // two UTF-8 bytes of an e with acute accent come out as \xc3\xa9. A backslash is copied as
        // it is, so the result is for showing, not for decoding back.
        if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The mode cannot tell a terminal from other character devices, so the S_IFCHR text holds only if
// the caller has already ruled a terminal out.
const char* KindOf(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFBLK:
        return "a block device";
    case S_IFCHR:
        return "a character device that is no terminal";
    default:
        return "no device";
    }
}

// "crw-rw----", as ls shows it.
std::string ModeText(mode_t mode) {
    std::string m = "?rwxrwxrwx";
    switch (mode & S_IFMT) {
    case S_IFCHR:
        m[0] = 'c';
        break;
    case S_IFBLK:
        m[0] = 'b';
        break;
    case S_IFDIR:
        m[0] = 'd';
        break;
    case S_IFREG:
        m[0] = '-';
        break;
    case S_IFIFO:
        m[0] = 'p';
        break;
    case S_IFSOCK:
        m[0] = 's';
        break;
    default:
        break;
    }
    // Walks the bits from owner read (0400) to others' execute (0001) and strikes out those
    // missing: 0660 leaves "rw-rw----".
    for (int i = 0; i < 9; ++i)
        if (!(mode & (0400 >> i)))
            m[1 + i] = '-';
    // Must follow the loop, since these bits share the execute columns and the letter's case tells
    // whether x was there: 04755 gives "rwsr-xr-x", 04644 gives "rwSr--r--".
    if (mode & S_ISUID)
        m[3] = m[3] == 'x' ? 's' : 'S';
    if (mode & S_ISGID)
        m[6] = m[6] == 'x' ? 's' : 'S';
    if (mode & S_ISVTX)
        m[9] = m[9] == 'x' ? 't' : 'T';
    return m;
}

std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // An unknown uid returns 0 with found null, so both are tested. pw_name points into buf and
    // has to be copied before the return.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        return Printable(found->pw_name);
    return std::to_string(uid);
}

// The group's name; empty when the group has none.
std::string GroupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    // A failed lookup also ends as "", so the caller cannot tell it from a group without a name.
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found)
        return Printable(found->gr_name);
    return {};
}

namespace {

bool ProcessExists(pid_t pid) {
    struct stat st {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

} // namespace

std::string ProgramName(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    // Covers a process that has exited as well: the file does not open and name stays empty.
    return name.empty() ? "?" : Printable(name);
}

// Live processes that hold a lock (flock or record lock) on the file
// (dev, ino), from /proc/locks. Lines read
//   "1: FLOCK  ADVISORY  WRITE 4711 00:05:1234 0 EOF"
// with the device as hexadecimal major:minor; waiters ("->") hold nothing.
std::vector<pid_t> LockHolders(dev_t dev, ino_t ino) {
    std::vector<pid_t> pids;
    std::ifstream f("/proc/locks");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        // In the sample line w[4] is the pid and w[5] the device and inode. A waiter has "->" as
        // its second word, which shifts the others by one.
        if (w.size() < 6 || w[1] == "->")
            continue;
        unsigned maj = 0, min = 0;
        unsigned long long node = 0;
        // "08:10:1234" is major 8, minor 16, inode 1234: only the inode is decimal.
        if (std::sscanf(w[5].c_str(), "%x:%x:%llu", &maj, &min, &node) != 3)
            continue;
        if (maj != major(dev) || min != minor(dev) || node != ino)
            continue;
        long pid = std::strtol(w[4].c_str(), nullptr, 10);
        // Locks owned by an open file description are listed with pid -1 and drop out here. A
        // flock can outlive the process that took it, hence the look into /proc. A process with
        // several record locks on the file has several lines but is added once.
        if (pid > 0 && ProcessExists(static_cast<pid_t>(pid)) &&
            std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// Other processes with the character device rdev open, from the links in
// /proc/*/fd (only the processes this one may look into).
std::vector<pid_t> ProcessesWithDeviceOpen(dev_t rdev) {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    const pid_t self = getpid();
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Names such as "self" or "meminfo" parse to 0; the test of *end also rejects a name that
        // merely starts with digits.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        // Fails for a process this one may not look into, or one that has ended since readdir
        // named it.
        if (!fds)
            continue;
        while (dirent* f = readdir(fds)) {
            struct stat st {};
            // stat follows the link to the opened file without opening it, so the device number
            // matches whatever path the other process used. The descriptor may have been closed
            // meanwhile; then it is passed over.
            if (f->d_name[0] == '.' || stat((fdDir + "/" + f->d_name).c_str(), &st) != 0)
                continue;
            if (S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                pids.push_back(static_cast<pid_t>(pid));
                // One match is enough, and stopping here keeps each pid in the list once.
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

int PtyIndex(dev_t rdev) {
    // Unix98 pseudo-terminal slaves: majors 136 to 143, 256 numbers each.
    const unsigned maj = major(rdev);
    if (maj < 136 || maj > 143)
        return -1;
    // Major 137, minor 4 is pseudo-terminal 260: 1 * 256 + 4.
    return static_cast<int>((maj - 136) * 256 + minor(rdev));
}

std::vector<pid_t> PtyMasterHolders(int index) {
    std::vector<pid_t> pids;
    if (index < 0)
        return pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    // Master descriptors share this one device number, so it only picks candidates; the fdinfo
    // line tells which pseudo-terminal each belongs to. The calling process is not left out,
    // unlike in ProcessesWithDeviceOpen.
    const dev_t ptmx = makedev(5, 2); // /dev/ptmx and /dev/pts/ptmx
    const std::string wanted = "tty-index:\t" + std::to_string(index);
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds)
            continue;
        bool holds = false;
        while (!holds) {
            dirent* f = readdir(fds);
            if (!f)
                break;
            struct stat st {};
            if (f->d_name[0] == '.' || stat((base + "/fd/" + f->d_name).c_str(), &st) != 0 ||
                !S_ISCHR(st.st_mode) || st.st_rdev != ptmx)
                continue;
            std::ifstream info(base + "/fdinfo/" + f->d_name);
            // The whole line must be equal, so index 1 does not match the line for 12.
            for (std::string line; !holds && std::getline(info, line);)
                holds = line == wanted;
        }
        closedir(fds);
        if (holds)
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool IsSystemConsole(dev_t rdev, const ConsoleSources& from) {
    if (major(rdev) == 5 && minor(rdev) == 1) // /dev/console itself
        return true;
    {
        std::ifstream f(from.consoles);
        std::string line;
        while (std::getline(f, line)) {
            // The device number is the last word of the line, and the flags before it may contain
            // blanks, so the search runs from the end. The numbers are decimal here, unlike the
            // device in /proc/locks.
            const size_t space = line.find_last_of(" \t");
            unsigned maj = 0, min = 0;
            if (space != std::string::npos &&
                std::sscanf(line.c_str() + space + 1, "%u:%u", &maj, &min) == 2 &&
                maj == major(rdev) && min == minor(rdev))
                return true;
        }
    }
    std::ifstream f(from.active);
    for (std::string name; f >> name;) {
        struct stat st {};
        // The name only leads to a node in devDir; the node's device number decides. A name with a
        // slash could lead out of that directory and is passed over.
        if (name.find('/') == std::string::npos &&
            stat((from.devDir + "/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == rdev)
            return true;
    }
    return false;
}

// "process 4711 (minicom)", at most three of them.
std::string ProcessList(const std::vector<pid_t>& pids) {
    std::string text;
    size_t shown = 0;
    for (pid_t pid : pids) {
        // With five pids, three are named and 5 - 3 gives " and 2 more"; an empty list gives "".
        if (shown == 3) {
            text += " and " + std::to_string(pids.size() - shown) + " more";
            break;
        }
        if (shown++)
            text += ", ";
        text += "process " + std::to_string(pid) + " (" + ProgramName(pid) + ")";
    }
    return text;
}

} // namespace devicefacts
