#include "comm.h"

#include "ini_reader.h"
#include "line_words.h"
#include "port.h"
#include "read_file.h"
#include "traffic_tap.h"

#include <cstring>
#include <string>
#include <wx/filefn.h>
#include <wx/log.h>

Comm gComm;

// The connection words are written in ConnectionType's order.
static_assert(std::char_traits<char>::compare(linewords::kConnection[Modem], "Modem", 6) == 0 &&
                  std::char_traits<char>::compare(linewords::kConnection[RS485], "RS485", 6) == 0 &&
                  std::char_traits<char>::compare(linewords::kConnection[RS232_NONE], "RS232_NONE",
                                                  11) == 0,
              "linewords::kConnection follows ConnectionType");

namespace {

// Flow control by connection type. RTS is never left to the driver: it is
// low after line set-up and moves only through SetRts.
void ApplyFlowControl(LineSettings& s, uint8_t connection) {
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

const char* const kTooLong = "longer than 7 characters";

} // namespace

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
            if (c < 0x20 || (c >= 0x7f && c <= 0xff)) {
                piece = "\\x";
                piece += hex[c >> 4];
                piece += hex[c & 15];
            } else {
                piece = wxUniChar(c);
            }
        }
        if (out.length() + piece.length() > most)
            break;
        out += piece;
    }
    if (it != value.end())
        out += wxUniChar(0x2026); // "…": there was more
    return out;
}

wxString Comm::Shown(const std::string& bytes, size_t most) {
    return Shown(wxString::From8BitData(bytes.data(), bytes.size()), most);
}

Comm::Comm() = default;

// The device is not closed here: whoever opened the port closes it.
// (The unique_ptr still releases the descriptor at process exit.)
Comm::~Comm() {
    modemInit.clear();
    telephone.clear();
    isConnected = false;
    isOpen = false;
}

void Comm::SetDeviceFactory(DeviceFactory factory) {
    deviceFactory = std::move(factory);
}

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
    cancelled.store(true);
    if (handle)
        handle->Interrupt();
}

bool Comm::IsCancelled() const {
    return cancelled.load();
}

void Comm::ClearCancel() {
    std::lock_guard<std::mutex> lock(handleMutex);
    cancelled.store(false);
    if (handle)
        handle->ClearInterrupt();
}

void Comm::SetDefaults() {
    std::strcpy(portName, "COM1");
    speed = 9600;
    dataBits = 8;
    stopBits = 0;
    parity = 0;
    connection = RS232_NONE;
    rxTimeout = 5000;
    txTimeout = 20000;
    rxBufferSize = 1000;
    txBufferSize = 1000;
    portRefused.clear();
    portRefusedWhy.clear();
    portFromFile = false;
}

bool Comm::Write(const void* buffer, uint16_t length) {
    if (!isOpen || !handle || cancelled.load())
        return false;
    size_t done = 0;
    const bool ok = handle->Write(buffer, length, done);
    if (trafficTap)
        trafficTap->RecordWrite(buffer, done);
    return ok && done == length;
}

void Comm::NoteRead(bool ok, size_t got, size_t wanted) {
    lastReadCount = got;
    if (ok)
        lastReadEnd = got == wanted ? ReadEnd::Complete : ReadEnd::TimedOut;
    else
        lastReadEnd = cancelled.load() ? ReadEnd::Cancelled : ReadEnd::Failed;
}

bool Comm::Read(void* buffer, uint16_t length) {
    if (!isOpen || !handle || cancelled.load()) {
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
    const int result = ok && got == 1 ? b : -1;
    if (trafficTap)
        trafficTap->RecordReadByte(result);
    NoteRead(ok, got, 1);
    return result;
}

bool Comm::SetReadTimeout(uint32_t milliseconds) {
    if (!handle || !handle->SetTimeouts(milliseconds, txTimeout))
        return false;
    readTimeoutInForce = milliseconds;
    return true;
}

bool Comm::ApplyTimeouts() {
    if (!handle || !handle->SetTimeouts(rxTimeout, txTimeout))
        return false;
    readTimeoutInForce = rxTimeout;
    return true;
}

bool Comm::DiscardInput() {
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
    if (speed == 0) // a terminal takes speed 0 as "hang up the line"; Open says so
        return false;
    LineSettings s;
    if (!handle->GetLineSettings(s))
        return false;
    s.speed = speed;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.binary = true;
    s.parityCheck = parity != 0;
    s.outxDsrFlow = false;
    s.dsrSensitivity = false;
    s.outX = false;
    s.inX = false;
    s.errorChar = false;
    s.nullStrip = false;
    s.abortOnError = false;
    ApplyFlowControl(s, connection);
    return handle->SetLineSettings(s);
}

int Comm::Open(uint32_t newSpeed, uint8_t newConnection) {
    ClearCancel();
    openError.clear();
    if (isOpen && isConnected)
        return 1;
    devicePath.clear();
    modemFacts = ModemFacts{}; // the facts are this Open's, even when it dials nothing
    const bool haveFile = LoadSettingsAsOpenDoes();
    if (newSpeed != 0)
        speed = newSpeed;
    if (newConnection != 0)
        connection = newConnection;

    ReleaseHandle();
    isOpen = false;
    isConnected = false;
    // A refused name is told once, by OpenError (which the caller shows).
    if (!portRefusedWhy.empty()) {
        openError = PortRefusal();
        return 2;
    }
    SetHandle(deviceFactory ? deviceFactory() : CreatePortDevice());
    if (!handle)
        return Fail(2, "no device");
    const bool opened = handle->Open(portName);
    devicePath = handle->DevicePath();
    if (!opened) {
        // The built-in name is no choice of the user's: say where it came from.
        wxString cause = Reason("");
        if (!portFromFile)
            cause += haveFile ? "; " + Shown(settingsFile, 64) + " names no Port, so the default " +
                                    wxString::From8BitData(portName) + " was tried"
                     : !settingsRefusedWhy.empty()
                         ? "; " + wxString::FromUTF8(settingsRefusedWhy) + ", so the default " +
                               wxString::From8BitData(portName) + " was tried"
                         : "; there is no settings file " + Shown(settingsFile, 64) +
                               ", so the default " + wxString::From8BitData(portName) +
                               " was tried";
        return Fail(2, cause);
    }
    if (!handle->SetupQueues(rxBufferSize, txBufferSize))
        return Fail(3, Reason(wxString::Format("queue sizes refused (receive %u, send %u bytes)",
                                               rxBufferSize, txBufferSize)));
    if (!handle->Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(4, Reason("purging the queues failed"));
    if (!ApplyLineSettings()) {
        if (speed == 0)
            return Fail(5, "speed 0 refused (check \"Speed\" in system.ini)");
        return Fail(5, Reason("line settings refused (" + LineText() + ")"));
    }
    if (!ApplyTimeouts())
        return Fail(6, Reason(wxString::Format("time-outs refused (read %u ms, write %u ms)",
                                               rxTimeout, txTimeout)));
    // A modem text that cannot be sent whole: refused before DTR is raised,
    // so that nothing happens on the line, not even a hang-up.
    if (connection == Modem) {
        if (const char* key = ModemKeyWithNul())
            return Fail(7, wxString("modem dial failed: \"") + key + "\" holds a NUL character");
    }
    isOpen = true;
    SetDtr(true);
    if (connection == Modem && !Dial()) {
        Fail(7, "modem dial failed: " + dialFailure, false);
        Close();
        return 7;
    }
    isConnected = true;
    return 0;
}

bool Comm::LineInForce(LineSettings& settings) const {
    return isOpen && handle && handle->GetLineSettings(settings);
}

wxString Comm::OpenError() const {
    return openError;
}

wxString Comm::PortRefusal() const {
    if (portRefusedWhy.empty())
        return wxString();
    return "Port \"" + Shown(portRefused) + "\": name refused: " + portRefusedWhy;
}

int Comm::Fail(int result, const wxString& cause, bool release) {
    const std::string path = handle ? handle->DevicePath() : std::string();
    wxString line = "Port \"" +
                    Shown(portRefusedWhy.empty() ? wxString::From8BitData(portName) : portRefused) +
                    "\"";
    if (!path.empty())
        line += " (" + Shown(path, 64) + ")";
    openError = line + ": " + cause;
    if (release)
        ReleaseHandle();
    return result;
}

wxString Comm::Reason(const wxString& what) const {
    const std::string why = handle ? handle->FailureReason() : std::string();
    if (why.empty())
        return what.empty() ? wxString("did not open") : what;
    return what.empty() ? wxString::FromUTF8(why) : what + ": " + wxString::FromUTF8(why);
}

wxString Comm::LineText() const {
    using linewords::Word;
    wxString text = wxString::Format("%u baud, %u data bits, parity ", speed, unsigned{dataBits});
    const char* parityWord = Word(linewords::kParity, parity);
    text += parityWord ? wxString(parityWord) : wxString::Format("code %u", unsigned{parity});
    text += ", stop bits ";
    const char* stopWord = Word(linewords::kStopBits, stopBits);
    text += stopWord ? wxString(stopWord) : wxString::Format("code %u", unsigned{stopBits});
    text += ", ";
    const char* connectionWord = Word(linewords::kConnection, connection);
    text += connectionWord ? wxString(connectionWord)
                           : wxString::Format("connection %u", unsigned{connection});
    return text;
}

int Comm::Close() {
    ClearCancel(); // the hang-up must still reach the modem
    if (!isOpen)
        return 1;
    if (connection == Modem)
        HangUp();
    isConnected = false;
    SetRts(false);
    ReleaseHandle();
    isOpen = false;
    return 0;
}

bool Comm::LoadSettingsAsOpenDoes() {
    SetDefaults();
    const bool haveFile = wxFileExists(settingsFile);
    settingsRefusedWhy.clear();
    if (haveFile) {
        LoadSettings();
    } else {
        // Not a regular file: the defaults, as ever, but a name that is there
        // (a FIFO, a directory) is never told as "no settings file". Only
        // looked at, never opened.
        std::string why;
        const std::string shown(Shown(settingsFile, 64).utf8_str());
        if (files::ReadFileBounded(std::string(settingsFile.mb_str(wxConvFile)),
                                   files::kMaxTextFileBytes, "the settings file " + shown, nullptr,
                                   &why) == files::ReadOutcome::Refused)
            settingsRefusedWhy = why;
    }
    return haveFile;
}

void Comm::LoadSettings() {
    IniFile ini(settingsFile);
    const wxString section = "comms";
    wxString v;
    if (ini.GetValue(section, "Port", v)) {
        wxCharBuffer b = v.To8BitData();
        if (v.find(wxUniChar(0)) != wxString::npos) {
            // Cut at the NUL it would name another device.
            portRefused = v;
            portRefusedWhy = "it holds a NUL character";
        } else if (b.length() < kPortNameSize) {
            std::memcpy(portName, b.data(), b.length());
            portName[b.length()] = '\0';
            portFromFile = true;
        } else {
            portRefused = v;
            portRefusedWhy = kTooLong;
        }
    }
    if (ini.GetValue(section, "Speed", v))
        speed = ParseSettingNumber(v);
    if (ini.GetValue(section, "DataBits", v))
        dataBits = static_cast<uint8_t>(ParseSettingNumber(v));
    // A word the table does not have, written so, leaves the default.
    int code;
    if (ini.GetValue(section, "StopBits", v) &&
        (code = linewords::Code(linewords::kStopBits, v)) >= 0)
        stopBits = static_cast<uint8_t>(code);
    if (ini.GetValue(section, "Parity", v) && (code = linewords::Code(linewords::kParity, v)) >= 0)
        parity = static_cast<uint8_t>(code);
    if (ini.GetValue(section, "Connection", v) &&
        (code = linewords::Code(linewords::kConnection, v)) >= 0)
        connection = static_cast<uint8_t>(code);
    if (ini.GetValue(section, "ModemInit", v))
        modemInit = v;
    if (ini.GetValue(section, "Telephone", v))
        telephone = v;
    if (ini.GetValue(section, "RxTimeout", v))
        rxTimeout = ParseSettingNumber(v);
    if (ini.GetValue(section, "TxTimeout", v))
        txTimeout = ParseSettingNumber(v);
    if (ini.GetValue(section, "RxBufferSize", v))
        rxBufferSize = ParseSettingNumber(v);
    if (ini.GetValue(section, "TxBufferSize", v))
        txBufferSize = ParseSettingNumber(v);
}
