// The serial port object: one per process (gComm), opened by the picture
// command around each capture and used by the capture worker in between.
// It is opened with the line settings (and modem settings) it is given
// (settings.h) and keeps them until the next Open; it reads no file. The
// modem's dialogue is ModemLink's (modem_link.h), the board's framing
// BoardLink's (capture/board_link.h): both use the port, neither is part
// of it.
//
// Error contract of this layer
// ----------------------------
// Nothing here throws. Every operation reports by its result:
//  - Write(buf, n): true only when all n bytes were written within the write
//    time-out (the line's txTimeout; 0 = no limit). On false some bytes may
//    have gone out; the port stays open. The caller decides what a failure
//    means.
//  - Read(buf, n): true only when exactly n bytes arrived within the read
//    time-out in force, counted from the start of the call (0 = no limit).
//    On false the bytes that did arrive are in buf; the port stays open.
//    A device that hangs up or reports an error ends the read at once.
//  - ReadByte(): 0..255, or -1 when no byte came within the read time-out
//    or the device failed.
//  - SetReadTimeout / SetWriteTimeout / ApplyTimeouts / ApplyLineSettings:
//    true when accepted.
//  - Open(): 0 ready, 1 already open and connected, 2 device would not open
//    (also: port name refused), 3 queue sizes refused, 4 purge failed,
//    5 line settings refused (also: speed 0, which a terminal takes as
//    "hang up"; the log says so), 6 time-outs refused, 7 modem dial failed.
//    A port name longer than 7 characters or holding a NUL gives 2; it
//    is never cut. The machine's system console gives 2 before anything
//    opens it (see port.h). When the settings named no Port (or there was
//    no settings file: LineSettings::source) and the default COM1 does not
//    open, OpenError says that the default was tried. Open logs nothing:
//    OpenError is the one account of a failure. A "ModemInit" or
//    "Telephone" holding a NUL gives 7 before DTR is raised: nothing goes
//    on the line.
//    On 2..7 the port is Closed and no descriptor is left open, and
//    OpenError() tells why in one line; after 0 or 1 it is empty.
//  - Close(): 0 closed, 1 was not open.
//  - Cancel(): may be called from any thread at any time. A Read, ReadByte
//    or Write under way in another thread returns failure within
//    milliseconds, whatever its time-out (also none), and so do the calls
//    built on them (the modem's dialogue, the board's frames); every later
//    Read, ReadByte and Write fails at once, and the modem's SendAndWait
//    returns false without its pauses. It stays so until the next Open
//    (whatever its result) or Close clears it; Close clears it before
//    hanging up a modem, so the hang-up still happens. IsCancelled() tells
//    whether it is in force.
//  - SetTrafficTap(tap): from then on every Write, Read and ReadByte records
//    the bytes that moved (also those of a write or read that failed part
//    way) in tap, which is not owned and must outlive its use; nullptr stops
//    it. Recording never changes a result. Set it while no capture runs.
//  - LastReadEnd() / LastReadCount(): how the last Read or ReadByte ended
//    (complete, time-out, device failure, cancelled, port not open) and the
//    bytes it delivered; LastModemFacts() what the modem answered to the
//    dial of the last Open and the hang-up of the last Close. Facts for an
//    account of a failure: they change no result.
//  - LineInForce(settings): the line settings read back from the open
//    device; false when it is not open or cannot tell.
// Calls on a port that is not open fail (false / -1) without blocking.
// There is no lock around the port's use: the picture command opens the
// port, the worker alone uses it while a capture runs, and the picture
// command closes it after. Cancel is the one call meant for another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <wx/string.h>

#include "modem_link.h"
#include "settings.h"

class PortDevice;
class TrafficTap;
struct DeviceLine;

class Comm {
public:
    Comm();
    virtual ~Comm();
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    // Opening and closing the port with these settings, which the port
    // keeps until the next Open. A Modem connection dials with `modem`.
    int Open(const LineSettings& line, const ModemSettings& modem = {});
    int Close();
    // The settings of the last Open (the defaults before any).
    const LineSettings& Line() const { return line; }
    const ModemSettings& ModemTexts() const { return modemSettings; }
    // Why the last Open did not give 0 or 1: one line naming the "Port"
    // value (escaped and cut, see Shown), the device path tried and the
    // cause. Empty after an Open that gave 0 or 1.
    wxString OpenError() const;

    // A value as the port's messages show it: control characters, NUL,
    // quotes, backslashes and bytes past ASCII escaped (\0, \r, \x01, \"),
    // cut after about `most` characters with "…" added. A stray NUL or a
    // megabyte of text in the settings file never reaches a message whole.
    static wxString Shown(const wxString& value, size_t most = 32);
    // The same for 8-bit bytes (a device path, a modem command or reply).
    static wxString Shown(const std::string& bytes, size_t most = 32);

    // How the last Read or ReadByte ended, and how many bytes it delivered,
    // so that an account of a failed capture can tell a camera that fell
    // silent from a line that went away. Read in the thread that uses the
    // port (or once it has ended).
    enum class ReadEnd : uint8_t {
        Complete,  // every byte asked for came
        TimedOut,  // the read time-out in force ran out first
        Failed,    // the device hung up or reported an error
        Cancelled, // Cancel() was in force
        NotOpen,   // the port was not open
    };
    ReadEnd LastReadEnd() const { return lastReadEnd; }
    size_t LastReadCount() const { return lastReadCount; }
    // The device path the last Open tried ("/dev/pts/4"), also when it
    // failed; empty when it got no path that far. Kept until the next Open.
    const std::string& DevicePath() const { return devicePath; }

    // Stopping a read or write under way from another thread (see above).
    void Cancel();
    bool IsCancelled() const;

    // Records the traffic of the port (see traffic_tap.h); nullptr: none.
    void SetTrafficTap(TrafficTap* tap) { trafficTap = tap; }
    TrafficTap* GetTrafficTap() const { return trafficTap; }

    // Primitive operations.
    bool Write(const void* buffer, uint16_t length);
    bool Read(void* buffer, uint16_t length);
    int ReadByte();
    bool SetReadTimeout(uint32_t milliseconds);
    // The write time-out from now on (0 = no limit), until the next Open.
    bool SetWriteTimeout(uint32_t milliseconds);
    // The line's own time-outs, put back in force.
    bool ApplyTimeouts();
    // The read time-out in force: the last one that SetReadTimeout or
    // ApplyTimeouts had accepted (0 = no limit). The board framing bounds
    // the wait for a whole frame with it.
    uint32_t ReadTimeoutInForce() const { return readTimeoutInForce; }
    // Discards what has been received and not read yet (the driver's input
    // queue and the port's read-ahead). True when done.
    bool DiscardInput();
    void SetDtr(bool on);
    void SetRts(bool on);
    bool ApplyLineSettings();
    // The line settings the driver holds now, read back from the open
    // device (not what was asked for). False when the port is not open or
    // the device cannot tell.
    bool LineInForce(DeviceLine& settings) const;

    // When the line's port name is one Open refuses whole (too long, a
    // NUL), the very line OpenError then gives ("Port \"/dev/pts/3\": name
    // refused: longer than 7 characters"); empty when it can be opened. The
    // one wording of that refusal: the link check says it too.
    static wxString PortRefusal(const LineSettings& line);

    // What the modem said during the dial of the last Open and the hang-up
    // of the last Close (see ModemLink::Facts).
    using ModemFacts = ::ModemFacts;
    const ModemFacts& LastModemFacts() const { return modemLink.Facts(); }

    static constexpr size_t kPortNameSize = 8; // 7 characters and a NUL

    bool isConnected = false;
    bool isOpen = false;

    // The platform device behind the port is made by a factory at every
    // Open: the POSIX terminal by default. Tests put a recording fake in its
    // place; an empty factory restores the default.
    using DeviceFactory = std::function<std::unique_ptr<PortDevice>()>;
    void SetDeviceFactory(DeviceFactory factory);

private:
    void ReleaseHandle();
    void SetHandle(std::unique_ptr<PortDevice> device);
    void ClearCancel();

    // Guards the replacing of `handle` against Cancel, which may come from
    // another thread; the port's own thread reads `handle` without it.
    mutable std::mutex handleMutex;
    std::atomic<bool> cancelled{false};
    std::unique_ptr<PortDevice> handle;
    DeviceFactory deviceFactory;
    TrafficTap* trafficTap = nullptr;
    uint32_t readTimeoutInForce = 0;
    uint32_t writeTimeoutInForce = 0;
    ReadEnd lastReadEnd = ReadEnd::NotOpen;
    size_t lastReadCount = 0;
    std::string devicePath;
    LineSettings line;
    ModemSettings modemSettings;
    ModemLink modemLink{*this};
    // Records how a read ended (see LastReadEnd).
    void NoteRead(bool ok, size_t got, size_t wanted);
    // Records the line OpenError gives for result `result`: the "Port" value
    // as shown in messages, the device path tried, and `cause`. Releases the
    // device unless told not to (result 7 closes through Close).
    int Fail(int result, const wxString& cause, bool release = true);
    // `what`, followed by the device's own reason when it has one.
    wxString Reason(const wxString& what) const;
    // The line settings in force, in words.
    wxString LineText() const;
    // When the port tried is the built-in default, where that came from
    // ("; system.ini names no Port, so the default COM1 was tried").
    wxString DefaultPortNote() const;

    wxString openError;
};

extern Comm gComm;
