/*
 * Turns the text of [comms] into typed settings laid over built-in defaults. Both readers start
 * from a default struct and replace a field only when IniText::Value finds something for its key,
 * so a file that was not read leaves the defaults standing. Words become enum values through their
 * index in the linewords tables, which ties the order of those tables to the enums.
 */
#include "settings.h"

#include "line_words.h"

namespace settings {
namespace {
// The connection words are written in ConnectionType's order.
static_assert(std::char_traits<char>::compare(linewords::kConnection[Modem], "Modem", 6) == 0 &&
                  std::char_traits<char>::compare(linewords::kConnection[RS485], "RS485", 6) == 0 &&
                  std::char_traits<char>::compare(linewords::kConnection[RS232_NONE], "RS232_NONE",
                                                  11) == 0,
              "linewords::kConnection follows ConnectionType");
} // namespace
} // namespace settings

ini::IniText ReadSettingsFile(const std::string& path, const std::string& shown) {
    return ini::IniText::Read(path, shown);
}

LineSettings ReadLineSettings(const ini::IniText& file, const std::string& shownFile) {
    using namespace settings;
    LineSettings s;
    s.source.file = shownFile;
    s.source.state = file.FileState();
    s.source.refusedWhy = file.RefusedWhy();
    std::string v;
    // Each call clears v and searches the text again, so v must be used before the next has().
    auto has = [&](const char* key) { return file.Value(kCommsSection, key, &v); };
    if (has(kPort)) {
        s.port = v;
        s.portGiven = true;
    }
    // Text without digits still counts as given: "Speed=fast" sets 0, not 9600.
    if (has(kSpeed))
        s.speed = ParseSettingNumber(v);
    if (has(kDataBits))
        s.dataBits = static_cast<uint8_t>(ParseSettingNumber(v));
    // A word the table does not have, written so, leaves the default.
    int code;
    // The code is looked up only after has() has filled v. "1.5" is at index 1, which is
    // OneAndHalf; "1.50" gives -1 and keeps One.
    if (has(kStopBits) && (code = linewords::Code(linewords::kStopBits, v)) >= 0)
        s.stopBits = static_cast<StopBits>(code);
    if (has(kParity) && (code = linewords::Code(linewords::kParity, v)) >= 0)
        s.parity = static_cast<Parity>(code);
    if (has(kConnection) && (code = linewords::Code(linewords::kConnection, v)) >= 0)
        s.connection = static_cast<ConnectionType>(code);
    if (has(kRxTimeout))
        s.rxTimeout = ParseSettingNumber(v);
    if (has(kTxTimeout))
        s.txTimeout = ParseSettingNumber(v);
    if (has(kRxBufferSize))
        s.rxBufferSize = ParseSettingNumber(v);
    if (has(kTxBufferSize))
        s.txBufferSize = ParseSettingNumber(v);
    return s;
}

ModemSettings ReadModemSettings(const ini::IniText& file) {
    ModemSettings m;
    std::string v;
    if (file.Value(settings::kCommsSection, settings::kModemInit, &v))
        m.init = v;
    if (file.Value(settings::kCommsSection, settings::kTelephone, &v))
        m.telephone = v;
    return m;
}
