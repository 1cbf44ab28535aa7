// The port's settings as a test expects them after the settings file has
// been read, each starting at its built-in default, and the check of all of
// them at once; and the port opened as the file in the working directory
// says, for tests that open a Comm of their own.
//
// For test targets that link tarvik_serial.
#pragma once

#include "comm.h"
#include "settings.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

namespace testutil {

struct CommFields {
    std::string port = "COM1";
    uint32_t speed = 9600;
    int dataBits = 8, stopBits = 0, parity = 0, connection = RS232_NONE;
    uint32_t rxTimeout = 5000, txTimeout = 20000, rxBufferSize = 1000, txBufferSize = 1000;
    std::string modemInit, telephone;
};

// The bytes of a text value as the file held them.
inline std::string Bytes8(const wxString& s) {
    wxCharBuffer b = s.To8BitData();
    return b.data() ? std::string(b.data(), b.length()) : std::string();
}

// A long text is compared by size first, then whole, so that a mismatch
// stays readable; a short one is shown as it is.
inline void ExpectSameText(const std::string& got, const std::string& want, const char* what) {
    SCOPED_TRACE(what);
    if (got.size() <= 200 && want.size() <= 200) {
        EXPECT_EQ(got, want);
    } else {
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

inline void ExpectCommFields(const LineSettings& line, const ModemSettings& modem,
                             const CommFields& want) {
    ExpectSameText(line.port, want.port, "port");
    EXPECT_EQ(line.speed, want.speed);
    EXPECT_EQ(line.dataBits, want.dataBits);
    EXPECT_EQ(static_cast<int>(line.stopBits), want.stopBits);
    EXPECT_EQ(static_cast<int>(line.parity), want.parity);
    EXPECT_EQ(static_cast<int>(line.connection), want.connection);
    EXPECT_EQ(line.rxTimeout, want.rxTimeout);
    EXPECT_EQ(line.txTimeout, want.txTimeout);
    EXPECT_EQ(line.rxBufferSize, want.rxBufferSize);
    EXPECT_EQ(line.txBufferSize, want.txBufferSize);
    ExpectSameText(modem.init, want.modemInit, "modemInit");
    ExpectSameText(modem.telephone, want.telephone, "telephone");
}

// The settings `file` as the port takes them.
struct FileSettings {
    LineSettings line;
    ModemSettings modem;
};
inline FileSettings ReadFileSettings(const std::string& file = "system.ini") {
    const ini::IniText text = ReadSettingsFile(file, "the settings file " + file);
    return {ReadLineSettings(text, file), ReadModemSettings(text)};
}

// Opens `comm` with the settings `file` holds (in the working directory),
// at `speed` and as `connection` when those are given (not 0), as a capture
// of the board run does: Comm::Open's result.
inline int OpenAsFileSays(Comm& comm, uint32_t speed = 0, int connection = -1,
                          const std::string& file = "system.ini") {
    FileSettings s = ReadFileSettings(file);
    if (speed != 0)
        s.line.speed = speed;
    if (connection >= 0)
        s.line.connection = static_cast<ConnectionType>(connection);
    return comm.Open(s.line, s.modem);
}

} // namespace testutil
