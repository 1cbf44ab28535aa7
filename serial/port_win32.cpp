// The serial device on Windows: the communications functions of the
// system, one handle per port. The port is opened exclusively (share mode
// 0: Windows itself keeps every other opener out) and read and written with
// the total time-outs of COMMTIMEOUTS, which are exactly the rule the port
// logic relies on: an operation ends when all bytes moved or the total
// time-out, counted from its start, has run out; 0 means no limit.
//
// Interrupt: the handle is opened for overlapped I/O, and each Read and
// Write waits on its own completion event together with one manual-reset
// "interrupted" event. Setting that event ends a wait at once, whatever
// moment it comes at: before the operation starts (the wait sees the event
// already set), or while it runs (CancelIoEx then stops it, and what moved
// so far is reported). CancelSynchronousIo on a synchronous handle would
// need the reading thread's handle and has a window in which the cancel
// comes before the read has begun and is lost; the event has none. To the
// caller Read and Write stay synchronous: they return when the operation
// has ended.
#include "port.h"

#include <cstdlib>
#include <string>

namespace {
// The purge flags as the port logic names them, taken before the system's
// header defines the same names (with the same values) as macros.
constexpr unsigned kPurgeTxAbort = PURGE_TXABORT, kPurgeRxAbort = PURGE_RXABORT,
                   kPurgeTxClear = PURGE_TXCLEAR, kPurgeRxClear = PURGE_RXCLEAR;
} // namespace

#include <windows.h>

namespace {

// The system's words for error e, without the line end it adds.
std::string SystemText(DWORD e) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, e, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(e);
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' ||
                          s.back() == '.'))
        s.pop_back();
    return s;
}

// Maps a port name to the device name CreateFileA takes (see PortPath); on
// refusal `why`, when given, says what is wrong with the name. "COM1" to
// "COM9" are names of their own; from COM10 on only the device namespace
// knows them ("\\.\COM10"), and every other name ("CNCA0" of a port
// emulator) is looked up there too.
bool MapPortName(const std::string& name, std::string& path, const char** why) {
    auto refuse = [&](const char* reason) {
        if (why)
            *why = reason;
        path.clear();
        return false;
    };
    path.clear();
    if (name.empty())
        return refuse("it is empty");
    static const std::string kDevices = "\\\\.\\";
    std::string rest = name.compare(0, kDevices.size(), kDevices) == 0 ? name.substr(4) : name;
    if (rest.empty() || rest.find_first_of("\\/:") != std::string::npos || rest == "." ||
        rest == "..")
        return refuse("a port name is one word, like COM3");
    if (rest.size() > 3 && (rest.compare(0, 3, "COM") == 0 || rest.compare(0, 3, "com") == 0) &&
        rest.find_first_not_of("0123456789", 3) == std::string::npos) {
        unsigned long n = std::strtoul(rest.c_str() + 3, nullptr, 10);
        if (n == 0)
            return refuse("COM0 is no port (they count from COM1)");
        if (n > 4096)
            return refuse("no port has a number past COM4096");
        path = n <= 9 && rest.size() == 4 ? "COM" + std::to_string(n)
                                          : kDevices + "COM" + std::to_string(n);
        return true;
    }
    path = kDevices + rest;
    return true;
}

// Why CreateFileA of a port failed with error e, in the words the other
// systems use.
std::string OpenFailure(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return "no such device";
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
        return "no such device (nothing answers behind the device name)";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // A port is opened exclusively: "access denied" is what Windows
        // says when another program has it open.
        return "busy, held by another program (access denied)";
    default:
        return "cannot open: " + SystemText(e);
    }
}

class Win32PortDevice final : public PortDevice {
public:
    Win32PortDevice()
        : interrupted_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    ~Win32PortDevice() override {
        Close();
        if (interrupted_)
            CloseHandle(interrupted_);
        if (done_)
            CloseHandle(done_);
    }

    bool Open(const char* name) override {
        Close();
        const char* why = nullptr;
        if (!MapPortName(name ? name : "", path_, &why))
            return Fail(ERROR_INVALID_NAME, std::string("the name is refused: ") + why);
        if (!interrupted_ || !done_)
            return Fail(GetLastError(), "no event for the port's waits: " + SystemText(GetLastError()));
        HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            return Fail(e, OpenFailure(e));
        }
        // A file or a disk named by mistake is no port: it has no line state.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb)) {
            CloseHandle(h);
            return Fail(ERROR_INVALID_HANDLE, "not a serial port");
        }
        handle_ = h;
        failure_.clear();
        return true;
    }

    std::string FailureReason() const override { return failure_; }
    std::string DevicePath() const override { return path_; }

    bool SetupQueues(uint32_t rxSize, uint32_t txSize) override {
        if (!IsOpen())
            return NotOpen();
        return SetupComm(handle_, rxSize, txSize) || Failed("the driver did not size its queues");
    }

    bool Purge(unsigned flags) override {
        if (!IsOpen())
            return NotOpen();
        DWORD f = 0;
        f |= (flags & kPurgeTxAbort) ? PURGE_TXABORT : 0; // now the system's macros
        f |= (flags & kPurgeRxAbort) ? PURGE_RXABORT : 0;
        f |= (flags & kPurgeTxClear) ? PURGE_TXCLEAR : 0;
        f |= (flags & kPurgeRxClear) ? PURGE_RXCLEAR : 0;
        return f == 0 || PurgeComm(handle_, f) || Failed("the driver did not purge");
    }

    bool GetLineSettings(DeviceLine& s) override {
        if (!IsOpen())
            return NotOpen();
        DCB d{};
        d.DCBlength = sizeof d;
        if (!GetCommState(handle_, &d))
            return Failed("the driver did not give its settings");
        s = DeviceLine{};
        s.speed = d.BaudRate;
        s.dataBits = d.ByteSize;
        s.parity = d.Parity;
        s.stopBits = d.StopBits;
        s.binary = d.fBinary;
        s.parityCheck = d.fParity;
        s.outxCtsFlow = d.fOutxCtsFlow;
        s.outxDsrFlow = d.fOutxDsrFlow;
        s.dsrSensitivity = d.fDsrSensitivity;
        s.outX = d.fOutX;
        s.inX = d.fInX;
        s.errorChar = d.fErrorChar;
        s.nullStrip = d.fNull;
        s.abortOnError = d.fAbortOnError;
        s.dtrControl = d.fDtrControl == DTR_CONTROL_ENABLE      ? DtrControl::Enable
                       : d.fDtrControl == DTR_CONTROL_HANDSHAKE ? DtrControl::Handshake
                                                                : DtrControl::Disable;
        s.rtsControl = d.fRtsControl == RTS_CONTROL_ENABLE      ? RtsControl::Enable
                       : d.fRtsControl == RTS_CONTROL_HANDSHAKE ? RtsControl::Handshake
                       : d.fRtsControl == RTS_CONTROL_TOGGLE    ? RtsControl::Toggle
                                                                : RtsControl::Disable;
        return true;
    }

    // The device's own DCB, read, changed in the fields the settings name
    // and written back; everything else (XON/XOFF limits and characters,
    // the end-of-file and event characters) keeps what the driver had.
    bool SetLineSettings(const DeviceLine& s) override {
        if (!IsOpen())
            return NotOpen();
        if (s.speed == 0)
            return Fail(ERROR_INVALID_PARAMETER, "speed 0 is no line speed");
        if (s.dataBits < 5 || s.dataBits > 8)
            return Fail(ERROR_INVALID_PARAMETER, "a port has 5 to 8 data bits, not " +
                                                     std::to_string(unsigned{s.dataBits}));
        if (s.parity > 4)
            return Fail(ERROR_INVALID_PARAMETER,
                        "no parity has the code " + std::to_string(unsigned{s.parity}));
        if (s.stopBits > 2)
            return Fail(ERROR_INVALID_PARAMETER,
                        "no stop bits have the code " + std::to_string(unsigned{s.stopBits}));
        DCB d{};
        d.DCBlength = sizeof d;
        if (!GetCommState(handle_, &d))
            return Failed("the driver did not give its settings");
        d.BaudRate = s.speed;
        d.ByteSize = s.dataBits;
        d.Parity = s.parity;
        d.StopBits = s.stopBits;
        d.fBinary = s.binary;
        d.fParity = s.parityCheck;
        d.fOutxCtsFlow = s.outxCtsFlow;
        d.fOutxDsrFlow = s.outxDsrFlow;
        d.fDsrSensitivity = s.dsrSensitivity;
        d.fOutX = s.outX;
        d.fInX = s.inX;
        d.fErrorChar = s.errorChar;
        d.fNull = s.nullStrip;
        d.fAbortOnError = s.abortOnError;
        switch (s.dtrControl) {
        case DtrControl::Disable:
            d.fDtrControl = DTR_CONTROL_DISABLE;
            break;
        case DtrControl::Enable:
            d.fDtrControl = DTR_CONTROL_ENABLE;
            break;
        case DtrControl::Handshake:
            d.fDtrControl = DTR_CONTROL_HANDSHAKE;
            break;
        }
        switch (s.rtsControl) {
        case RtsControl::Disable:
            d.fRtsControl = RTS_CONTROL_DISABLE;
            break;
        case RtsControl::Enable:
            d.fRtsControl = RTS_CONTROL_ENABLE;
            break;
        case RtsControl::Handshake:
            d.fRtsControl = RTS_CONTROL_HANDSHAKE;
            break;
        case RtsControl::Toggle:
            d.fRtsControl = RTS_CONTROL_TOGGLE;
            break;
        }
        return SetCommState(handle_, &d) || Failed("the driver refused them");
    }

    // Zero interval and multipliers: only the total time-outs count.
    bool SetTimeouts(uint32_t rxTotalMs, uint32_t txTotalMs) override {
        if (!IsOpen())
            return NotOpen();
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = rxTotalMs;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = txTotalMs;
        return SetCommTimeouts(handle_, &t) || Failed("the driver refused the time-outs");
    }

    bool Read(void* buffer, size_t length, size_t& got) override {
        return Transfer(false, buffer, length, got);
    }

    bool Write(const void* buffer, size_t length, size_t& done) override {
        return Transfer(true, const_cast<void*>(buffer), length, done);
    }

    void Interrupt() override {
        if (interrupted_)
            SetEvent(interrupted_);
    }

    void ClearInterrupt() override {
        if (interrupted_)
            ResetEvent(interrupted_);
    }

    void SetDtr(bool on) override {
        if (IsOpen())
            (void)EscapeCommFunction(handle_, on ? SETDTR : CLRDTR); // best effort
    }
    void SetRts(bool on) override {
        if (IsOpen())
            (void)EscapeCommFunction(handle_, on ? SETRTS : CLRRTS);
    }

    void Close() override {
        if (!IsOpen())
            return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    bool Interrupted() const { return WaitForSingleObject(interrupted_, 0) == WAIT_OBJECT_0; }

    // One ReadFile or WriteFile of the whole length, waited for together
    // with the interrupted event. A length past what one call takes goes in
    // parts, each with the full time-out (no caller comes near it).
    bool Transfer(bool write, void* buffer, size_t length, size_t& moved) {
        moved = 0;
        if (!IsOpen() || Interrupted())
            return false;
        auto* bytes = static_cast<char*>(buffer);
        while (moved < length) {
            const DWORD part =
                static_cast<DWORD>(length - moved > 0x40000000 ? 0x40000000 : length - moved);
            OVERLAPPED ov{};
            ResetEvent(done_);
            ov.hEvent = done_;
            DWORD n = 0;
            BOOL ok = write ? WriteFile(handle_, bytes + moved, part, &n, &ov)
                            : ReadFile(handle_, bytes + moved, part, &n, &ov);
            if (!ok && GetLastError() != ERROR_IO_PENDING)
                return false; // the device is gone or failed
            HANDLE waits[2] = {done_, interrupted_};
            DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            bool stopped = which != WAIT_OBJECT_0;
            if (stopped)
                CancelIoEx(handle_, &ov);
            // Waits for the end even when cancelled: the buffer and the
            // OVERLAPPED must outlive the operation.
            ok = GetOverlappedResult(handle_, &ov, &n, TRUE);
            moved += n;
            if (stopped)
                return false;
            if (!ok) {
                // Wine ends a read that got nothing within the total time-out
                // with a time-out status, where Windows reports success with
                // fewer bytes: the same time-out either way.
                const DWORD e = GetLastError();
                return e == ERROR_SEM_TIMEOUT || e == WAIT_TIMEOUT || e == ERROR_TIMEOUT;
            }
            if (n < part)
                return true; // the total time-out ran out: the caller sees moved < length
        }
        return true;
    }

    // Records why a call failed; returns false.
    bool Fail(DWORD e, std::string why) {
        failure_ = std::move(why);
        SetLastError(e);
        return false;
    }
    bool NotOpen() { return Fail(ERROR_INVALID_HANDLE, "the port is not open"); }
    bool Failed(const char* what) {
        DWORD e = GetLastError();
        return Fail(e, std::string(what) + ": " + SystemText(e));
    }

    HANDLE interrupted_; // manual-reset: set by Interrupt, cleared by ClearInterrupt
    HANDLE done_;        // the completion event of the operation under way
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string path_;    // what the last Open tried
    std::string failure_; // why the last call failed
};

} // namespace

bool PortPath(const std::string& name, std::string& path) {
    return MapPortName(name, path, nullptr);
}

// Windows has no console among its serial ports: nothing to refuse.
std::unique_ptr<PortDevice> CreatePortDevice(const ConsoleSources&) {
    return std::make_unique<Win32PortDevice>();
}
