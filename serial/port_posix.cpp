// The serial device on POSIX terminals (Linux). This is the one file that
// talks to the terminal driver. It uses the kernel's termios2 interface
// throughout (so any positive speed can be set with BOTHER) and for that
// reason does not include <termios.h>, whose struct termios clashes with the
// kernel's.
#include "port.h"

#include "device_facts.h"
#include "port_name_posix.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace devicefacts;
using namespace portname;
using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that the last wait does
// not end a fraction early and spin, and clamped to what poll takes.
int MillisLeft(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999))
            .count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

enum class Wait { Ready, TimedOut, Failed, Interrupted };

// Waits for fd to become ready for `events` under the deadline (none when
// unlimited), or for the wake descriptor (-1: none) to become readable,
// which means another thread has interrupted the device.
Wait WaitReady(int fd, short events, int wake, bool unlimited, Clock::time_point deadline) {
    for (;;) {
        int wait = -1;
        if (!unlimited) {
            wait = MillisLeft(deadline);
            if (wait == 0)
                return Wait::TimedOut;
        }
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}}; // poll skips a negative fd
        int r = poll(p, 2, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue; // the deadline stays where it was
            return Wait::Failed;
        }
        if (r == 0)
            continue; // recheck the clock: poll may end a little early
        if (p[1].revents & POLLIN)
            return Wait::Interrupted;
        if (p[0].revents & events)
            return Wait::Ready; // data first: a hang-up after the last bytes still delivers them
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return Wait::Failed;
    }
}

// Writes up to length bytes under a total time-out (0 = no limit); wake as
// in WaitReady. Results as PortDevice::Write.
bool WriteUntil(int fd, int wake, const void* buffer, size_t length, uint32_t timeoutMs,
                size_t& done) {
    done = 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    const bool unlimited = timeoutMs == 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < length) {
        Wait ready = WaitReady(fd, POLLOUT, wake, unlimited, deadline);
        if (ready == Wait::TimedOut)
            return true;
        if (ready != Wait::Ready)
            return false;
        ssize_t n = ::write(fd, p + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
    return true;
}

struct Speed {
    uint32_t rate;
    unsigned code;
};

// The rates a terminal has a code for (not the standard speeds a person is
// offered: settings/standard_speeds.h); any other rate goes as BOTHER.
const Speed kTerminalSpeedCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

uint32_t SpeedOf(const termios2& t) {
    unsigned code = t.c_cflag & CBAUD;
    if (code == BOTHER)
        return t.c_ospeed;
    for (const Speed& s : kTerminalSpeedCodes)
        if (s.code == code)
            return s.rate;
    return 0;
}

bool Refuse(std::string* why, const std::string& sentence) {
    *why = sentence;
    return false;
}

// The character frame's flags (data bits, parity, stop bits) for a
// terminal; false with why when a terminal has no such frame.
bool FrameFlags(const DeviceLine& s, tcflag_t* out, std::string* why) {
    tcflag_t size;
    switch (s.dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return Refuse(why, "a terminal has 5 to 8 data bits, not " +
                                std::to_string(unsigned{s.dataBits}));
    }
    tcflag_t parity;
    switch (s.parity) {
    case 0:
        parity = 0;
        break;
    case 1:
        parity = PARENB | PARODD;
        break;
    case 2:
        parity = PARENB;
        break;
    case 3:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case 4:
        parity = PARENB | CMSPAR;
        break;
    default:
        return Refuse(why, "no parity has the code " + std::to_string(unsigned{s.parity}));
    }
    tcflag_t stop;
    switch (s.stopBits) {
    case 0:
        stop = 0;
        break;
    case 1: // 1.5 stop bits exist only with 5 data bits, where a UART
            // asked for two stop bits sends one and a half
        if (s.dataBits != 5)
            return Refuse(why, "1.5 stop bits need 5 data bits");
        stop = CSTOPB;
        break;
    case 2:
        stop = CSTOPB;
        break;
    default:
        return Refuse(why, "no stop bits have the code " + std::to_string(unsigned{s.stopBits}));
    }
    *out = size | parity | stop;
    return true;
}

class PosixPortDevice final : public PortDevice {
public:
    // The wake descriptor lives as long as the object, so that Interrupt
    // from another thread never meets a descriptor being closed or reused.
    explicit PosixPortDevice(ConsoleSources consoles)
        : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), consoles_(std::move(consoles)) {}
    ~PosixPortDevice() override {
        Close();
        if (wake_ >= 0)
            ::close(wake_);
    }
    PosixPortDevice(const PosixPortDevice&) = delete;
    PosixPortDevice& operator=(const PosixPortDevice&) = delete;

    bool Open(const char* name) override {
        Close();
        path_.clear();
        if (wake_ < 0)
            return Fail(EMFILE, "no file descriptor left for the port");
        const char* why = "none given";
        if (!name || !MapPortName(name, path_, &why))
            return Fail(ENOENT, std::string("name refused: ") + why);
        // The system console is never a camera's port: the capture's bytes
        // would go to it, and opening it can already disturb it. Told from
        // the outside (stat and the kernel's console list), before any open.
        struct stat before {};
        if (stat(path_.c_str(), &before) == 0 && S_ISCHR(before.st_mode) &&
            IsSystemConsole(before.st_rdev, consoles_))
            return Fail(EPERM, "the machine's system console, never opened for a camera: name "
                               "the camera's port with Port= in the [comms] section of the "
                               "settings file (tarvik-snap --list-ports lists the ports)");
        int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            return Fail(e, OpenFailure(path_, e));
        }
        struct stat st {};
        termios2 t{};
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ioctl(fd, TCGETS2, &t) != 0) {
            ::close(fd);
            return Fail(ENOTTY, std::string("not a terminal (") + KindOf(st.st_mode) + ")");
        }
        // Exclusive like a port opened without sharing. The advisory lock
        // comes first and decides: any second open through this layer fails
        // on it, privileged or not. Only the holder of the lock then sets
        // TIOCEXCL, which keeps other (unprivileged) openers out; the flag
        // belongs to the terminal, not to a descriptor, so an open that was
        // refused must leave it alone or it would undo the holder's.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK)
                return Fail(EBUSY, BusyReason(path_, false));
            return Fail(e, "the lock on the port was refused: " + ErrorText(e));
        }
        if (ioctl(fd, TIOCEXCL) != 0) {
            int e = errno;
            ::close(fd); // releases the lock
            return Fail(e, "the exclusive hold was refused: " + ErrorText(e));
        }
        setExclusive_ = true;
        fd_ = fd;
        failure_.clear();
        // Unix98 pseudo-terminal slaves (majors 136 to 143).
        isPty_ = major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
        return true;
    }

    std::string FailureReason() const override { return failure_; }
    std::string DevicePath() const override { return path_; }

    bool SetupQueues(uint32_t rxSize, uint32_t txSize) override {
        // The driver sizes its own queues; the sizes are only recorded.
        rxQueue_ = rxSize;
        txQueue_ = txSize;
        return fd_ >= 0 || NotOpen();
    }

    bool Purge(unsigned flags) override {
        if (fd_ < 0)
            return NotOpen();
        // Reads and writes are synchronous, so there is never an operation
        // to abort; only the queues are discarded.
        bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
        if (rx)
            aheadBegin_ = aheadEnd_ = 0; // what was read ahead is received input too
        if (!rx && !tx)
            return true;
        int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
        return ioctl(fd_, TCFLSH, which) == 0 || IoctlFailed("the driver did not flush");
    }

    bool GetLineSettings(DeviceLine& s) override {
        termios2 t{};
        if (fd_ < 0)
            return NotOpen();
        if (ioctl(fd_, TCGETS2, &t) != 0)
            return IoctlFailed("the driver did not give its settings");
        s = DeviceLine{};
        s.speed = SpeedOf(t);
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
        if (!(t.c_cflag & PARENB))
            s.parity = 0;
        else if (t.c_cflag & CMSPAR)
            s.parity = (t.c_cflag & PARODD) ? 3 : 4;
        else
            s.parity = (t.c_cflag & PARODD) ? 1 : 2;
        s.stopBits = (t.c_cflag & CSTOPB) ? (s.dataBits == 5 ? 1 : 2) : 0;
        s.parityCheck = t.c_iflag & INPCK;
        s.outxCtsFlow = t.c_cflag & CRTSCTS;
        s.outX = t.c_iflag & IXON;
        s.inX = t.c_iflag & IXOFF;
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) == 0)
            s.dtrControl = (lines & TIOCM_DTR) ? DtrControl::Enable : DtrControl::Disable;
        s.rtsControl = s.outxCtsFlow ? RtsControl::Handshake : RtsControl::Disable;
        return true;
    }

    bool SetLineSettings(const DeviceLine& s) override {
        termios2 t{};
        if (fd_ < 0)
            return NotOpen();
        if (ioctl(fd_, TCGETS2, &t) != 0)
            return IoctlFailed("the driver did not give its settings");
        if (s.speed == 0) // "hang up" to a terminal, never a line speed
            return Fail(EINVAL, "speed 0 means hang up to a terminal");
        tcflag_t frame = 0;
        std::string why;
        if (!FrameFlags(s, &frame, &why))
            return Fail(EINVAL, why);
        // What a terminal has no way to do is refused rather than ignored.
        if (!s.binary || s.outxDsrFlow || s.dsrSensitivity || s.errorChar || s.nullStrip ||
            s.abortOnError || s.dtrControl == DtrControl::Handshake ||
            s.rtsControl == RtsControl::Toggle)
            return Fail(EINVAL, "a terminal cannot do the flow control or error handling asked");

        // Raw mode: no line editing, echo, signals or character translation.
        t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                       IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
        // A received byte with a parity error is passed on as it came, not
        // turned into NUL as INPCK would do; the protocols check their data.
        if (s.outX)
            t.c_iflag |= IXON;
        if (s.inX)
            t.c_iflag |= IXOFF;
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;

        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | CBAUD |
                       (CBAUD << IBSHIFT));
        t.c_cflag |= frame | CREAD | CLOCAL;
        // CTS output flow: a terminal can only have it together with RTS
        // input flow, so CRTSCTS is the nearest setting.
        if (s.outxCtsFlow || s.rtsControl == RtsControl::Handshake)
            t.c_cflag |= CRTSCTS;
        unsigned code = BOTHER;
        for (const Speed& sp : kTerminalSpeedCodes)
            if (sp.rate == s.speed)
                code = sp.code;
        t.c_cflag |= code; // input speed follows (CIBAUD 0 = same as output)
        t.c_ispeed = t.c_ospeed = s.speed;

        if (ioctl(fd_, TCSETS2, &t) != 0)
            return IoctlFailed("the driver refused them");

        // The driver takes what it can without saying so: read back.
        termios2 back{};
        if (ioctl(fd_, TCGETS2, &back) != 0)
            return IoctlFailed("the driver did not give its settings");
        tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
        // A pseudo-terminal carries whole bytes with no framing: its driver
        // always reports 8 bits without parity, whatever was asked.
        if (isPty_)
            mask &= ~(CSIZE | PARENB);
        if ((back.c_cflag & mask) != (t.c_cflag & mask))
            return Fail(EINVAL, "the driver did not take the data bits, parity, stop bits or "
                                "flow control");
        uint32_t got = SpeedOf(back);
        // A UART makes custom rates from a divider; within 2% a receiver
        // still reads the bits correctly.
        uint64_t diff = got > s.speed ? got - s.speed : s.speed - got;
        if (diff * 50 > s.speed)
            return Fail(EINVAL, "the driver set " + std::to_string(got) + " baud");

        if (s.dtrControl == DtrControl::Enable)
            SetLine(TIOCM_DTR, true);
        else
            SetLine(TIOCM_DTR, false);
        if (s.rtsControl == RtsControl::Enable)
            SetLine(TIOCM_RTS, true);
        else if (s.rtsControl == RtsControl::Disable)
            SetLine(TIOCM_RTS, false);
        return true;
    }

    bool SetTimeouts(uint32_t rxTotalMs, uint32_t txTotalMs) override {
        if (fd_ < 0)
            return NotOpen();
        rxTimeout_ = rxTotalMs;
        txTimeout_ = txTotalMs;
        return true;
    }

    // Waits as WriteUntil does, but each read() takes whatever the driver
    // already holds into a read-ahead buffer: the board protocol reads one
    // byte at a time, and a poll and a read per byte would cost more CPU
    // than the transfer itself. What was read ahead is received input: a
    // receive purge and Close discard it.
    bool Read(void* buffer, size_t length, size_t& got) override {
        got = 0;
        if (fd_ < 0 || interrupted_.load())
            return false;
        auto* out = static_cast<unsigned char*>(buffer);
        const bool unlimited = rxTimeout_ == 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(rxTimeout_);
        for (;;) {
            size_t take = std::min(length - got, aheadEnd_ - aheadBegin_);
            if (take > 0) {
                std::memcpy(out + got, ahead_ + aheadBegin_, take);
                aheadBegin_ += take;
                got += take;
            }
            if (got == length)
                return true;
            aheadBegin_ = aheadEnd_ = 0;
            Wait ready = WaitReady(fd_, POLLIN, wake_, unlimited, deadline);
            if (ready == Wait::TimedOut)
                return true; // time-out: the caller sees got < length
            if (ready != Wait::Ready)
                return false;
            ssize_t n = ::read(fd_, ahead_, sizeof ahead_);
            if (n > 0)
                aheadEnd_ = static_cast<size_t>(n);
            else if (n == 0)
                return false; // readable but nothing there: the device is gone
            else if (errno != EINTR && errno != EAGAIN)
                return false;
        }
    }

    bool Write(const void* buffer, size_t length, size_t& done) override {
        done = 0;
        if (fd_ < 0 || interrupted_.load())
            return false;
        return WriteUntil(fd_, wake_, buffer, length, txTimeout_, done);
    }

    // The flag answers the calls that come later without a system call; the
    // event counter stays readable until cleared, so a poll that starts
    // after Interrupt (or is already waiting) ends at once.
    void Interrupt() override {
        interrupted_.store(true);
        const uint64_t one = 1;
        if (wake_ >= 0)
            (void)!::write(wake_, &one, sizeof one);
    }

    void ClearInterrupt() override {
        uint64_t count = 0;
        if (wake_ >= 0)
            (void)!::read(wake_, &count, sizeof count); // resets the counter; EAGAIN when zero
        interrupted_.store(false);
    }

    void SetDtr(bool on) override { SetLine(TIOCM_DTR, on); }
    void SetRts(bool on) override { SetLine(TIOCM_RTS, on); }

    void Close() override {
        if (fd_ < 0)
            return;
        // Only the holder that set the exclusive flag clears it. The flag
        // belongs to the terminal and would outlive this descriptor while
        // some other holder (a simulator, a getty) keeps the terminal open:
        // drop it so that the port can be opened again. It goes before the
        // lock, so no other opener through this layer can have set it anew.
        if (setExclusive_)
            ioctl(fd_, TIOCNXCL);
        setExclusive_ = false;
        ::close(fd_); // also releases the advisory lock
        fd_ = -1;
        aheadBegin_ = aheadEnd_ = 0;
    }

private:
    // Records why a call failed and leaves errno as e; returns false.
    bool Fail(int e, std::string why) {
        failure_ = std::move(why);
        errno = e;
        return false;
    }
    bool NotOpen() { return Fail(EBADF, "the port is not open"); }
    bool IoctlFailed(const char* what) {
        int e = errno;
        return Fail(e, std::string(what) + ": " + ErrorText(e));
    }

    void SetLine(int bit, bool on) {
        if (fd_ >= 0)
            (void)ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit); // no such lines on a pty: ignored
    }

    const int wake_; // eventfd that Interrupt signals
    const ConsoleSources consoles_;
    std::atomic<bool> interrupted_{false};
    std::string path_;    // what the last Open tried
    std::string failure_; // why the last call failed
    int fd_ = -1;
    bool setExclusive_ = false; // this holder set TIOCEXCL and clears it on Close
    bool isPty_ = false;
    uint32_t rxTimeout_ = 0;
    uint32_t txTimeout_ = 0;
    uint32_t rxQueue_ = 0;
    uint32_t txQueue_ = 0;
    unsigned char ahead_[4096];
    size_t aheadBegin_ = 0;
    size_t aheadEnd_ = 0;
};

} // namespace

std::unique_ptr<PortDevice> CreatePortDevice(const ConsoleSources& consoles) {
    return std::make_unique<PosixPortDevice>(consoles);
}
