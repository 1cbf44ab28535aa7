// The line settings that the program on the other end of the pseudo-terminal
// gave its port, as camsim sees them, and what camsim can be told to expect.
//
// A pseudo-terminal moves whole bytes with no framing, so its driver always
// reports 8 data bits and no parity enable, whatever was asked. It keeps the
// speed, two stop bits, RTS/CTS flow control, software flow control and the
// odd/stick parity flags as they were set, and those are what tell one
// configuration from another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace camsim {

struct LineState {
    uint32_t speed = 0; // bit/s
    int dataBits = 8;
    char parity = 'N'; // N, O, E, M or S
    int stopBits = 1;  // 1 or 2
    bool rtscts = false;
    bool ixon = false;
    bool ixoff = false;
    bool parodd = false; // the odd-parity flag, kept even where parity is off
    bool cmspar = false; // the stick-parity flag, likewise

    bool operator==(const LineState& o) const;
    bool operator!=(const LineState& o) const { return !(*this == o); }

    // "38400 8N1 rtscts=0 ixon=0 ixoff=0 parodd=0 cmspar=0"
    std::string Text() const;
};

// Reads the settings of the terminal open on fd. False when they cannot be
// read (errno tells why).
bool ReadLineState(int fd, LineState* state);

// What --expect-line asks for: a speed and, optionally, RTS/CTS flow control
// and the stop bits.
struct LineExpectation {
    uint32_t speed = 0;
    std::optional<bool> rtscts;
    std::optional<int> stopBits;

    bool Matches(const LineState& s) const;
    // As it is written on the command line, e.g. "57600,rtscts=1,stop=2".
    std::string Text() const;
};

// Parses "SPEED[,rtscts=0|1][,stop=1|2]". False with *error set on bad text.
bool ParseLineExpectation(const std::string& text, LineExpectation* out, std::string* error);

} // namespace camsim
