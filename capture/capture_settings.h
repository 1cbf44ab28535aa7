// The direct run's transfer settings: the packet size asked of the camera
// and the pause before each acknowledgement (see CamThread in
// cam_thread.h), from the section [capture] of the settings file and from
// the command line.
//
// The section is read with the same reader as [comms] (settings/ini_reader.h),
// so its lines follow the same rules (first matching section only, a key
// line may carry more letters after the key, a value is trimmed, an empty
// value counts as missing, and there is no comment after a value):
//
//     [capture]
//     PacketSize=512
//     AckPause=0
//
// PacketSize: 64 to 512, default 200. AckPause: milliseconds, 0 to 1000,
// default 50 (the first acknowledgement waits twice as long).
//
// Unlike [comms], whose numbers are taken as far as their digits go, these
// values must be whole decimal numbers within their range: a value outside
// it (or not a number at all) is refused with a message that names the
// value, where it came from and the range, and the capture does not start.
// Nothing is ever clamped.
//
// Error contract: nothing throws or logs; every function answers with its
// result and, on failure, one sentence in `error`.
#pragma once

#include <string>
#include <wx/string.h>

// One setting: its key in [capture], its tarvik-snap option, its range.
struct TransferSetting {
    const char* key;    // "PacketSize"
    const char* option; // "--packet-size"
    int min, max, defaultValue;
    const char* unit; // "" or " ms"
};

// Their section is settings::kCaptureSection (settings.h).
extern const TransferSetting kPacketSizeSetting;
extern const TransferSetting kAckPauseSetting;

struct TransferSettings {
    int packetSize = 200;
    int ackPauseMs = 50;
};

// Parses `text` as a value of `setting`: a whole decimal number (an
// optional "+", then digits only) within its range. On failure `error`
// says "<where> is out of range: allowed 64 to 512" or "<where> is not a
// whole number: allowed ...", where `where` names the value and its source
// (e.g. "PacketSize=600 in [capture] of system.ini", "--packet-size 600").
bool ParseTransferSetting(const TransferSetting& setting, const std::string& text,
                          const std::string& where, int* value, std::string* error);

// Reads [capture] of the settings file `path` over `settings` (a key that
// is missing or empty keeps the value it had). False with `error` set when
// a value given there is refused; `settings` then holds what was read
// before it. A file that does not exist or cannot be read gives nothing, as
// for [comms]. `shownName` names the file in messages (e.g. "system.ini").
bool LoadTransferSettings(const wxString& path, const std::string& shownName,
                          TransferSettings* settings, std::string* error);
