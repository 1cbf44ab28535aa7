// The settings fields of a Comm as a test expects them after the settings
// file has been read, each starting at its built-in default, and the check
// of all of them at once.
//
// For test targets that link tarvik_serial.
#pragma once

#include "comm.h"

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

inline void ExpectCommFields(const Comm& comm, const CommFields& want) {
    EXPECT_EQ(std::string(comm.portName), want.port);
    EXPECT_EQ(comm.speed, want.speed);
    EXPECT_EQ(comm.dataBits, want.dataBits);
    EXPECT_EQ(comm.stopBits, want.stopBits);
    EXPECT_EQ(comm.parity, want.parity);
    EXPECT_EQ(comm.connection, want.connection);
    EXPECT_EQ(comm.rxTimeout, want.rxTimeout);
    EXPECT_EQ(comm.txTimeout, want.txTimeout);
    EXPECT_EQ(comm.rxBufferSize, want.rxBufferSize);
    EXPECT_EQ(comm.txBufferSize, want.txBufferSize);
    ExpectSameText(Bytes8(comm.modemInit), want.modemInit, "modemInit");
    ExpectSameText(Bytes8(comm.telephone), want.telephone, "telephone");
}

} // namespace testutil
