// The system's side of whole_file.cpp: what a name is once its symbolic
// links are followed, and the three ways of writing it. whole_file.cpp
// decides which way a kind of target gets (see whole_file.h); the calls
// themselves are in two halves: whole_file_posix.cpp (links followed, the
// kind told by stat and the terminal drivers' device numbers, a rename over
// the file) and whole_file_win32.cpp (no links followed, the devices a
// person names such as NUL or a COM port written into, ReplaceFile or
// MoveFileEx to put the file in place).
//
// Error contract: each function returns 0 or the system's error number
// (errno values); nothing throws and nothing is printed.
#pragma once

#include <cstddef>
#include <string>

namespace wholefile {

enum class Kind {
    Missing,    // nothing has that name (yet)
    Regular,    // a regular file
    Directory,  // a directory
    Stream,     // a character device that is no terminal, or a FIFO
    Terminal,   // a terminal: the console, a serial port, a pseudo-terminal
    Descriptor, // one of this process's open descriptors (/dev/stdout)
    Disk,       // a block device
    Socket,     // a socket
};

struct Target {
    std::string path;    // the name finally written: every symbolic link followed
    bool linked = false; // path was reached through at least one symbolic link
    Kind kind = Kind::Missing;
    int descriptor = -1; // Kind::Descriptor: its number
    // Kind::Regular: the file's permission bits, owner and group.
    int mode = -1;
    long long owner = -1, group = -1;
};

// Follows the symbolic links of `name` (at most 40) and says what is there.
int Resolve(const std::string& name, Target* target);

// Writes every byte into the device, FIFO or descriptor `target` names.
int WriteInto(const Target& target, const void* data, size_t size);

// Makes target.path hold exactly the data through a temporary file beside
// it, flushed and renamed over it; a Regular target's mode, owner and group
// go to the new file (the owner and group where the process may), a
// Missing one gets `mode` (negative: 0666 less the umask). On failure the
// temporary file is removed and target.path is untouched.
int Replace(const Target& target, const void* data, size_t size, int mode);

} // namespace wholefile
