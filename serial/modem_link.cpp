// The modem link: an AT dialogue to place the call when the port opens and
// clear it when the port closes.
#include "comm.h"

#include "port.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <wx/utils.h>

namespace {

std::string Bytes(const wxString& s) {
    wxCharBuffer b = s.To8BitData();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}

// The pause after each attempt, in slices so that a Cancel from another
// thread ends it within a slice. Each slice sleeps at least its length, so
// the whole pause is never shorter than asked.
void Pause(const Comm& comm, unsigned milliseconds) {
    constexpr unsigned kSlice = 50;
    for (unsigned slept = 0; slept < milliseconds && !comm.IsCancelled(); slept += kSlice)
        wxMilliSleep(std::min(kSlice, milliseconds - slept));
}

} // namespace

const char* Comm::ModemKeyWithNul() const {
    // The commands go out as C strings: a NUL would end one early and drop
    // its CR LF, so such a setting is refused instead of sent in part.
    if (modemInit.find(wxUniChar(0)) != wxString::npos)
        return "ModemInit";
    if (telephone.find(wxUniChar(0)) != wxString::npos)
        return "Telephone";
    return nullptr;
}

bool Comm::Dial() {
    dialFailure.clear();
    modemFacts = ModemFacts{};
    if (const char* key = ModemKeyWithNul()) {
        dialFailure = wxString("\"") + key + "\" holds a NUL character";
        return false; // nothing sent, nothing to restore
    }
    // Records, for OpenError, how the step that just failed went.
    auto failed = [this](const std::string& command, const char* expected, unsigned wait) {
        if (IsCancelled())
            dialFailure = "cancelled";
        else if (!commandWent)
            dialFailure = "\"" + Shown(command) + "\" could not be sent";
        else if (replyLength == 0)
            dialFailure =
                wxString::Format("no answer to \"%s\" within %u ms", Shown(command), wait);
        else
            dialFailure = "the modem answered \"" +
                          Shown(std::string(reinterpret_cast<const char*>(reply),
                                            std::min(replyLength, kReplySize - 1)),
                                48) +
                          "\" to \"" + Shown(command) + "\", not \"" + expected + "\"";
        return false;
    };
    // The reply of the exchange just made, as it came (at most 199 bytes).
    auto replyText = [this] {
        return std::string(reinterpret_cast<const char*>(reply),
                           std::min(replyLength, kReplySize - 1));
    };
    const std::string init = Bytes(modemInit) + "\r\n";
    modemFacts.initAnswered = SendAndWait(init.c_str(), "OK", 1000, 1);
    modemFacts.initSent = commandWent;
    modemFacts.initReply = replyText();
    bool ok = modemFacts.initAnswered || failed(init, "OK", 1000);
    if (ok) {
        const std::string dial = "ATD" + Bytes(telephone) + "\r\n";
        modemFacts.dialAnswered = SendAndWait(dial.c_str(), "CONNECT", 60000, 1);
        modemFacts.dialSent = commandWent;
        modemFacts.dialReply = replyText();
        ok = modemFacts.dialAnswered || failed(dial, "CONNECT", 60000);
    }
    ApplyTimeouts();
    return ok;
}

bool Comm::HangUp() {
    modemFacts.hangUpTried = true;
    SendAndWait("+++", "NO CARRIER", 15000, 1);
    bool ok = SendAndWait("ATH\r\n", "OK", 5000, 3);
    modemFacts.hangUpAnswered = ok;
    ApplyTimeouts();
    return ok;
}

bool Comm::SendAndWait(const char* command, const char* expected, uint16_t wait, uint8_t attempts) {
    if (handle)
        handle->Purge(PURGE_RXCLEAR);
    SetReadTimeout(wait);
    const size_t commandLength = std::strlen(command);
    const size_t expectedLength = std::strlen(expected);
    size_t match = 0;
    bool matched = false;
    commandWent = false;
    replyLength = 0;
    for (unsigned attempt = 0; attempt < attempts && !IsCancelled(); ++attempt) {
        if (Write(command, static_cast<uint16_t>(commandLength))) {
            commandWent = true;
            size_t received = 0;
            int b;
            // After the first reply byte each further byte must follow
            // within a second; reading goes on after a match so that the
            // whole reply is drained.
            while ((b = ReadByte()) >= 0) {
                SetReadTimeout(1000);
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
        Pause(*this, 1000);
        if (IsCancelled())
            return false;
        if (matched)
            return true;
    }
    return false;
}
