// The direct run's transfer settings from [capture] and the command line.
#include "capture_settings.h"

#include "cam_thread.h"
#include "settings.h"

#include <cstdint>

// Turns text from the settings file or a command-line option into checked transfer numbers. Each
// setting is a table row with its key, option, range, default and unit. ParseTransferSetting
// checks text against one row, and LoadTransferSettings applies it to both rows for the [capture]
// section, stopping at the first refusal.
const TransferSetting kPacketSizeSetting = {
    settings::kPacketSize,         "--packet-size",
    CamThread::kMinPacketSize,     CamThread::kMaxPacketSize,
    CamThread::kDefaultPacketSize, ""};
const TransferSetting kAckPauseSetting = {settings::kAckPause,           "--ack-pause",
                                          CamThread::kMinAckPauseMs,     CamThread::kMaxAckPauseMs,
                                          CamThread::kDefaultAckPauseMs, " ms"};

namespace {

std::string Range(const TransferSetting& s) {
    return "allowed " + std::to_string(s.min) + " to " + std::to_string(s.max) + s.unit;
}

} // namespace

bool ParseTransferSetting(const TransferSetting& setting, const std::string& text,
                          const std::string& where, int* value, std::string* error) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Catches empty text and a lone sign, which the digit loop would otherwise pass as 0, a valid
    // pause.
    if (i == text.size()) {
        *error = where + " is not a whole number: " + Range(setting);
        return false;
    }
    // Digits only; a value too long for any range is simply out of it.
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            *error = where + " is not a whole number: " + Range(setting);
            return false;
        }
        // Past 1000000 further digits are still checked but not added, so v cannot wrap back into
        // range: 99999999999 stays at 9999999 and is refused.
        if (v <= 1000000)
            v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // The sign is kept apart because v is unsigned: -5 is refused though v holds 5, while -0
    // counts as 0.
    const bool inRange = (!negative || v == 0) && v >= static_cast<uint64_t>(setting.min) &&
                         v <= static_cast<uint64_t>(setting.max);
    if (!inRange) {
        *error = where + " is out of range: " + Range(setting);
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool LoadTransferSettings(const wxString& path, const std::string& shownName,
                          TransferSettings* settings, std::string* error) {
    const ini::IniText file = ReadSettingsFile(std::string(path.mb_str(wxConvFile)), shownName);
    const std::pair<const TransferSetting*, int*> keys[] = {
        {&kPacketSizeSetting, &settings->packetSize},
        {&kAckPauseSetting, &settings->ackPauseMs},
    };
    for (const auto& [setting, field] : keys) {
        std::string text;
        if (!file.Value(settings::kCaptureSection, setting->key, &text))
            continue;
        const std::string where =
            std::string(setting->key) + "=" + text + " in [capture] of " + shownName;
        // The field is written only on success, so a refused AckPause keeps its earlier value
        // while a PacketSize read before it is already stored.
        if (!ParseTransferSetting(*setting, text, where, field, error))
            return false;
    }
    return true;
}
