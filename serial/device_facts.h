// Facts about a device file, found from the outside: its owner, group and
// mode, and the other processes that hold it (by lock or open descriptor).
// Shared inside serial/ by the port layer, which explains a failed open with
// them, and the port listing, which reports them before anything is opened.
// Nothing here opens the device itself; only /proc and the user and group
// databases are read.
//
// Error contract: nothing throws; a fact that cannot be found gives the
// empty result ("" or no pids), and names read from the system come back
// with unprintable bytes shown as \xNN.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ConsoleSources;

namespace devicefacts {

// Whether the character device rdev is the machine's system console:
// /dev/console itself, a device /proc/consoles lists (by major:minor), or
// one named in /sys/class/tty/console/active (as `from` gives them).
bool IsSystemConsole(dev_t rdev, const ConsoleSources& from);

// A name read from the system, with anything unprintable shown as \xNN.
std::string Printable(const std::string& text);

// The system's text for errno e.
std::string ErrorText(int e);

// "crw-rw----", as ls shows it.
std::string ModeText(mode_t mode);

// What a file of that mode is, for a sentence ("a directory").
const char* KindOf(mode_t mode);

// The user's name, or the number when it has none.
std::string UserName(uid_t uid);

// The group's name; empty when the group has none.
std::string GroupName(gid_t gid);

// The program a live process runs ("minicom"), "?" when unknown.
std::string ProgramName(pid_t pid);

// Live processes that hold a lock (flock or record lock) on the file
// (dev, ino), from /proc/locks; this process among them when it holds one.
std::vector<pid_t> LockHolders(dev_t dev, ino_t ino);

// Other processes with the character device rdev open, from /proc/*/fd
// (only the processes this one may look into), in ascending order.
std::vector<pid_t> ProcessesWithDeviceOpen(dev_t rdev);

// The pseudo-terminal number of a pts device ("/dev/pts/3": 3), or -1 for
// any other device.
int PtyIndex(dev_t rdev);

// Processes that hold the other (master) end of pseudo-terminal `index`
// open, from /dev/ptmx descriptors and their "tty-index" in
// /proc/*/fdinfo (only the processes this one may look into), ascending.
std::vector<pid_t> PtyMasterHolders(int index);

// "process 4711 (minicom)", at most three of them, then "and 2 more".
std::string ProcessList(const std::vector<pid_t>& pids);

} // namespace devicefacts
