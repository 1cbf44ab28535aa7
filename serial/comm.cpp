/*
 * Drives a serial port through a replaceable device object: opens it in stages, moves bytes with
 * time-outs, and turns a failure into a result code plus one line of text. Open makes the device,
 * sets it up, raises DTR and, for a modem, dials through modemLink, which holds a reference to
 * this same object; Close undoes this in reverse. The reads and writes check isOpen, handle and
 * the cancel flag before they touch the device. The flag and the replacing of handle share one
 * mutex, so Cancel can come from another thread while a device is being swapped.
 */
#include "comm.h"

#include "line_words.h"
#include "port.h"
#include "traffic_tap.h"

#include <cstring>
#include <string>

Comm gComm;

namespace {

// Flow control by connection type. RTS is never left to the driver: it is
// low after line set-up and moves only through SetRts.
void ApplyFlowControl(DeviceLine& s, ConnectionType connection) {
    // A connection code outside the named ones lands in default and is treated like RS422 and
    // RS485. The DTR choice is only the state at line set-up: Open raises DTR itself afterwards,
    // also for RS232_NONE.
    switch (connection) {
    case RS232_RTSCTS:
    case Modem:
        s.outxCtsFlow = true;
        s.dtrControl = DtrControl::Enable;
        break;
    case RS232_NONE:
        s.outxCtsFlow = false;
        s.dtrControl = DtrControl::Disable;
        break;
    case RS422:
    case RS485:
    default:
        s.outxCtsFlow = false;
        s.dtrControl = DtrControl::Enable;
        break;
    }
    s.rtsControl = RtsControl::Disable;
}

} // namespace

// Builds the text piece by piece, each piece being one character or its whole escape, so the limit
// counts what is shown and not what came in.
wxString Comm::Shown(const wxString& value, size_t most) {
    static const char hex[] = "0123456789abcdef";
    wxString out;
    auto it = value.begin();
    for (; it != value.end(); ++it) {
        const wxUniChar::value_type c = (*it).GetValue();
        wxString piece;
        switch (c) {
        case 0:
            piece = "\\0";
            break;
        case '\t':
            piece = "\\t";
            break;
        case '\n':
            piece = "\\n";
            break;
        case '\r':
            piece = "\\r";
            break;
        case '"':
            piece = "\\\"";
            break;
        case '\\':
            piece = "\\\\";
            break;
        default:
            // The upper bound 0xff keeps c >> 4 within the 16 digits: 0x1b gives hex[1] and
            // hex[11], so "\x1b". Characters above 0xff pass unescaped.
            if (c < 0x20 || (c >= 0x7f && c <= 0xff)) {
                piece = "\\x";
                piece += hex[c >> 4];
                piece += hex[c & 15];
            } else {
                piece = wxUniChar(c);
            }
        }
        // Tested before appending, so an escape is never cut in half: with most = 32 and 31
        // characters out, a "\x01" of four ends the text at 31.
        if (out.length() + piece.length() > most)
            break;
        out += piece;
    }
    // The iterator stops short of the end only through the break above, so a value that just fits
    // gets no ellipsis, which itself comes on top of `most`.
    if (it != value.end())
        out += wxUniChar(0x2026); // "…": there was more
    return out;
}

wxString Comm::Shown(const std::string& bytes, size_t most) {
    // Each byte becomes the character of the same number, so bytes from 0x80 up reach the escaping
    // branch; passing the size keeps NULs inside the value.
    return Shown(wxString::From8BitData(bytes.data(), bytes.size()), most);
}

Comm::Comm() = default;

// The device is not closed here: whoever opened the port closes it.
// (The unique_ptr still releases the descriptor at process exit.)
Comm::~Comm() {
    isConnected = false;
    isOpen = false;
}

void Comm::SetDeviceFactory(DeviceFactory factory) {
    deviceFactory = std::move(factory);
}

// Closes and destroys under the mutex, so that Cancel can't call Interrupt on a device that is
// going away.
void Comm::ReleaseHandle() {
    std::lock_guard<std::mutex> lock(handleMutex);
    if (handle)
        handle->Close();
    handle.reset();
}

void Comm::SetHandle(std::unique_ptr<PortDevice> device) {
    std::lock_guard<std::mutex> lock(handleMutex);
    handle = std::move(device);
    if (handle && cancelled.load())
        handle->Interrupt(); // a Cancel that came while the device was being made
}

void Comm::Cancel() {
    std::lock_guard<std::mutex> lock(handleMutex);
    // Set before Interrupt: a read that the interrupt wakes must find the flag up, or NoteRead
    // would record Failed and not Cancelled.
    cancelled.store(true);
    if (handle)
        handle->Interrupt();
}

bool Comm::IsCancelled() const {
    return cancelled.load();
}

// Flag and device are cleared under one lock; a Cancel from another thread falls wholly before or
// wholly after, never leaving one set without the other.
void Comm::ClearCancel() {
    std::lock_guard<std::mutex> lock(handleMutex);
    cancelled.store(false);
    if (handle)
        handle->ClearInterrupt();
}

bool Comm::Write(const void* buffer, uint16_t length) {
    if (!isOpen || !handle || cancelled.load())
        return false;
    // Starts at 0 and is filled by the device, so the tap records the bytes that went out and not
    // the length asked for.
    size_t done = 0;
    const bool ok = handle->Write(buffer, length, done);
    if (trafficTap)
        trafficTap->RecordWrite(buffer, done);
    return ok && done == length;
}

// A device read that succeeds but comes up short counts as a time-out: 3 bytes of 10 with ok gives
// TimedOut and a count of 3.
void Comm::NoteRead(bool ok, size_t got, size_t wanted) {
    lastReadCount = got;
    if (ok)
        lastReadEnd = got == wanted ? ReadEnd::Complete : ReadEnd::TimedOut;
    else
        lastReadEnd = cancelled.load() ? ReadEnd::Cancelled : ReadEnd::Failed;
}

bool Comm::Read(void* buffer, uint16_t length) {
    if (!isOpen || !handle || cancelled.load()) {
        // With the port open and a device present, cancellation is the only cause left for being
        // here.
        lastReadEnd = isOpen && handle ? ReadEnd::Cancelled : ReadEnd::NotOpen;
        lastReadCount = 0;
        return false;
    }
    size_t got = 0;
    const bool ok = handle->Read(buffer, length, got);
    if (trafficTap)
        trafficTap->RecordRead(buffer, got);
    NoteRead(ok, got, length);
    return ok && got == length;
}

int Comm::ReadByte() {
    uint8_t b = 0;
    if (!isOpen || !handle || cancelled.load()) {
        lastReadEnd = isOpen && handle ? ReadEnd::Cancelled : ReadEnd::NotOpen;
        lastReadCount = 0;
        return -1;
    }
    size_t got = 0;
    const bool ok = handle->Read(&b, 1, got);
    // The result is an int, so a received 0xff is 255 and stays distinct from the -1 of a failure.
    const int result = ok && got == 1 ? b : -1;
    if (trafficTap)
        trafficTap->RecordReadByte(result);
    NoteRead(ok, got, 1);
    return result;
}

bool Comm::SetReadTimeout(uint32_t milliseconds) {
    // The device takes both time-outs at once, so the other one is passed again as it stands. The
    // new value is remembered only once accepted, which keeps ReadTimeoutInForce true after a
    // refusal.
    if (!handle || !handle->SetTimeouts(milliseconds, writeTimeoutInForce))
        return false;
    readTimeoutInForce = milliseconds;
    return true;
}

bool Comm::SetWriteTimeout(uint32_t milliseconds) {
    if (!handle || !handle->SetTimeouts(readTimeoutInForce, milliseconds))
        return false;
    writeTimeoutInForce = milliseconds;
    return true;
}

bool Comm::ApplyTimeouts() {
    if (!handle || !handle->SetTimeouts(line.rxTimeout, line.txTimeout))
        return false;
    readTimeoutInForce = line.rxTimeout;
    writeTimeoutInForce = line.txTimeout;
    return true;
}

bool Comm::DiscardInput() {
    // Clears the receive side only; output still queued is left to go out.
    return isOpen && handle && handle->Purge(PURGE_RXCLEAR);
}

void Comm::SetDtr(bool on) {
    if (handle)
        handle->SetDtr(on);
}

void Comm::SetRts(bool on) {
    if (handle)
        handle->SetRts(on);
}

bool Comm::ApplyLineSettings() {
    if (!handle)
        return false;
    if (line.speed == 0) // a terminal takes speed 0 as "hang up the line"; Open says so
        return false;
    // Starts from what the device holds now, so that any field not set below keeps its value when
    // the whole structure is written back.
    DeviceLine s;
    if (!handle->GetLineSettings(s))
        return false;
    s.speed = line.speed;
    s.dataBits = line.dataBits;
    s.parity = static_cast<uint8_t>(line.parity);
    s.stopBits = static_cast<uint8_t>(line.stopBits);
    s.binary = true;
    s.parityCheck = line.parity != Parity::None;
    s.outxDsrFlow = false;
    s.dsrSensitivity = false;
    s.outX = false;
    s.inX = false;
    s.errorChar = false;
    s.nullStrip = false;
    s.abortOnError = false;
    ApplyFlowControl(s, line.connection);
    return handle->SetLineSettings(s);
}

// Each stage that fails returns its own number through Fail, which also releases the device, so
// later stages can count on the earlier ones. The cancel flag is cleared before the early return,
// so even a result of 1 ends a cancellation; the settings passed in are then ignored and the old
// ones stay.
int Comm::Open(const LineSettings& newLine, const ModemSettings& newModem) {
    ClearCancel();
    openError.clear();
    if (isOpen && isConnected)
        return 1;
    devicePath.clear();
    modemLink.ForgetFacts(); // the facts are this Open's, even when it dials nothing
    line = newLine;
    modemSettings = newModem;
    writeTimeoutInForce = line.txTimeout;

    ReleaseHandle();
    isOpen = false;
    isConnected = false;
    // A refused name is told once, by OpenError (which the caller shows).
    const wxString refusal = PortRefusal(line);
    // Refused before a device is made, so devicePath stays empty and nothing is opened.
    if (!refusal.empty()) {
        openError = refusal;
        return 2;
    }
    SetHandle(deviceFactory ? deviceFactory() : CreatePortDevice());
    if (!handle)
        return Fail(2, "no device");
    const bool opened = handle->Open(line.port.c_str());
    // Taken before the result is looked at, so the path tried is known after a failed open too.
    devicePath = handle->DevicePath();
    if (!opened)
        return Fail(2, Reason("") + DefaultPortNote());
    if (!handle->SetupQueues(line.rxBufferSize, line.txBufferSize))
        return Fail(3, Reason(wxString::Format("queue sizes refused (receive %u, send %u bytes)",
                                               line.rxBufferSize, line.txBufferSize)));
    if (!handle->Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(4, Reason("purging the queues failed"));
    if (!ApplyLineSettings()) {
        if (line.speed == 0)
            return Fail(5, "speed 0 refused (check \"Speed\" in system.ini)");
        return Fail(5, Reason("line settings refused (" + LineText() + ")"));
    }
    if (!ApplyTimeouts())
        return Fail(6, Reason(wxString::Format("time-outs refused (read %u ms, write %u ms)",
                                               line.rxTimeout, line.txTimeout)));
    // A modem text that cannot be sent whole: refused before DTR is raised,
    // so that nothing happens on the line, not even a hang-up.
    if (line.connection == Modem) {
        if (const char* key = ModemLink::KeyWithNul(modemSettings))
            return Fail(7, wxString("modem dial failed: \"") + key + "\" holds a NUL character");
    }
    // Must come before the dial: modemLink talks through this object, whose Write and Read refuse
    // while isOpen is false.
    isOpen = true;
    SetDtr(true);
    if (line.connection == Modem && !modemLink.Dial(modemSettings)) {
        // The device is kept here because Close still needs it to hang up and drop RTS before
        // releasing it. Close leaves openError alone, so the dial's failure remains the account
        // given.
        Fail(7, "modem dial failed: " + modemLink.DialFailure(), false);
        Close();
        return 7;
    }
    isConnected = true;
    return 0;
}

wxString Comm::DefaultPortNote() const {
    // The built-in name is no choice of the user's: say where it came from.
    if (line.portGiven)
        return wxString();
    const wxString port = wxString::From8BitData(line.port.data(), line.port.size());
    const wxString file = Shown(wxString::FromUTF8(line.source.file), 64);
    switch (line.source.state) {
    case ini::IniText::State::Read:
        return "; " + file + " names no Port, so the default " + port + " was tried";
    case ini::IniText::State::Refused:
        return "; " + wxString::FromUTF8(line.source.refusedWhy) + ", so the default " + port +
               " was tried";
    case ini::IniText::State::Missing:
        break;
    }
    return "; there is no settings file " + file + ", so the default " + port + " was tried";
}

bool Comm::LineInForce(DeviceLine& settings) const {
    return isOpen && handle && handle->GetLineSettings(settings);
}

wxString Comm::OpenError() const {
    return openError;
}

// The NUL test goes first and so names the cause when both apply. kPortNameSize counts the closing
// NUL: a name of 7 characters passes, one of 8 is refused.
wxString Comm::PortRefusal(const LineSettings& line) {
    // Cut at the NUL, or to the room a port name has, it would name another
    // device: such a name is refused whole.
    const char* why = line.port.find('\0') != std::string::npos ? "it holds a NUL character"
                      : line.port.size() >= kPortNameSize       ? "longer than 7 characters"
                                                                : nullptr;
    if (!why)
        return wxString();
    return "Port \"" + Shown(line.port) + "\": name refused: " + why;
}

int Comm::Fail(int result, const wxString& cause, bool release) {
    // Copied before the release below, after which there is no device left to ask.
    const std::string path = handle ? handle->DevicePath() : std::string();
    wxString text = "Port \"" + Shown(line.port) + "\"";
    if (!path.empty())
        text += " (" + Shown(path, 64) + ")";
    openError = text + ": " + cause;
    if (release)
        ReleaseHandle();
    return result;
}

// Must run while the device still exists; in Open it is evaluated as an argument of Fail, ahead of
// the release. An empty `what` gives the device's reason alone, or "did not open" when it has
// none.
wxString Comm::Reason(const wxString& what) const {
    const std::string why = handle ? handle->FailureReason() : std::string();
    if (why.empty())
        return what.empty() ? wxString("did not open") : what;
    return what.empty() ? wxString::FromUTF8(why) : what + ": " + wxString::FromUTF8(why);
}

// Describes the settings asked for, not those read back. A value without a word is shown by its
// number, such as "code 9" for a parity of 9, so a bad setting is still visible in the message.
wxString Comm::LineText() const {
    using linewords::Word;
    const unsigned parity = static_cast<unsigned>(line.parity);
    const unsigned stopBits = static_cast<unsigned>(line.stopBits);
    const unsigned connection = line.connection;
    wxString text =
        wxString::Format("%u baud, %u data bits, parity ", line.speed, unsigned{line.dataBits});
    const char* parityWord = Word(linewords::kParity, parity);
    text += parityWord ? wxString(parityWord) : wxString::Format("code %u", parity);
    text += ", stop bits ";
    const char* stopWord = Word(linewords::kStopBits, stopBits);
    text += stopWord ? wxString(stopWord) : wxString::Format("code %u", stopBits);
    text += ", ";
    const char* connectionWord = Word(linewords::kConnection, connection);
    text +=
        connectionWord ? wxString(connectionWord) : wxString::Format("connection %u", connection);
    return text;
}

int Comm::Close() {
    ClearCancel(); // the hang-up must still reach the modem
    if (!isOpen)
        return 1;
    // Hanging up comes first, while isOpen and the device still let the modem's commands through;
    // RTS is lowered next, as SetRts does nothing once the device is released.
    if (line.connection == Modem)
        modemLink.HangUp();
    isConnected = false;
    SetRts(false);
    ReleaseHandle();
    isOpen = false;
    return 0;
}
