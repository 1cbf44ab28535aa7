// Pseudo-terminal pairs, for the camera simulator and the tests: the
// simulator holds the master side and a program opens the slave by name as
// its serial port. Part of the POSIX port layer; nothing outside serial/
// touches terminal settings itself.
#pragma once

#include <string>

struct PtyPair {
    int master = -1;       // read/write end the simulator talks through
    int slave = -1;        // kept open by the simulator so the master never sees a hang-up
                           // while the program under test closes and reopens the port
    std::string slavePath; // e.g. "/dev/pts/4"
    std::string portName;  // the same below /dev, e.g. "pts/4": what "Port" takes
};

// Opens a new pair with both ends in raw mode. Returns false (and leaves
// nothing open) on failure; errno tells why.
bool OpenPty(PtyPair& pair);

// Closes whatever of the pair is open.
void ClosePty(PtyPair& pair);
