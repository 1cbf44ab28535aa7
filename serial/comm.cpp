#include "comm.h"

#include "inifile.h"
#include "port.h"
#include "traffic_tap.h"

#include <cstring>
#include <wx/filefn.h>
#include <wx/log.h>

Comm gComm;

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

} // namespace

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
    portTooLong.clear();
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

bool Comm::Read(void* buffer, uint16_t length) {
    if (!isOpen || !handle || cancelled.load())
        return false;
    size_t got = 0;
    const bool ok = handle->Read(buffer, length, got);
    if (trafficTap)
        trafficTap->RecordRead(buffer, got);
    return ok && got == length;
}

int Comm::ReadByte() {
    uint8_t b = 0;
    if (!isOpen || !handle || cancelled.load())
        return -1;
    size_t got = 0;
    const int result = handle->Read(&b, 1, got) && got == 1 ? b : -1;
    if (trafficTap)
        trafficTap->RecordReadByte(result);
    return result;
}

bool Comm::SetReadTimeout(uint32_t milliseconds) {
    return handle && handle->SetTimeouts(milliseconds, txTimeout);
}

bool Comm::ApplyTimeouts() {
    return handle && handle->SetTimeouts(rxTimeout, txTimeout);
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
    if (speed == 0) {
        // A terminal takes speed 0 as "hang up the line", not as a speed.
        wxLogMessage("Serial port %s: speed 0 refused (check \"Speed\" in system.ini)", portName);
        return false;
    }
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
    if (isOpen && isConnected)
        return 1;
    SetDefaults();
    if (wxFileExists(settingsFile))
        LoadSettings();
    if (newSpeed != 0)
        speed = newSpeed;
    if (newConnection != 0)
        connection = newConnection;

    ReleaseHandle();
    isOpen = false;
    isConnected = false;
    if (!portTooLong.empty()) {
        wxLogMessage("Serial port \"%s\" refused: a port name holds at most %d characters",
                     portTooLong, static_cast<int>(kPortNameSize - 1));
        return 2;
    }
    SetHandle(deviceFactory ? deviceFactory() : CreatePortDevice());
    if (!handle || !handle->Open(portName)) {
        ReleaseHandle();
        return 2;
    }
    if (!handle->SetupQueues(rxBufferSize, txBufferSize)) {
        ReleaseHandle();
        return 3;
    }
    if (!handle->Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        ReleaseHandle();
        return 4;
    }
    if (!ApplyLineSettings()) {
        ReleaseHandle();
        return 5;
    }
    if (!ApplyTimeouts()) {
        ReleaseHandle();
        return 6;
    }
    isOpen = true;
    SetDtr(true);
    if (connection == Modem && !Dial()) {
        Close();
        return 7;
    }
    isConnected = true;
    return 0;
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

void Comm::LoadSettings() {
    IniFile ini(settingsFile);
    const wxString section = "comms";
    wxString v;
    if (ini.GetValue(section, "Port", v)) {
        wxCharBuffer b = v.To8BitData();
        if (b.length() < kPortNameSize) {
            std::memcpy(portName, b.data(), b.length());
            portName[b.length()] = '\0';
        } else {
            portTooLong = v;
        }
    }
    if (ini.GetValue(section, "Speed", v))
        speed = ParseSettingNumber(v);
    if (ini.GetValue(section, "DataBits", v))
        dataBits = static_cast<uint8_t>(ParseSettingNumber(v));
    if (ini.GetValue(section, "StopBits", v)) {
        if (v == "1")
            stopBits = 0;
        else if (v == "1.5")
            stopBits = 1;
        else if (v == "2")
            stopBits = 2;
    }
    if (ini.GetValue(section, "Parity", v)) {
        static const char* const words[] = {"none", "odd", "even", "mark", "space"};
        for (uint8_t i = 0; i < 5; ++i)
            if (v == words[i])
                parity = i;
    }
    if (ini.GetValue(section, "Connection", v)) {
        static const char* const words[] = {"RS422", "RS232_RTSCTS", "Modem", "RS485",
                                            "RS232_NONE"};
        for (uint8_t i = 0; i < 5; ++i)
            if (v == words[i])
                connection = i;
    }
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
