// The settings file "system.ini" as values: the names of its sections and
// keys (the one place they are written), and the port's settings read from
// [comms] into LineSettings and ModemSettings. The reader and its dialect
// are in ini_reader.h; the words of Parity=, StopBits= and Connection= in
// line_words.h; [capture] is read into capture/capture_settings.h's values
// and [quality] into picture/quality_limits.h's, both by these names.
//
// Error contract: nothing throws or logs. ReadLineSettings and
// ReadModemSettings never fail: a file that is missing or refused, a
// missing key, an empty value or a word the table does not have leaves the
// built-in default, as the port has always done; numbers are taken as
// ParseSettingNumber takes them. Whether a value can be used (a "Port" too
// long for the port, a speed of 0) is for whoever uses it to say.
#pragma once

#include "ini_reader.h"

#include <cstdint>
#include <string>

namespace settings {

// The sections.
inline constexpr char kCommsSection[] = "comms";
inline constexpr char kCaptureSection[] = "capture";
inline constexpr char kQualitySection[] = "quality";
inline constexpr char kRecordsSection[] = "records";

// The keys of [comms], in the order the port asks for them.
inline constexpr char kPort[] = "Port";
inline constexpr char kSpeed[] = "Speed";
inline constexpr char kDataBits[] = "DataBits";
inline constexpr char kStopBits[] = "StopBits";
inline constexpr char kParity[] = "Parity";
inline constexpr char kConnection[] = "Connection";
inline constexpr char kModemInit[] = "ModemInit";
inline constexpr char kTelephone[] = "Telephone";
inline constexpr char kRxTimeout[] = "RxTimeout";
inline constexpr char kTxTimeout[] = "TxTimeout";
inline constexpr char kRxBufferSize[] = "RxBufferSize";
inline constexpr char kTxBufferSize[] = "TxBufferSize";
inline constexpr const char* kCommsKeys[] = {kPort,      kSpeed,      kDataBits,     kStopBits,
                                             kParity,    kConnection, kModemInit,    kTelephone,
                                             kRxTimeout, kTxTimeout,  kRxBufferSize, kTxBufferSize};

// The keys of [capture].
inline constexpr char kPacketSize[] = "PacketSize";
inline constexpr char kAckPause[] = "AckPause";

// The keys of [quality], in the order reports list the limits.
inline constexpr char kMinSharpness[] = "MinSharpness";
inline constexpr char kMinCentreSharpness[] = "MinCentreSharpness";
inline constexpr char kMinRelativeSharpness[] = "MinRelativeSharpness";
inline constexpr char kMinBrightness[] = "MinBrightness";
inline constexpr char kMaxBrightness[] = "MaxBrightness";
inline constexpr char kMinContrast[] = "MinContrast";
inline constexpr char kMaxClipped[] = "MaxClipped";
inline constexpr char kMaxDefectPixels[] = "MaxDefectPixels";
inline constexpr char kMaxCardError[] = "MaxCardError";
inline constexpr char kMinPsnr[] = "MinPsnr";
inline constexpr char kMinSsim[] = "MinSsim";
// ... and those on the test chart's measures (picture/chart.h).
inline constexpr char kMinMtf50[] = "MinMtf50";
inline constexpr char kMinCornerMtf50Ratio[] = "MinCornerMtf50Ratio";
inline constexpr char kMaxMeanDeltaE[] = "MaxMeanDeltaE";
inline constexpr char kMaxDeltaE[] = "MaxDeltaE";
inline constexpr char kMinSnr[] = "MinSnr";
inline constexpr char kMaxShading[] = "MaxShading";
inline constexpr char kReference[] = "Reference";

// The keys of [records] (records_settings.h).
inline constexpr char kServer[] = "Server";

// The settings file the program reads when no other is named.
inline constexpr char kDefaultFile[] = "system.ini";

} // namespace settings

// The connection types, in the order of Connection='s words.
enum ConnectionType : uint8_t {
    RS422 = 0,
    RS232_RTSCTS = 1,
    Modem = 2,
    RS485 = 3,
    RS232_NONE = 4,
};
// Parity and stop bits, in the order of their words. A code past the last
// (which no file gives) is shown as a code and refused by the device.
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

// Where the settings came from, for the port's account of a default it
// tried ("system.ini names no Port, so the default COM1 was tried").
struct SettingsSource {
    std::string file = settings::kDefaultFile; // as named, UTF-8 for messages
    ini::IniText::State state = ini::IniText::State::Missing;
    std::string refusedWhy; // the bounded reader's sentence when Refused
};

// The line: [comms] but for the modem's texts.
struct LineSettings {
    // "Port" as written (8-bit bytes, a NUL and all), or the default.
    std::string port = "COM1";
    bool portGiven = false; // the file gave it
    uint32_t speed = 9600;
    uint8_t dataBits = 8;
    StopBits stopBits = StopBits::One;
    Parity parity = Parity::None;
    ConnectionType connection = RS232_NONE;
    uint32_t rxTimeout = 5000;  // ms, 0: no limit
    uint32_t txTimeout = 20000; // ms, 0: no limit
    uint32_t rxBufferSize = 1000;
    uint32_t txBufferSize = 1000;
    SettingsSource source;
};

// The modem's texts: sent as written (8-bit bytes).
struct ModemSettings {
    std::string init;      // "ModemInit"
    std::string telephone; // "Telephone"
};

// [comms] of a file read once (ini::IniText::Read), over the defaults.
// `shownFile` names the file in the port's messages.
LineSettings ReadLineSettings(const ini::IniText& file, const std::string& shownFile);
ModemSettings ReadModemSettings(const ini::IniText& file);

// The settings file `path` read once (bytes as the system names it);
// `shown` names it in a refusal ("the settings file system.ini").
ini::IniText ReadSettingsFile(const std::string& path, const std::string& shown);
