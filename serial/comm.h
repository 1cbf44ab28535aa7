// The serial port object: one per process (gComm), opened by the picture
// command around each capture and used by the capture worker in between.
//
// Error contract of this layer
// ----------------------------
// Nothing here throws. Every operation reports by its result:
//  - Write(buf, n): true only when all n bytes were written within the write
//    time-out (txTimeout; 0 = no limit). On false some bytes may have gone
//    out; the port stays open. The caller decides what a failure means.
//  - Read(buf, n): true only when exactly n bytes arrived within the read
//    time-out in force, counted from the start of the call (0 = no limit).
//    On false the bytes that did arrive are in buf; the port stays open.
//    A device that hangs up or reports an error ends the read at once.
//  - ReadByte(): 0..255, or -1 when no byte came within the read time-out
//    or the device failed.
//  - SetReadTimeout / ApplyTimeouts / ApplyLineSettings: true when accepted.
//  - Open(): 0 ready, 1 already open and connected, 2 device would not open
//    (also: port name refused), 3 queue sizes refused, 4 purge failed,
//    5 line settings refused (also: speed 0, which a terminal takes as
//    "hang up"; the log says so), 6 time-outs refused, 7 modem dial failed.
//    A "Port" value longer than 7 characters or holding a NUL gives 2; it
//    is never cut. The machine's system console gives 2 before anything
//    opens it (see port.h). When the settings name no Port (or there is no
//    settings file) and the default COM1 does not open, OpenError says that
//    the default was tried. Open logs nothing: OpenError is the one account
//    of a failure. A "ModemInit" or "Telephone"
//    holding a NUL gives 7 before DTR is raised: nothing goes on the line.
//    On 2..7 the port is Closed and no descriptor is left open, and
//    OpenError() tells why in one line; after 0 or 1 it is empty.
//  - Close(): 0 closed, 1 was not open.
//  - Cancel(): may be called from any thread at any time. A Read, ReadByte
//    or Write under way in another thread returns failure within
//    milliseconds, whatever its time-out (also none), and so do the calls
//    built on them (SendAndWait, Dial, the board frames); every later Read,
//    ReadByte and Write fails at once, and SendAndWait returns false without
//    its pauses. It stays so until the next Open (whatever its result) or
//    Close clears it; Close clears it before hanging up a modem, so the
//    hang-up still happens. IsCancelled() tells whether it is in force.
//  - SetTrafficTap(tap): from then on every Write, Read and ReadByte records
//    the bytes that moved (also those of a write or read that failed part
//    way) in tap, which is not owned and must outlive its use; nullptr stops
//    it. Recording never changes a result. Set it while no capture runs.
//  - LastReadEnd() / LastReadCount(): how the last Read or ReadByte ended
//    (complete, time-out, device failure, cancelled, port not open) and the
//    bytes it delivered; LastBoardAnswer() the frame type that ended the
//    last SendBoardCommand, LastModemFacts() what the modem answered to the
//    last Dial and HangUp. Facts for an account of a failure: they change
//    no result.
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

class PortDevice;
class TrafficTap;
struct LineSettings;

enum ConnectionType : uint8_t {
    RS422 = 0,
    RS232_RTSCTS = 1,
    Modem = 2,
    RS485 = 3,
    RS232_NONE = 4,
};

class Comm {
public:
    Comm();
    virtual ~Comm();
    Comm(const Comm&) = delete;
    Comm& operator=(const Comm&) = delete;

    // Opening and closing the port.
    int Open(uint32_t speed, uint8_t connection);
    int Close();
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
    void SetDefaults();
    bool ApplyLineSettings();
    // The line settings the driver holds now, read back from the open
    // device (not what was asked for). False when the port is not open or
    // the device cannot tell.
    bool LineInForce(LineSettings& settings) const;

    // Settings file "system.ini" in the working directory.
    void LoadSettings();
    // The settings as Open takes them, without opening anything: the
    // built-in defaults (SetDefaults), then settingsFile when it exists.
    // Open itself begins so; whoever must know what Open will use (the
    // capture session, the link check) reads them here. True when the file
    // exists.
    bool LoadSettingsAsOpenDoes();
    // When the settings' "Port" value is one Open refuses whole (too long,
    // a NUL), the very line OpenError then gives ("Port \"/dev/pts/3\": name
    // refused: longer than 7 characters"); empty when it was taken or none
    // was given. The one wording of that refusal: the link check says it
    // too. After LoadSettings (or LoadSettingsAsOpenDoes, or Open).
    wxString PortRefusal() const;
    // The settings file that Open reads; a relative name is taken from the
    // working directory. The program keeps "system.ini"; a console tool may
    // name another file. SetDefaults leaves it alone.
    wxString settingsFile = "system.ini";

    // Modem link.
    // Dial sends nothing and fails when ModemInit or Telephone holds a NUL.
    bool Dial();
    bool HangUp();
    bool SendAndWait(const char* command, const char* expected, uint16_t wait, uint8_t attempts);
    // What the modem said during the last Dial and HangUp, for an account
    // of the link (the link check): facts only, they change no result.
    // `reply` itself is overwritten by the hang-up that follows a failed
    // dial, so the replies are kept here (at most 199 bytes each).
    struct ModemFacts {
        bool initSent = false;     // the init command went out
        bool initAnswered = false; // "OK" came back to it
        std::string initReply;     // what came back, possibly nothing
        bool dialSent = false;     // "ATD..." went out
        bool dialAnswered = false; // "CONNECT" came back to it
        std::string dialReply;
        bool hangUpTried = false;    // a HangUp ran since the last Open
        bool hangUpAnswered = false; // "OK" came back to "ATH" (last HangUp)
    };
    const ModemFacts& LastModemFacts() const { return modemFacts; }

    // Board framing (STX address '9' type length payload ETX), in
    // capture/board_frame.cpp. ReceiveBoardFrame is true when a valid frame
    // addressed to '9' is in rxFrame; false when none came whole within the
    // read time-out in force, counted from the start of the call, or a read
    // failed. SendBoardCommand discards what the line holds, sends the
    // command and is true when an acknowledgement (type 0x06) comes within
    // the read time-out in force; picture frames (data 0x12, end 0x04) of
    // an abandoned run are skipped, any other type is a refusal (false at
    // once).
    bool SendBoardFrame(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length);
    bool ReceiveBoardFrame();
    bool SendBoardCommand(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length);
    // The type of the frame that ended the last SendBoardCommand: 0x06 for
    // its acknowledgement, any other for a refusal; -1 when none came.
    int LastBoardAnswer() const { return lastBoardAnswer; }

    // Fields, in the order and with the defaults the port logic relies on.
    static constexpr size_t kReplySize = 200;  // 199 bytes and a NUL
    static constexpr size_t kPortNameSize = 8; // 7 characters and a NUL
    static constexpr size_t kFrameSize = 200;

    uint8_t reply[kReplySize] = {};
    char portName[kPortNameSize] = "COM1";
    uint32_t speed = 9600;
    uint8_t dataBits = 8;
    uint8_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    uint8_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t connection = RS232_NONE;
    uint32_t rxTimeout = 5000;
    uint32_t txTimeout = 20000;
    uint32_t rxBufferSize = 1000;
    uint32_t txBufferSize = 1000;
    wxString modemInit;
    wxString telephone;
    uint8_t txFrame[kFrameSize] = {};
    uint8_t rxFrame[kFrameSize] = {};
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
    ReadEnd lastReadEnd = ReadEnd::NotOpen;
    size_t lastReadCount = 0;
    std::string devicePath;
    int lastBoardAnswer = -1;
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
    // "ModemInit" or "Telephone" when that text holds a NUL, else null.
    const char* ModemKeyWithNul() const;

    // A "Port" value from the settings file that does not fit portName, or
    // holds a NUL; Open refuses it whole rather than cut it to another
    // device's name. Why, in a few words; empty when the value was taken.
    wxString portRefused;
    wxString portRefusedWhy;
    bool portFromFile = false; // portName came from the settings file, not the default
    // The settings file has that name but is not read (a FIFO, a directory,
    // too large): why, in the reader's words; empty when read or absent.
    std::string settingsRefusedWhy;
    wxString openError;
    // How the last Dial failed, for OpenError.
    wxString dialFailure;
    // What the last SendAndWait saw: whether a command went out and how
    // many reply bytes came (reply keeps at most 199 of them).
    bool commandWent = false;
    size_t replyLength = 0;
    ModemFacts modemFacts;
};

extern Comm gComm;
