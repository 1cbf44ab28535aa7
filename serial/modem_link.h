// The modem's dialogue on an open port: the AT commands that place the
// call when a Modem connection opens (Dial) and clear it when it closes
// (HangUp), beside the port rather than part of it. Comm::Open and
// Comm::Close use it, in that order and with those texts; a test or the
// fuzz target may talk to a modem through it on a port of its own.
//
// Error contract: nothing throws or logs. Dial and HangUp answer true when
// the modem gave the answer asked for ("OK" to the init, "CONNECT" to the
// dial; "OK" to "ATH"); on false DialFailure() says why in words (nothing
// could be sent, no answer within its wait, what the modem answered
// instead, cancelled). Dial sends nothing and fails when ModemInit or
// Telephone holds a NUL. SendAndWait is true when `expected` came back to
// `command` within `wait` ms on one of `attempts` tries; a wrong reply ends
// it at once, a Cancel of the port ends it and its pauses within 50 ms.
// Each exchange puts the line's own time-outs back in force after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <wx/string.h>

class Comm;
struct ModemSettings;

// What the modem said during the last Dial and HangUp, for an account of
// the link (the link check): facts only, they change no result. The reply
// buffer is overwritten by the hang-up that follows a failed dial, so the
// replies are kept here (at most 199 bytes each).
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

class ModemLink {
public:
    static constexpr size_t kReplySize = 200; // 199 bytes and a NUL

    explicit ModemLink(Comm& port) : port(port) {}
    ModemLink(const ModemLink&) = delete;
    ModemLink& operator=(const ModemLink&) = delete;

    bool Dial(const ModemSettings& modem);
    bool HangUp();
    bool SendAndWait(const char* command, const char* expected, uint16_t wait, uint8_t attempts);

    // "ModemInit" or "Telephone" when that text holds a NUL (it could not
    // go out whole as a command), else null.
    static const char* KeyWithNul(const ModemSettings& modem);

    const ModemFacts& Facts() const { return facts; }
    // The facts start afresh (each Open's are its own).
    void ForgetFacts() { facts = ModemFacts{}; }
    const wxString& DialFailure() const { return dialFailure; }
    // The last reply as it came, NUL-terminated (at most 199 bytes kept).
    const uint8_t* Reply() const { return reply; }

private:
    Comm& port;
    uint8_t reply[kReplySize] = {};
    ModemFacts facts;
    wxString dialFailure;
    // What the last SendAndWait saw: whether a command went out and how
    // many reply bytes came (reply keeps at most 199 of them).
    bool commandWent = false;
    size_t replyLength = 0;
};
