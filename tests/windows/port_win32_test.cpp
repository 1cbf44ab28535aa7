// The Windows port layer (serial/port_win32.cpp) on a real device: under
// Wine, a COM port linked to a pseudo-terminal whose other end echoes every
// byte (echo_peer.py). tools/test-windows.sh names the ports in the Wine
// prefix and gives them here: TARVIK_TEST_ECHO_PORT (echoing) and
// TARVIK_TEST_NULL_PORT (linked to /dev/null).
#include "port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ---- names -------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* path; // nullptr: refused
};

TEST(PortPathTest, MapsComNamesAndRefusesTheRest) {
    const NameCase cases[] = {
        {"COM1", "COM1"},
        {"COM9", "COM9"},
        {"COM10", "\\\\.\\COM10"}, // past 9 only the device namespace knows them
        {"COM256", "\\\\.\\COM256"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"COM01", "\\\\.\\COM1"},
        {"CNCA0", "\\\\.\\CNCA0"}, // a port emulator's name
        {"", nullptr},
        {"COM0", nullptr},
        {"COM4097", nullptr},
        {"..\\COM1", nullptr},
        {"dir/COM1", nullptr},
        {"C:\\x", nullptr},
    };
    for (const NameCase& c : cases) {
        std::string path = "unchanged";
        const bool ok = PortPath(c.name, path);
        if (c.path) {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(path, c.path) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(path, "") << c.name;
        }
    }
}

// ---- a real port -----------------------------------------------------------

class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        echo = Env("TARVIK_TEST_ECHO_PORT");
        nullPort = Env("TARVIK_TEST_NULL_PORT");
        ASSERT_FALSE(echo.empty()) << "run through tools/test-windows.sh";
        ASSERT_FALSE(nullPort.empty()) << "run through tools/test-windows.sh";
    }

    // Opened and set up as the port logic does it.
    std::unique_ptr<PortDevice> OpenEcho(uint32_t rxTimeout = 2000) {
        auto port = CreatePortDevice();
        EXPECT_TRUE(port->Open(echo.c_str())) << port->FailureReason();
        EXPECT_TRUE(port->SetupQueues(1000, 1000)) << port->FailureReason();
        EXPECT_TRUE(port->Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            << port->FailureReason();
        DeviceLine s;
        s.speed = 115200;
        EXPECT_TRUE(port->SetLineSettings(s)) << port->FailureReason();
        EXPECT_TRUE(port->SetTimeouts(rxTimeout, 2000)) << port->FailureReason();
        return port;
    }

    std::string echo, nullPort;
    // No device of that name: not a COM number, since Wine links any COM
    // number nobody named to the machine's own serial port.
    const std::string absent = "NOPORT9";
};

TEST_F(PortTest, BytesGoOutAndComeBack) {
    auto port = OpenEcho();
    DeviceLine s;
    ASSERT_TRUE(port->GetLineSettings(s)) << port->FailureReason();
    EXPECT_EQ(s.speed, 115200u);
    EXPECT_EQ(s.dataBits, 8);
    std::string sent = "\x55\xaa\r\n\x00\x11\x13 every byte value";
    for (int b = 0; b < 256; ++b)
        sent += static_cast<char>(b);
    size_t done = 0, got = 0;
    ASSERT_TRUE(port->Write(sent.data(), sent.size(), done));
    EXPECT_EQ(done, sent.size());
    std::string back(sent.size(), '\0');
    ASSERT_TRUE(port->Read(&back[0], back.size(), got));
    EXPECT_EQ(got, sent.size());
    EXPECT_TRUE(back == sent);
    port->Close();
    port->Close(); // safe to repeat
}

// The total time-out ends a read that gets too little: true, with what came
// (nothing at all included: a silent camera is no broken line).
TEST_F(PortTest, ReadTimeOutReturnsWhatArrived) {
    auto port = OpenEcho(300);
    size_t done = 0, got = 0;
    ASSERT_TRUE(port->Write("abc", 3, done));
    char buf[10];
    EXPECT_TRUE(port->Read(buf, sizeof buf, got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, got), "abc");
    for (uint32_t timeout : {20u, 300u}) {
        got = 99;
        ASSERT_TRUE(port->SetTimeouts(timeout, 2000));
        EXPECT_TRUE(port->Read(buf, sizeof buf, got)) << timeout << " ms";
        EXPECT_EQ(got, 0u) << timeout << " ms";
    }
}

// Interrupt ends a read that has no time-out, from another thread; later
// reads fail at once until ClearInterrupt, and then the port works again.
TEST_F(PortTest, InterruptEndsAReadUnderWay) {
    auto port = OpenEcho(0); // no limit: only Interrupt ends it
    std::promise<void> started;
    auto reader = std::async(std::launch::async, [&] {
        char buf[4];
        size_t got = 99;
        started.set_value();
        const bool ok = port->Read(buf, sizeof buf, got);
        return std::make_pair(ok, got);
    });
    started.get_future().wait();
    // Whether the read has begun its wait or not, the interrupt ends it.
    port->Interrupt();
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready) << "the read did not end";
    auto [ok, got] = reader.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, 0u);

    char buf[1];
    size_t n = 0;
    EXPECT_FALSE(port->Read(buf, 1, n));
    EXPECT_FALSE(port->Write("x", 1, n));
    port->ClearInterrupt();
    ASSERT_TRUE(port->SetTimeouts(2000, 2000));
    ASSERT_TRUE(port->Write("z", 1, n));
    ASSERT_TRUE(port->Read(buf, 1, n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 'z');
}

// Running under Wine, which keeps some of what Windows does to itself.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The open errors in the words the other systems use, and nothing left open.
TEST_F(PortTest, OpenErrorsNameTheCause) {
    auto missing = CreatePortDevice();
    EXPECT_FALSE(missing->Open(absent.c_str()));
    EXPECT_EQ(missing->FailureReason(), "no such device");
    EXPECT_EQ(missing->DevicePath(), "\\\\.\\" + absent);

    // COM1 is linked to /dev/null here: a device, but no serial port.
    auto notPort = CreatePortDevice();
    EXPECT_FALSE(notPort->Open(nullPort.c_str()));
    EXPECT_EQ(notPort->FailureReason(), "not a serial port");

    auto refused = CreatePortDevice();
    EXPECT_FALSE(refused->Open("COM0"));
    EXPECT_EQ(refused->FailureReason(),
              "the name is refused: COM0 is no port (they count from COM1)");
    size_t n = 0;
    char b;
    EXPECT_FALSE(refused->Read(&b, 1, n)); // not open: fails without waiting
    EXPECT_FALSE(refused->SetTimeouts(1, 1));
}

// Share mode 0: a second opener is kept out while the port is held, in the
// words Linux uses, and gets it once the holder closes.
TEST_F(PortTest, SecondOpenerIsKeptOut) {
    auto holder = OpenEcho();
    auto second = CreatePortDevice();
    const bool opened = second->Open(echo.c_str());
    if (opened && UnderWine())
        GTEST_SKIP() << "Wine does not keep a second opener of a serial device out (share "
                        "mode 0 is left to the driver, which Wine does not have)";
    EXPECT_FALSE(opened);
    EXPECT_EQ(second->FailureReason(), "busy, held by another program (access denied)");
    holder->Close();
    EXPECT_TRUE(second->Open(echo.c_str())) << second->FailureReason();
}

} // namespace
