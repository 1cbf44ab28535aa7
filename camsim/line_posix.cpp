// camsim's own terminal code: reading back the settings the program under
// test applied to its end of the pseudo-terminal. The kernel's termios2 is
// used so that any speed, standard or not, comes back as a number; its
// header clashes with <termios.h>, which this file therefore does not use.
#include "line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace camsim {

namespace {

struct SpeedCode {
    // Compared with all the CBAUD bits of c_cflag, so it must be the kernel's B constant and not a
    // rate.
    unsigned code;
    uint32_t rate;
};

// The speeds a terminal knows by code, for kernels that report the code
// without filling in the number.
const SpeedCode kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

} // namespace

// Every field counts, so two lines that both show parity N still differ when only their parodd or
// cmspar flags do.
bool LineState::operator==(const LineState& o) const {
    return speed == o.speed && dataBits == o.dataBits && parity == o.parity &&
           stopBits == o.stopBits && rtscts == o.rtscts && ixon == o.ixon && ixoff == o.ixoff &&
           parodd == o.parodd && cmspar == o.cmspar;
}

std::string LineState::Text() const {
    auto flag = [](bool b) { return b ? "1" : "0"; };
    // The parity char is joined to a std::string and so appears as a letter; added to the int
    // dataBits it would become a number.
    return std::to_string(speed) + " " + std::to_string(dataBits) + parity +
           std::to_string(stopBits) + " rtscts=" + flag(rtscts) + " ixon=" + flag(ixon) +
           " ixoff=" + flag(ixoff) + " parodd=" + flag(parodd) + " cmspar=" + flag(cmspar);
}

// *state is written only on success, and errno is left as the failed ioctl set it.
bool ReadLineState(int fd, LineState* state) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    LineState s;
    // Only the output speed is read. With BOTHER this number is the sole source; otherwise the
    // table's rate for the code replaces it, and a code not in the table, such as B0, leaves the
    // number standing.
    s.speed = t.c_ospeed;
    if ((t.c_cflag & CBAUD) != BOTHER)
        for (const SpeedCode& c : kSpeeds)
            if (c.code == (t.c_cflag & CBAUD))
                s.speed = c.rate;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    // Both flags are taken before PARENB is looked at, so they survive with parity off, and the
    // parity letter below is built from them. With PARENB set, cmspar and parodd together give M,
    // cmspar alone S, parodd alone O and neither E.
    s.parodd = t.c_cflag & PARODD;
    s.cmspar = t.c_cflag & CMSPAR;
    if (!(t.c_cflag & PARENB))
        s.parity = 'N';
    else if (s.cmspar)
        s.parity = s.parodd ? 'M' : 'S';
    else
        s.parity = s.parodd ? 'O' : 'E';
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    s.rtscts = t.c_cflag & CRTSCTS;
    s.ixon = t.c_iflag & IXON;
    s.ixoff = t.c_iflag & IXOFF;
    *state = s;
    return true;
}

// A setting that was not given accepts either value: "57600" alone matches that speed with or
// without RTS/CTS and with one or two stop bits. Data bits, parity and software flow control are
// not compared.
bool LineExpectation::Matches(const LineState& s) const {
    return s.speed == speed && (!rtscts || *rtscts == s.rtscts) &&
           (!stopBits || *stopBits == s.stopBits);
}

std::string LineExpectation::Text() const {
    std::string t = std::to_string(speed);
    // This tests whether the setting was given, not its value, so an explicit rtscts=0 is written
    // too. The order is fixed: "57600,stop=2,rtscts=1" comes back as "57600,rtscts=1,stop=2".
    if (rtscts)
        t += std::string(",rtscts=") + (*rtscts ? "1" : "0");
    if (stopBits)
        t += ",stop=" + std::to_string(*stopBits);
    return t;
}

// Walks the text from comma to comma, filling a local copy so that *out is untouched on failure.
// For "57600,stop=2" the first part ends at index 5 and sets the speed; the second begins at 6 and
// sets two stop bits. A setting given twice keeps its last value, and a trailing comma leaves an
// empty part that is refused as unknown.
bool ParseLineExpectation(const std::string& text, LineExpectation* out, std::string* error) {
    LineExpectation e;
    size_t begin = 0;
    bool first = true;
    for (;;) {
        size_t comma = text.find(',', begin);
        std::string part =
            text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        if (first) {
            // strtoul reports overflow through errno but never clears it, so a stale value would
            // refuse a good speed.
            errno = 0;
            char* end = nullptr;
            unsigned long v = part.empty() || part[0] == '-' || part[0] == '+'
                                  ? 0
                                  : std::strtoul(part.c_str(), &end, 10);
            if (part.empty() || errno || *end || v == 0 || v > UINT32_MAX) {
                *error = "--expect-line needs a speed in bit/s first: " + text;
                return false;
            }
            // v lies between 1 and UINT32_MAX here, so the cast loses nothing.
            e.speed = static_cast<uint32_t>(v);
            first = false;
        } else if (part == "rtscts=0" || part == "rtscts=1") {
            e.rtscts = part.back() == '1';
        } else if (part == "stop=1" || part == "stop=2") {
            e.stopBits = part.back() - '0';
        } else {
            *error = "--expect-line: unknown setting \"" + part +
                     "\" (rtscts=0|1 and stop=1|2 are known)";
            return false;
        }
        // Tested after the part is handled, so that the last one, which has no comma behind it,
        // still counts.
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    *out = e;
    return true;
}

} // namespace camsim
