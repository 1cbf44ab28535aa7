// The port over real pseudo-terminals: time-outs, hang-up, exclusive open,
// line settings as the driver holds them, port names and refusals.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "comm.h"
#include "comm_fields.h"
#include "port.h"
#include "serial_test_util.h"
#include "wait_for.h"

using namespace serialtest;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class PortOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        ASSERT_LE(peer.pty().portName.size(), 7u);
    }
    int OpenWith(const std::string& extra) {
        dir.WriteIni("[comms]\nPort=" + peer.pty().portName + "\n" + extra);
        return testutil::OpenAsFileSays(comm);
    }
    termios2 Settings() const {
        termios2 t{};
        EXPECT_EQ(ioctl(peer.pty().slave, TCGETS2, &t), 0);
        return t;
    }

    WorkDir dir;
    ScriptedPeer peer;
    Comm comm;
};

TEST_F(PortOverPty, ShortReadEndsAtTimeoutWithTheBytesThatCame) {
    ASSERT_EQ(OpenWith(""), 0);
    ASSERT_TRUE(comm.SetReadTimeout(300));
    peer.Send("abcd");
    uint8_t buf[6] = {};
    auto t0 = Clock::now();
    EXPECT_FALSE(comm.Read(buf, 6));
    long long ms = MsSince(t0);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, testutil::kHang.count());

    EXPECT_EQ(comm.ReadByte(), -1);
    peer.Send("\xff");
    EXPECT_EQ(comm.ReadByte(), 0xff);
    peer.Send("xyz");
    uint8_t three[3];
    EXPECT_TRUE(comm.Read(three, 3));
    EXPECT_EQ(std::memcmp(three, "xyz", 3), 0);
}

// A byte comes every 100 ms until the read ends (or the test takes it to
// hang): a time-out restarted by each byte would never run out.
TEST_F(PortOverPty, TimeoutCountsFromTheStartOfTheCallDespitePartialReads) {
    ASSERT_EQ(OpenWith(""), 0);
    ASSERT_TRUE(comm.SetReadTimeout(500));
    std::atomic<bool> stop{false};
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        const auto end = Clock::now() + testutil::kHang;
        while (!stop && Clock::now() < end) {
            peer.Send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        trickling = false;
    });
    uint8_t buf[64];
    auto t0 = Clock::now();
    EXPECT_FALSE(comm.Read(buf, sizeof buf));
    long long ms = MsSince(t0);
    const bool endedWhileBytesCame = trickling;
    stop = true;
    trickle.join();
    EXPECT_GE(ms, 490);
    EXPECT_TRUE(endedWhileBytesCame) << "each partial read must not restart the time-out";
}

TEST_F(PortOverPty, ZeroAndHugeTimeoutsWaitForTheData) {
    ASSERT_EQ(OpenWith("RxTimeout=0\n"), 0);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        peer.Send("123");
    });
    uint8_t buf[3];
    auto t0 = Clock::now();
    EXPECT_TRUE(comm.Read(buf, 3));
    EXPECT_GE(MsSince(t0), 1100);
    later.join();

    // More milliseconds than poll's int holds: still a long wait, not none.
    ASSERT_TRUE(comm.SetReadTimeout(0xFFFFFFFFu));
    std::thread soon([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.Send("Z");
    });
    EXPECT_EQ(comm.ReadByte(), 'Z');
    soon.join();
}

TEST_F(PortOverPty, OtherEndClosingEndsAnUnlimitedReadAtOnce) {
    ASSERT_EQ(OpenWith("RxTimeout=0\n"), 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.Send("ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.Hangup();
    });
    // Without a time-out, a read that missed the hang-up would wait for
    // ever: the suite's time-out for the test catches that, no clock here.
    uint8_t buf[10] = {};
    EXPECT_FALSE(comm.Read(buf, 10));
    closer.join();
    EXPECT_EQ(std::memcmp(buf, "ab", 2), 0);
    // The device is gone: further calls fail instead of waiting for ever.
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_TRUE(comm.isOpen) << "a failed read leaves the port open";
    EXPECT_EQ(comm.Close(), 0);
}

// Reads take whatever the driver holds in one go; what was taken ahead is
// still the line's input: served in order, and discarded by a receive purge.
TEST_F(PortOverPty, InputTakenAheadIsServedInOrderAndPurged) {
    auto device = CreatePortDevice();
    ASSERT_TRUE(device->Open(peer.pty().portName.c_str()));
    ASSERT_TRUE(device->SetTimeouts(2000, 2000));
    peer.Send("abcdef");
    // All six bytes wait in the driver before the first read.
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            int queued = 0;
            return ioctl(peer.pty().slave, FIONREAD, &queued) == 0 && queued == 6;
        },
        std::chrono::seconds(2)));
    unsigned char c = 0;
    size_t got = 0;
    ASSERT_TRUE(device->Read(&c, 1, got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(c, 'a');
    unsigned char two[2] = {};
    ASSERT_TRUE(device->Read(two, 2, got));
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(std::memcmp(two, "bc", 2), 0);

    ASSERT_TRUE(device->Purge(PURGE_RXCLEAR));
    peer.Send("z");
    ASSERT_TRUE(device->Read(&c, 1, got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(c, 'z');
    device->Close();
}

TEST_F(PortOverPty, WriteReachesThePeer) {
    ASSERT_EQ(OpenWith(""), 0);
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i);
    EXPECT_TRUE(comm.Write(data.data(), static_cast<uint16_t>(data.size())));
    ASSERT_TRUE(peer.WaitReceived(data.size()));
    EXPECT_EQ(peer.Received(), data) << "raw mode: every byte value passes unchanged";
}

TEST_F(PortOverPty, OpenIsExclusiveUntilClosed) {
    ASSERT_EQ(OpenWith(""), 0);
    Comm second;
    EXPECT_EQ(testutil::OpenAsFileSays(second), 2);
    EXPECT_FALSE(second.isOpen);
    auto direct = CreatePortDevice();
    EXPECT_FALSE(direct->Open(peer.pty().slavePath.c_str()));

    EXPECT_EQ(comm.Close(), 0);
    EXPECT_EQ(testutil::OpenAsFileSays(second), 0) << "closing releases the exclusive hold";
    EXPECT_EQ(second.Close(), 0);
    EXPECT_TRUE(direct->Open(peer.pty().slavePath.c_str()));
}

TEST_F(PortOverPty, OpenPutsTheLineInRawModeWithoutHangupOnClose) {
    ASSERT_EQ(OpenWith(""), 0);
    termios2 t = Settings();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | ISTRIP));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
}

struct LineCase {
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* ini;
    tcflag_t set;   // flags that must be on
    tcflag_t clear; // flags that must be off
    unsigned baud;  // CBAUD code expected
    uint32_t ospeed;
};

class LineSettingsReadBack : public PortOverPty, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettingsReadBack, DriverHoldsWhatWasAsked) {
    const LineCase& c = GetParam();
    ASSERT_EQ(OpenWith(c.ini), 0);
    termios2 t = Settings();
    // The pseudo-terminal driver always reports CS8 without PARENB (it has
    // no framing); every other bit is as the port set it.
    const tcflag_t kept = ~static_cast<tcflag_t>(CSIZE | PARENB);
    EXPECT_EQ(t.c_cflag & c.set & kept, c.set & kept);
    EXPECT_EQ(t.c_cflag & c.clear & kept, 0u);
    EXPECT_EQ(t.c_cflag & CBAUD, c.baud);
    EXPECT_EQ(t.c_ospeed, c.ospeed);
}

const tcflag_t kParity = PARENB | PARODD | CMSPAR;

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSettingsReadBack,
    ::testing::Values(
        LineCase{"s115200_8N1", "Speed=115200\n", CS8, kParity | CSTOPB | CRTSCTS, B115200, 115200},
        LineCase{"custom250000", "Speed=250000\n", CS8, kParity, BOTHER, 250000},
        LineCase{"s7E1", "DataBits=7\nParity=even\n", CS7 | PARENB, PARODD | CMSPAR | CSTOPB, B9600,
                 9600},
        LineCase{"odd", "Parity=odd\n", CS8 | PARENB | PARODD, CMSPAR, B9600, 9600},
        LineCase{"mark", "Parity=mark\n", PARENB | PARODD | CMSPAR, 0, B9600, 9600},
        LineCase{"space", "Parity=space\n", PARENB | CMSPAR, PARODD, B9600, 9600},
        LineCase{"twoStop", "StopBits=2\n", CS8 | CSTOPB, 0, B9600, 9600},
        LineCase{"fiveBitsOneAndHalf", "DataBits=5\nStopBits=1.5\n", CS5 | CSTOPB, 0, B9600, 9600},
        LineCase{"rtscts", "Connection=RS232_RTSCTS\n", CRTSCTS, 0, B9600, 9600},
        LineCase{"noFlow", "Connection=RS232_NONE\n", 0, CRTSCTS, B9600, 9600}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST_F(PortOverPty, ReopeningClearsMarkSpaceAndCustomRate) {
    ASSERT_EQ(OpenWith("Parity=mark\nSpeed=250000\n"), 0);
    ASSERT_TRUE(Settings().c_cflag & CMSPAR);
    ASSERT_EQ(Settings().c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    ASSERT_EQ(comm.Close(), 0);

    ASSERT_EQ(OpenWith("Parity=even\nSpeed=115200\n"), 0);
    termios2 t = Settings();
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), 0u);
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B115200));
    ASSERT_EQ(comm.Close(), 0);

    ASSERT_EQ(OpenWith("Parity=space\n"), 0);
    ASSERT_EQ(comm.Close(), 0);
    ASSERT_EQ(OpenWith("Parity=odd\n"), 0);
    EXPECT_EQ(Settings().c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD));
}

TEST_F(PortOverPty, RefusedLineSettingsGiveFiveAndLeaveThePortClosed) {
    const char* refused[] = {"DataBits=9\n", "DataBits=4\n", "StopBits=1.5\n",
                             "Parity=none\nSpeed=abc\n"};
    for (const char* ini : refused) {
        SCOPED_TRACE(ini);
        LogCapture log;
        EXPECT_EQ(OpenWith(ini), 5);
        EXPECT_FALSE(comm.isOpen);
        if (std::strstr(ini, "Speed")) {
            EXPECT_NE(comm.OpenError().Find("speed 0 refused"), wxNOT_FOUND) << comm.OpenError();
        }
        EXPECT_EQ(log.Text(), "") << "OpenError is the one account";
        // Nothing is left holding the device.
        ASSERT_EQ(OpenWith(""), 0);
        ASSERT_EQ(comm.Close(), 0);
    }
}

TEST(PortNames, MapToDevicePaths) {
    struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},  {"COM10", "/dev/ttyS9"},          {"ttyUSB0", "/dev/ttyUSB0"},
        {"pts/3", "/dev/pts/3"}, {"/dev/ttyACM0", "/dev/ttyACM0"}, {"COMX", "/dev/COMX"},
        {"a..b", "/dev/a..b"}};
    for (const auto& c : cases) {
        std::string path;
        EXPECT_TRUE(PortPath(c.name, path)) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
    for (const char* bad :
         {"", "COM0", "..", "../sda", "pts/../../etc/passwd", "/dev/../etc/x", "pts/.."}) {
        std::string path;
        EXPECT_FALSE(PortPath(bad, path)) << bad;
    }
}

TEST(PortNames, NonTerminalsAreRefused) {
    WorkDir dir;
    { std::ofstream(dir.path() + "/plain") << "x"; }
    ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    for (std::string p : {dir.path() + "/plain", dir.path() + "/sub", dir.path() + "/fifo",
                          std::string("/dev/null"), dir.path() + "/missing"}) {
        auto dev = CreatePortDevice();
        EXPECT_FALSE(dev->Open(p.c_str())) << p;
    }
    // Through Comm: result 2 and nothing open.
    Comm comm;
    for (const char* port : {"null", "../tmp", "nosuch"}) {
        dir.WriteIni(std::string("[comms]\nPort=") + port + "\n");
        EXPECT_EQ(testutil::OpenAsFileSays(comm), 2) << port;
        EXPECT_FALSE(comm.isOpen);
        EXPECT_EQ(comm.Close(), 1);
    }
}

TEST(PortNames, TooLongIsRefusedWholeAndToldOnce) {
    WorkDir dir;
    LogCapture log;
    dir.WriteIni("[comms]\nPort=/dev/ttyUSB0\n");
    Comm comm;
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_NE(comm.OpenError().Find("/dev/ttyUSB0"), wxNOT_FOUND) << comm.OpenError();
    EXPECT_EQ(log.Text(), "") << "OpenError is the one account";
}

// The waiting rule of the device the program uses, on a pseudo-terminal.
class DeviceOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(device->Open(peer.pty().portName.c_str()));
    }
    // Bytes that wait in the driver for the device to read them.
    int Queued() const {
        int n = 0;
        return ioctl(peer.pty().slave, FIONREAD, &n) == 0 ? n : -1;
    }
    bool WaitQueued(int n) const {
        return testutil::WaitFor([&] { return Queued() == n; }, std::chrono::seconds(5));
    }

    ScriptedPeer peer;
    std::unique_ptr<PortDevice> device = CreatePortDevice();
};

// A pseudo-terminal drops input still queued when the other end closes, so
// the other end closes once the device has taken the bytes in.
TEST_F(DeviceOverPty, HangUpEndsAReadWithoutTimeoutAtOnceWithTheBytesSoFar) {
    ASSERT_TRUE(device->SetTimeouts(0, 0)); // no time-out: only the hang-up can end it
    peer.Send("hi");
    ASSERT_TRUE(WaitQueued(2));
    std::thread closer([&] {
        testutil::WaitFor([&] { return Queued() == 0; }, std::chrono::seconds(5));
        peer.Hangup();
    });
    char buf[8] = {};
    size_t got = 0;
    EXPECT_FALSE(device->Read(buf, sizeof buf, got));
    closer.join();
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buf, got), "hi");
    // Still no time-out: a read that waited for the gone device would wait
    // for ever (the suite's time-out for the test catches that).
    EXPECT_FALSE(device->Read(buf, 1, got)) << "the device is gone";
    EXPECT_EQ(got, 0u);
}

void OnSignal(int) {}

TEST_F(DeviceOverPty, SignalsDoNotMoveTheDeadline) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal; // no SA_RESTART: poll sees EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    std::atomic<bool> pestering{true};
    // Signals every 30 ms until the read ends (or the test takes it to
    // hang): a deadline that moved with each would never come.
    std::thread pester([&] {
        const auto end = Clock::now() + testutil::kHang;
        while (!done && Clock::now() < end) {
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        pestering = false;
    });
    ASSERT_TRUE(device->SetTimeouts(400, 400));
    char buf[4];
    size_t got = 0;
    auto t0 = Clock::now();
    EXPECT_TRUE(device->Read(buf, sizeof buf, got));
    long long ms = MsSince(t0);
    const bool endedUnderSignals = pestering;
    done = true;
    pester.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 390);
    EXPECT_TRUE(endedUnderSignals) << "the signals kept moving the deadline";
}

// What was read ahead belongs to the open it was read in.
TEST_F(DeviceOverPty, InputTakenAheadIsDiscardedOnClose) {
    ASSERT_TRUE(device->SetTimeouts(2000, 2000));
    peer.Send("abcdef");
    ASSERT_TRUE(WaitQueued(6));
    char c = 0;
    size_t got = 0;
    ASSERT_TRUE(device->Read(&c, 1, got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(Queued(), 0) << "the rest was taken ahead";

    device->Close();
    ASSERT_TRUE(device->Open(peer.pty().portName.c_str()));
    ASSERT_TRUE(device->SetTimeouts(2000, 2000));
    peer.Send("z");
    ASSERT_TRUE(device->Read(&c, 1, got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(c, 'z');
}

} // namespace
