// Cancel from another thread: a read or write that waits on a silent
// pseudo-terminal (with a long time-out or none) ends at once, later calls
// fail without waiting, and Open or Close lifts it.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "comm.h"
#include "modem_link.h"
#include "comm_fields.h"
#include "pty.h"
#include "serial_test_util.h"
#include "wait_for.h"

using namespace serialtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

// Runs a call of the port in a thread of its own and tells when that thread
// is asleep in the kernel, so that Cancel is known to meet a call under way
// rather than one that has not started yet.
class CallInThread {
public:
    explicit CallInThread(std::function<bool()> call) {
        thread_ = std::thread([this, call = std::move(call)] {
            tid_ = static_cast<long>(syscall(SYS_gettid));
            result_ = call();
            done_ = true;
        });
    }
    ~CallInThread() { Join(); }

    // Waits until the thread sleeps in poll (a wait for the device).
    bool WaitAsleepInPoll() const {
        return testutil::WaitFor([&] { return SleepsIn({SYS_poll, SYS_ppoll}); }, kDeadline);
    }
    // Waits for the call to return; the deadline is generous, the call
    // returns in milliseconds once cancelled and never without it.
    bool WaitDone() const {
        return testutil::WaitFor([&] { return done_.load(); }, kDeadline, milliseconds(1));
    }
    bool result() const { return result_; }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    static constexpr milliseconds kDeadline = testutil::kHang;

    // /proc shows the number of the system call a sleeping thread is in,
    // and "running" otherwise.
    bool SleepsIn(std::initializer_list<long> calls) const {
        long tid = tid_.load();
        if (tid == 0 || done_)
            return false;
        std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long n = -1;
        if (!(f >> n))
            return false;
        for (long c : calls)
            if (n == c)
                return true;
        return false;
    }

    std::atomic<long> tid_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> result_{false};
    std::thread thread_;
};

class CancelOverPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.ok()); }
    int OpenWith(const std::string& port, const std::string& extra) {
        dir.WriteIni("[comms]\nPort=" + port + "\n" + extra);
        return testutil::OpenAsFileSays(comm);
    }
    // Bytes the peer has sent that wait in the port's input queue.
    int Queued() const {
        int n = 0;
        return ioctl(peer.pty().slave, FIONREAD, &n) == 0 ? n : -1;
    }

    WorkDir dir;
    ScriptedPeer peer; // receives and logs, answers nothing
    Comm comm;
};

struct BlockedCase {
    friend void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    uint32_t readTimeout; // what the call waits under; 0 = for ever, else minutes
    bool readAll;         // Read of four bytes, else ReadByte
};

class CancelBlockedRead : public CancelOverPty,
                          public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(CancelBlockedRead, EndsAtOnceAndLaterCallsFailUntilOpen) {
    const BlockedCase& c = GetParam();
    ASSERT_EQ(OpenWith(peer.pty().portName, ""), 0);
    ASSERT_TRUE(comm.SetReadTimeout(c.readTimeout));
    EXPECT_FALSE(comm.IsCancelled());
    uint8_t buf[4] = {};
    CallInThread reader(
        [&] { return c.readAll ? comm.Read(buf, sizeof buf) : comm.ReadByte() >= 0; });
    ASSERT_TRUE(reader.WaitAsleepInPoll());
    comm.Cancel();
    const bool ended = reader.WaitDone();
    if (!ended)
        peer.Send("abcd"); // let the thread go so that the test can end
    reader.Join();
    ASSERT_TRUE(ended) << "the read went on waiting after Cancel";
    EXPECT_FALSE(reader.result());
    EXPECT_TRUE(comm.IsCancelled());

    // Input that is there now does not come through, nor does output leave.
    peer.Send("abcd");
    ASSERT_TRUE(testutil::WaitFor([&] { return Queued() == 4; }, milliseconds(5000)));
    // A call that waited out its time-out (minutes) would be taken to hang.
    auto t0 = Clock::now();
    EXPECT_EQ(comm.ReadByte(), -1);
    EXPECT_FALSE(comm.Read(buf, 1));
    EXPECT_FALSE(comm.Write("x", 1));
    EXPECT_EQ(Queued(), 4) << "nothing was taken from the line";
    EXPECT_LT(MsSince(t0), testutil::kHang.count()) << "failed at once, not after the time-out";
    EXPECT_TRUE(comm.isOpen) << "Cancel does not close the port";

    // Open on the open port changes nothing else, but lifts the cancel.
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 1);
    EXPECT_FALSE(comm.IsCancelled());
    EXPECT_EQ(comm.ReadByte(), 'a');
    EXPECT_TRUE(comm.Write("y", 1));
    ASSERT_TRUE(peer.WaitReceived(1));
    EXPECT_EQ(peer.Received(), "y") << "the write refused under Cancel never went out";
}

INSTANTIATE_TEST_SUITE_P(Timeouts, CancelBlockedRead,
                         ::testing::Values(BlockedCase{"ReadWithoutTimeout", 0, true},
                                           BlockedCase{"ReadTenMinutes", 600000, true},
                                           BlockedCase{"ReadByteWithoutTimeout", 0, false},
                                           BlockedCase{"ReadByteTenMinutes", 600000, false}),
                         [](const ::testing::TestParamInfo<BlockedCase>& i) {
                             return std::string(i.param.name);
                         });

// A write waits when nobody reads the other end and the queue is full.
TEST(CancelWrite, EndsAWriteWaitingForRoom) {
    WorkDir dir;
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty));
    ASSERT_LE(pty.portName.size(), 7u);
    dir.WriteIni("[comms]\nPort=" + pty.portName + "\nTxTimeout=50\n");
    Comm comm;
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    std::string block(4096, 'w');
    int writes = 0;
    while (comm.Write(block.data(), static_cast<uint16_t>(block.size())) && writes < 10000)
        ++writes;
    ASSERT_LT(writes, 10000) << "the line never filled";

    ASSERT_TRUE(comm.SetWriteTimeout(0)); // wait for room for ever
    CallInThread writer([&] { return comm.Write(block.data(), 1); });
    ASSERT_TRUE(writer.WaitAsleepInPoll());
    comm.Cancel();
    const bool ended = writer.WaitDone();
    if (!ended)
        ClosePty(pty); // the write fails when the other end goes
    writer.Join();
    ASSERT_TRUE(ended) << "the write went on waiting after Cancel";
    EXPECT_FALSE(writer.result());

    EXPECT_EQ(comm.Close(), 0);
    EXPECT_FALSE(comm.IsCancelled()) << "Close lifts the cancel";
    ClosePty(pty);
}

TEST_F(CancelOverPty, ModemExchangeEndsAtOnceWithoutFurtherAttempts) {
    ASSERT_EQ(OpenWith(peer.pty().portName, ""), 0);
    // Silent modem: three attempts of a minute and a second's pause each;
    // one attempt alone outlasts the wait for the call to end.
    CallInThread dialogue([&] { return ModemLink(comm).SendAndWait("AT\r\n", "OK", 60000, 3); });
    ASSERT_TRUE(peer.WaitReceived(4));
    ASSERT_TRUE(dialogue.WaitAsleepInPoll());
    comm.Cancel();
    const bool ended = dialogue.WaitDone();
    if (!ended)
        peer.Send("OK\r\n");
    dialogue.Join();
    ASSERT_TRUE(ended) << "SendAndWait went on after Cancel";
    EXPECT_FALSE(dialogue.result());

    // Cancelled before it starts: nothing is sent and none of the pauses
    // (at least a second after each failed attempt) is taken; a hundred
    // attempts' pauses would be taken to hang.
    auto t0 = Clock::now();
    EXPECT_FALSE(ModemLink(comm).SendAndWait("ATH\r\n", "OK", 300, 100));
    EXPECT_LT(MsSince(t0), testutil::kHang.count()) << "a hundred pauses would take 100 s";
    EXPECT_EQ(peer.Received(), "AT\r\n");
}

TEST_F(CancelOverPty, CancelBeforeOpenIsLiftedByOpenAndCloseLiftsItToo) {
    comm.Cancel();
    EXPECT_TRUE(comm.IsCancelled());
    EXPECT_EQ(comm.Close(), 1);
    EXPECT_FALSE(comm.IsCancelled()) << "Close lifts it even on a closed port";

    comm.Cancel();
    ASSERT_EQ(OpenWith(peer.pty().portName, "RxTimeout=2000\n"), 0);
    EXPECT_FALSE(comm.IsCancelled());
    peer.Send("q");
    EXPECT_EQ(comm.ReadByte(), 'q');

    comm.Cancel();
    EXPECT_EQ(comm.Close(), 0);
    EXPECT_FALSE(comm.IsCancelled());
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_TRUE(comm.Write("k", 1));
    ASSERT_TRUE(peer.WaitReceived(1));
    EXPECT_EQ(peer.Received(), "k");
}

} // namespace
