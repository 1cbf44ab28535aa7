// The standard speeds of a serial line, in bit/s, slowest first: the one
// list. The Serial port dialog offers them, the link check calls any other
// speed in the settings non-standard, and its search for a silent direct
// camera tries those marked `camera` (the speeds the camera's own line
// runs at; the configured one is left out as already tried).
//
// Error contract: constants and lookups only.
#pragma once

#include <cstdint>
#include <vector>

namespace settings {

struct StandardSpeed {
    uint32_t bitsPerSecond;
    bool camera; // the camera may be found at it
};

inline constexpr StandardSpeed kStandardSpeeds[] = {
    {300, false},    {600, false},    {1200, false},  {2400, false},
    {4800, false},   {9600, true},    {19200, true},  {38400, true},
    {57600, true},   {115200, true},  {230400, true}, {460800, true},
    {500000, false}, {576000, false}, {921600, true}, {1000000, false},
};

inline bool IsStandardSpeed(uint32_t speed) {
    for (const StandardSpeed& s : kStandardSpeeds)
        if (s.bitsPerSecond == speed)
            return true;
    return false;
}

// The speeds a camera may be found at, slowest first.
inline std::vector<uint32_t> CameraSpeeds() {
    std::vector<uint32_t> speeds;
    for (const StandardSpeed& s : kStandardSpeeds)
        if (s.camera)
            speeds.push_back(s.bitsPerSecond);
    return speeds;
}

} // namespace settings
