// The modem link: an AT dialogue to place the call when the port opens and
// clear it when the port closes.
#include "modem_link.h"

#include "comm.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <wx/utils.h>

namespace {

// The pause after each attempt, in slices so that a Cancel from another
// thread ends it within a slice. Each slice sleeps at least its length, so
// the whole pause is never shorter than asked.
void Pause(const Comm& comm, unsigned milliseconds) {
    constexpr unsigned kSlice = 50;
    for (unsigned slept = 0; slept < milliseconds && !comm.IsCancelled(); slept += kSlice)
        wxMilliSleep(std::min(kSlice, milliseconds - slept));
}

} // namespace

const char* ModemLink::KeyWithNul(const ModemSettings& modem) {
    // The commands go out as C strings: a NUL would end one early and drop
    // its CR LF, so such a setting is refused instead of sent in part.
    if (modem.init.find('\0') != std::string::npos)
        return settings::kModemInit;
    if (modem.telephone.find('\0') != std::string::npos)
        return settings::kTelephone;
    return nullptr;
}

bool ModemLink::Dial(const ModemSettings& modem) {
    dialFailure.clear();
    facts = ModemFacts{};
    if (const char* key = KeyWithNul(modem)) {
        dialFailure = wxString("\"") + key + "\" holds a NUL character";
        return false; // nothing sent, nothing to restore
    }
    // Records, for OpenError, how the step that just failed went.
    auto failed = [this](const std::string& command, const char* expected, unsigned wait) {
        if (port.IsCancelled())
            dialFailure = "cancelled";
        else if (!commandWent)
            dialFailure = "\"" + Comm::Shown(command) + "\" could not be sent";
        else if (replyLength == 0)
            dialFailure =
                wxString::Format("no answer to \"%s\" within %u ms", Comm::Shown(command), wait);
        else
            dialFailure = "the modem answered \"" +
                          Comm::Shown(std::string(reinterpret_cast<const char*>(reply),
                                                  std::min(replyLength, kReplySize - 1)),
                                      48) +
                          "\" to \"" + Comm::Shown(command) + "\", not \"" + expected + "\"";
        return false;
    };
    // The reply of the exchange just made, as it came (at most 199 bytes).
    auto replyText = [this] {
        return std::string(reinterpret_cast<const char*>(reply),
                           std::min(replyLength, kReplySize - 1));
    };
    const std::string init = modem.init + "\r\n";
    facts.initAnswered = SendAndWait(init.c_str(), "OK", 1000, 1);
    facts.initSent = commandWent;
    facts.initReply = replyText();
    bool ok = facts.initAnswered || failed(init, "OK", 1000);
    if (ok) {
        const std::string dial = "ATD" + modem.telephone + "\r\n";
        facts.dialAnswered = SendAndWait(dial.c_str(), "CONNECT", 60000, 1);
        facts.dialSent = commandWent;
        facts.dialReply = replyText();
        ok = facts.dialAnswered || failed(dial, "CONNECT", 60000);
    }
    port.ApplyTimeouts();
    return ok;
}

bool ModemLink::HangUp() {
    facts.hangUpTried = true;
    SendAndWait("+++", "NO CARRIER", 15000, 1);
    bool ok = SendAndWait("ATH\r\n", "OK", 5000, 3);
    facts.hangUpAnswered = ok;
    port.ApplyTimeouts();
    return ok;
}

bool ModemLink::SendAndWait(const char* command, const char* expected, uint16_t wait,
                            uint8_t attempts) {
    port.DiscardInput();
    port.SetReadTimeout(wait);
    const size_t commandLength = std::strlen(command);
    const size_t expectedLength = std::strlen(expected);
    size_t match = 0;
    bool matched = false;
    commandWent = false;
    replyLength = 0;
    for (unsigned attempt = 0; attempt < attempts && !port.IsCancelled(); ++attempt) {
        if (port.Write(command, static_cast<uint16_t>(commandLength))) {
            commandWent = true;
            size_t received = 0;
            int b;
            // After the first reply byte each further byte must follow
            // within a second; reading goes on after a match so that the
            // whole reply is drained.
            while ((b = port.ReadByte()) >= 0) {
                port.SetReadTimeout(1000);
                ++replyLength;
                if (received < kReplySize - 1)
                    reply[received++] = static_cast<uint8_t>(b);
                if (match < expectedLength && static_cast<char>(b) == expected[match])
                    ++match;
                else
                    match = 0;
                if (match == expectedLength)
                    matched = true;
            }
            reply[received] = 0;
            if (received > 0 && !matched)
                return false; // a wrong reply ends the exchange at once
        }
        Pause(port, 1000);
        if (port.IsCancelled())
            return false;
        if (matched)
            return true;
    }
    return false;
}
