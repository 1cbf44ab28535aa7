// The exclusive hold on a port, seen on real pseudo-terminals: the advisory
// lock decides who holds the port, the terminal's exclusive flag (TIOCEXCL)
// keeps other programs out, and only the holder that set the flag clears it.
// Root passes the flag, so the tests read it with TIOCGEXCL and open as an
// ordinary user ("nobody") in a child process to show what it keeps out.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "port.h"
#include "pty.h"
#include "serial_test_util.h"

using namespace serialtest;

namespace {

class ExclusiveHold : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenPty(pty));
        // Let an ordinary user reach the terminal, so that only the
        // exclusive flag can keep it out.
        ASSERT_EQ(fchmod(pty.slave, 0666), 0);
        ASSERT_EQ(OpenAsOrdinaryUser(pty.slavePath), 0) << "an ordinary user cannot open a pty";
    }
    void TearDown() override { ClosePty(pty); }

    // The terminal's exclusive flag, read through a descriptor of the test's own.
    bool Flag() const {
        int on = -1;
        EXPECT_EQ(ioctl(pty.slave, TIOCGEXCL, &on), 0);
        return on != 0;
    }

    PtyPair pty;
};

TEST_F(ExclusiveHold, RefusedOpenLeavesTheHoldersFlag) {
    auto a = CreatePortDevice();
    ASSERT_TRUE(a->Open(pty.slavePath.c_str()));
    EXPECT_TRUE(Flag());

    auto b = CreatePortDevice();
    errno = 0;
    EXPECT_FALSE(b->Open(pty.slavePath.c_str()));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(Flag()) << "a refused open cleared the holder's exclusive flag";
    EXPECT_EQ(OpenAsOrdinaryUser(pty.slavePath), EBUSY) << "a third program got in";
    EXPECT_FALSE(b->Open(pty.slavePath.c_str())) << "the lock still keeps the layer out";

    b->Close(); // closing a device that never opened touches nothing
    EXPECT_TRUE(Flag());

    a->Close();
    EXPECT_FALSE(Flag()) << "the holder clears its flag on Close";
    EXPECT_EQ(OpenAsOrdinaryUser(pty.slavePath), 0);
    EXPECT_TRUE(b->Open(pty.slavePath.c_str()));
    b->Close();
}

// A program killed while it holds a port: its descriptor and lock go with
// it, but on a pseudo-terminal whose other end stays open the exclusive flag
// stays on the terminal, and ordinary users get EBUSY from open() until the
// other end closes. (A real device loses the flag with its last close.)
TEST_F(ExclusiveHold, KilledHolderLeavesTheFlagOnAPseudoTerminal) {
    PortHolderProcess holder;
    ASSERT_TRUE(holder.Start(pty.slavePath));
    EXPECT_TRUE(Flag());
    holder.Kill();
    EXPECT_TRUE(Flag()) << "the flag outlives its holder while the pty is open";
    EXPECT_EQ(OpenAsOrdinaryUser(pty.slavePath), EBUSY);

    auto device = CreatePortDevice();
    if (geteuid() != 0) {
        errno = 0;
        EXPECT_FALSE(device->Open(pty.slavePath.c_str()));
        EXPECT_EQ(errno, EBUSY);
        GTEST_SKIP() << "only a privileged opener can take over the stale flag";
    }
    // Root passes the flag: it takes the lock, holds the port like any
    // holder, and clears the flag when it closes.
    ASSERT_TRUE(device->Open(pty.slavePath.c_str()));
    auto second = CreatePortDevice();
    EXPECT_FALSE(second->Open(pty.slavePath.c_str())) << "the new holder has the lock";
    EXPECT_TRUE(Flag());
    device->Close();
    EXPECT_FALSE(Flag());
    EXPECT_EQ(OpenAsOrdinaryUser(pty.slavePath), 0);
}

} // namespace
