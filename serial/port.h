// The platform layer under Comm: one serial device, opened exclusively, with
// the handful of services the port logic needs. Two halves implement it:
// port_posix.cpp on POSIX terminals (termios, an exclusive lock, the
// console refused) and port_win32.cpp on Windows (one handle opened with
// share mode 0, COMMTIMEOUTS, an event that interrupts a wait); tests may
// put a recording fake in its place (Comm::SetDeviceFactory). Nothing
// outside serial/ includes terminal, ioctl or Windows headers.
//
// Error contract
// --------------
// Every operation reports by its result and never throws.
//  - Open(name): true when the device is open, is a terminal and is held
//    exclusively. On false nothing is left open (errno tells why). The
//    machine's system console is refused before anything is opened (errno
//    EPERM): a capture's bytes must never reach it. Names:
//    "COMn" (n from 1) is /dev/ttyS(n-1), a name starting with "/" is a path,
//    any other name is looked up under /dev ("ttyUSB0", "pts/3"). Names with
//    a ".." component and anything that is not a terminal are refused.
//    Exclusive: the advisory lock decides who holds the port; only its holder
//    sets the terminal's exclusive flag, and only that holder clears it.
//  - FailureReason(): after Open or a set-up call (SetupQueues, Purge,
//    GetLineSettings, SetLineSettings, SetTimeouts) that failed, why, in
//    words for a person ("no such device", "busy, held by process 4711
//    (minicom)"); empty when the device cannot tell. Finding out (stat,
//    /proc) happens only after a failure.
//  - DevicePath(): the path the last Open tried, empty when the name was
//    refused before a path was made.
//  - SetupQueues, Purge, GetLineSettings, SetLineSettings, SetTimeouts: true
//    when done. SetLineSettings reads the settings back and fails when the
//    driver did not take them. A setting the layer cannot express fails.
//  - Read(buf, n, got) / Write(buf, n, done): wait until all n bytes have
//    moved or the total time-out set by SetTimeouts has run out, counted from
//    the start of the call on a monotonic clock (0 = no limit). A time-out
//    returns true with got/done < n. A hang-up or error on the device returns
//    false at once with got/done holding what moved before it; the caller
//    must not retry in a loop, the device is gone.
//  - SetDtr / SetRts: best effort; devices without modem-control lines (a
//    pseudo-terminal) ignore them.
//  - Interrupt(): the one call that may come from another thread, at any
//    time while the object exists. A Read or Write under way returns false
//    at once (got/done hold what moved), and every later Read and Write
//    returns false without waiting, until ClearInterrupt. Open and Close
//    leave it as it is.
//  - ClearInterrupt(): Read and Write work again.
//  - Close(): releases the exclusive hold and the descriptor; safe to repeat.
// Calls other than Open on a device that is not open fail without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Purge flags, as the port logic names the queues it discards. Windows'
// own header defines the same names with the same values as macros: where
// it came first, they are those.
#if !(defined(_WIN32) && defined(PURGE_TXABORT))
enum PurgeFlags : unsigned {
    PURGE_TXABORT = 0x1, // abandon a pending write (nothing is pending here: I/O is synchronous)
    PURGE_RXABORT = 0x2, // abandon a pending read (likewise)
    PURGE_TXCLEAR = 0x4, // discard the output queue
    PURGE_RXCLEAR = 0x8, // discard the input queue
};
#endif

enum class DtrControl : uint8_t { Disable, Enable, Handshake };
enum class RtsControl : uint8_t { Disable, Enable, Handshake, Toggle };

// Line settings in the port logic's own terms. Codes as Comm holds them:
// stopBits 0 one, 1 one and a half, 2 two; parity 0 none, 1 odd, 2 even,
// 3 mark, 4 space.
struct DeviceLine {
    uint32_t speed = 0;
    uint8_t dataBits = 8;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    bool binary = true;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    bool dsrSensitivity = false;
    bool outX = false;
    bool inX = false;
    bool errorChar = false;
    bool nullStrip = false;
    bool abortOnError = false;
    DtrControl dtrControl = DtrControl::Enable;
    RtsControl rtsControl = RtsControl::Disable;
};

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual bool Open(const char* name) = 0;
    virtual bool SetupQueues(uint32_t rxSize, uint32_t txSize) = 0;
    virtual bool Purge(unsigned flags) = 0;
    virtual bool GetLineSettings(DeviceLine& settings) = 0;
    virtual bool SetLineSettings(const DeviceLine& settings) = 0;
    virtual bool SetTimeouts(uint32_t rxTotalMs, uint32_t txTotalMs) = 0;
    virtual bool Read(void* buffer, size_t length, size_t& got) = 0;
    virtual bool Write(const void* buffer, size_t length, size_t& done) = 0;
    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;
    virtual void Close() = 0;
    // A device whose Read and Write never wait has nothing to wake: the
    // defaults do nothing.
    virtual void Interrupt() {}
    virtual void ClearInterrupt() {}
    virtual std::string FailureReason() const { return {}; }
    virtual std::string DevicePath() const { return {}; }
};

// Where the kernel names the system console: /proc/consoles (each
// console's major:minor as its last word) and /sys/class/tty/console/active
// (its names under /dev). A test points them at files of its own, so that
// a pseudo-terminal of its own stands for the console.
struct ConsoleSources {
    std::string consoles = "/proc/consoles";
    std::string active = "/sys/class/tty/console/active";
    std::string devDir = "/dev";
};

// The platform's serial device. On POSIX it refuses the consoles `consoles`
// names; Windows has no system console among its ports and ignores them.
std::unique_ptr<PortDevice> CreatePortDevice(const ConsoleSources& consoles = ConsoleSources{});

// Maps a port name to the device path it stands for. False for names that
// are refused (empty, "COM0", a ".." component).
bool PortPath(const std::string& name, std::string& path);
