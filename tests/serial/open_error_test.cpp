// Why a port did not open: the device layer's reason for real files,
// directories, pseudo-terminals held by other processes and refused names,
// and the one line Comm::OpenError makes of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "comm.h"
#include "comm_fields.h"
#include "port.h"
#include "pty.h"
#include "serial_test_util.h"
#include "utf8.h"

using namespace serialtest;

namespace {

// The name the kernel gives this program, as /proc shows it.
std::string OwnProgramName() {
    std::ifstream f("/proc/self/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The device layer on its own: full paths, so any temporary file will do.
struct DeviceCase {
    friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    // Makes what the case opens inside dir; returns the name to open.
    std::function<std::string(const std::string& dir)> make;
    std::string reason; // the whole reason, or with a trailing '*' its start
    bool pathTried;     // DevicePath() is the path opened (else empty)
};

class DeviceReason : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceReason, SaysWhyAndWhere) {
    const DeviceCase& c = GetParam();
    WorkDir dir;
    const std::string name = c.make(dir.path());
    auto device = CreatePortDevice();
    ASSERT_FALSE(device->Open(name.c_str()));
    EXPECT_EQ(device->FailureReason(), c.reason);
    if (c.pathTried)
        EXPECT_EQ(device->DevicePath(), name[0] == '/' ? name : "/dev/" + name);
    else
        EXPECT_EQ(device->DevicePath(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceReason,
    ::testing::Values(
        DeviceCase{"MissingPath", [](const std::string& d) { return d + "/missing"; },
                   "no such device", true},
        DeviceCase{"MissingDirectoryOnTheWay",
                   [](const std::string& d) { return d + "/nodir/tty"; }, "no such device", true},
        DeviceCase{"RegularFile",
                   [](const std::string& d) {
                       std::ofstream(d + "/plain") << "x";
                       return d + "/plain";
                   },
                   "not a terminal (a regular file)", true},
        DeviceCase{"Directory",
                   [](const std::string& d) {
                       mkdir((d + "/sub").c_str(), 0700);
                       return d + "/sub";
                   },
                   "not a terminal (a directory)", true},
        DeviceCase{"Fifo",
                   [](const std::string& d) {
                       mkfifo((d + "/fifo").c_str(), 0600);
                       return d + "/fifo";
                   },
                   "not a terminal (a FIFO)", true},
        DeviceCase{"DevNull", [](const std::string&) { return std::string("/dev/null"); },
                   "not a terminal (a character device that is no terminal)", true},
        DeviceCase{"DotDot", [](const std::string&) { return std::string("pts/../null"); },
                   "name refused: it has a \"..\" component", false},
        DeviceCase{"ComZero", [](const std::string&) { return std::string("COM0"); },
                   "name refused: COM0 is no port (they count from COM1)", false},
        DeviceCase{"Empty", [](const std::string&) { return std::string(); },
                   "name refused: it is empty", false}),
    [](const ::testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

// A port held elsewhere names its holder: another process, or this one.
TEST(DeviceReasonBusy, NamesTheProcessThatHoldsThePort) {
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty));
    PortHolderProcess holder;
    ASSERT_TRUE(holder.Start(pty.slavePath));
    auto device = CreatePortDevice();
    errno = 0;
    EXPECT_FALSE(device->Open(pty.slavePath.c_str()));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(device->FailureReason(), "busy, held by process " + std::to_string(holder.pid()) +
                                           " (" + OwnProgramName() + ")");
    holder.Kill();

    auto first = CreatePortDevice();
    ASSERT_TRUE(first->Open(pty.slavePath.c_str()));
    EXPECT_FALSE(device->Open(pty.slavePath.c_str()));
    EXPECT_EQ(device->FailureReason(),
              "busy, held by process " + std::to_string(getpid()) + " (" + OwnProgramName() + ")");
    first->Close();
    ClosePty(pty);
}

// What an ordinary user is told: run in a child process that gives up root
// when the tests run as root.
class OrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenPty(pty)); }
    void TearDown() override { ClosePty(pty); }
    std::string ReasonAsOrdinaryUser() {
        bool ok = false;
        std::string reason = RunAsOrdinaryUser(
            [&] {
                auto device = CreatePortDevice();
                return device->Open(pty.slavePath.c_str()) ? std::string("opened")
                                                           : device->FailureReason();
            },
            ok);
        EXPECT_TRUE(ok) << "the child did not run";
        return reason;
    }
    PtyPair pty;
};

TEST_F(OrdinaryUser, PermissionDeniedNamesGroupModeAndTheGroupToJoin) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the device to another group needs root";
    const group* dialout = getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no group dialout on this system";
    ASSERT_EQ(fchown(pty.slave, 0, dialout->gr_gid), 0);
    ASSERT_EQ(fchmod(pty.slave, 0660), 0);
    EXPECT_EQ(ReasonAsOrdinaryUser(), "permission denied: owner root, group dialout, mode "
                                      "crw-rw----; add yourself to the group dialout");

    // A group that may only write cannot use a port: no advice then.
    ASSERT_EQ(fchmod(pty.slave, 0620), 0);
    EXPECT_EQ(ReasonAsOrdinaryUser(),
              "permission denied: owner root, group dialout, mode crw--w----");
}

TEST_F(OrdinaryUser, FlagLeftByAKilledHolderIsToldPlainly) {
    ASSERT_EQ(fchmod(pty.slave, 0666), 0);
    {
        PortHolderProcess holder;
        ASSERT_TRUE(holder.Start(pty.slavePath));
        // A live holder is named, even to a program that open() kept out.
        EXPECT_EQ(ReasonAsOrdinaryUser(), "busy, held by process " + std::to_string(holder.pid()) +
                                              " (" + OwnProgramName() + ")");
    } // killed
    const std::string reason = ReasonAsOrdinaryUser();
    EXPECT_TRUE(Contains(reason, "busy: the terminal's exclusive flag is set, but no program "
                                 "holds the port"))
        << reason;
    EXPECT_TRUE(Contains(reason, "on a pseudo-terminal it stays until the other end closes"))
        << reason;
}

// The line Comm makes of it, through the settings file as the program runs.
struct LineCase {
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string port; // the "Port" value as written ("@" stands for the pty's name)
    std::string line; // what OpenError gives ("@" likewise)
};

class OpenErrorLine : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override { ASSERT_TRUE(OpenPty(pty)); }
    void TearDown() override { ClosePty(pty); }
    std::string Fill(std::string text) const {
        for (size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, pty.portName);
        return text;
    }
    WorkDir dir;
    PtyPair pty;
};

TEST_P(OpenErrorLine, NamesValuePathAndCause) {
    const LineCase& c = GetParam();
    dir.WriteIni("[comms]\nPort=" + Fill(c.port) + "\n");
    Comm comm;
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_EQ(Utf8(comm.OpenError()), Fill(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenErrorLine,
    ::testing::Values(
        LineCase{"NoSuchDevice", "nosuch", "Port \"nosuch\" (/dev/nosuch): no such device"},
        LineCase{"DevNull", "null",
                 "Port \"null\" (/dev/null): not a terminal (a character device that is no "
                 "terminal)"},
        LineCase{"Directory", "/tmp", "Port \"/tmp\" (/tmp): not a terminal (a directory)"},
        LineCase{"DotDot", "../tmp", "Port \"../tmp\": name refused: it has a \"..\" component"},
        LineCase{"ComZero", "COM0",
                 "Port \"COM0\": name refused: COM0 is no port (they count from COM1)"},
        LineCase{"TooLong", "/dev/ttyUSB0",
                 "Port \"/dev/ttyUSB0\": name refused: longer than 7 characters"},
        // Cut at the NUL the value would name the pty, which is there to open.
        LineCase{"NulInside", std::string("@\0x", 3),
                 "Port \"@\\0x\": name refused: it holds a NUL character"},
        LineCase{"ControlCharacters", "a\x01\tb\x7f",
                 "Port \"a\\x01\\tb\\x7f\" (/dev/a\\x01\\tb\\x7f): no such device"},
        LineCase{"QuotesAndHighBytes", "\"\\\xe9",
                 "Port \"\\\"\\\\\\xe9\" (/dev/\\\"\\\\\\xe9): no such device"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// The refusal is told once, by OpenError, which every caller shows: the
// log stays empty, or a capture would print it twice in two wordings.
TEST(OpenErrorLong, HugeValueIsCutInTheLineAndToldOnce) {
    WorkDir dir;
    LogCapture log;
    const std::string huge = "\x01" + std::string(1 << 20, 'p');
    dir.WriteIni("[comms]\nPort=" + huge + "\n");
    Comm comm;
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
    const std::string line = Utf8(comm.OpenError());
    EXPECT_EQ(line, "Port \"\\x01" + std::string(28, 'p') +
                        "\xe2\x80\xa6\": name refused: longer than 7 characters");
    EXPECT_EQ(log.Text(), "");
}

TEST(OpenErrorLong, SpeedZeroMessageShowsTheNameEscaped) {
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty));
    WorkDir dir;
    LogCapture log;
    dir.WriteIni("[comms]\nPort=" + pty.portName + "\nSpeed=fast\n");
    Comm comm;
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 5);
    EXPECT_EQ(Utf8(comm.OpenError()), "Port \"" + pty.portName + "\" (" + pty.slavePath +
                                          "): speed 0 refused (check \"Speed\" in system.ini)");
    EXPECT_EQ(log.Text(), "");
    ClosePty(pty);
}

// The system console is refused before anything opens it. The kernel's
// console lists are files of the test's own naming a pseudo-terminal, and
// that terminal is locked again (as before unlockpt), so that any open()
// of it fails with an I/O error: a refusal that names the console can only
// have come before an open.
struct ConsoleCase {
    const char* name;
    bool console;
};

class ConsoleRefusal : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleRefusal, TheConsoleIsNeverOpened) {
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty));
    WorkDir dir;
    struct stat st {};
    ASSERT_EQ(stat(pty.slavePath.c_str(), &st), 0);
    ConsoleSources fake;
    fake.consoles = dir.path() + "/consoles";
    fake.active = dir.path() + "/active";
    fake.devDir = dir.path();
    const std::string which = GetParam().name;
    std::ofstream(fake.consoles) << "ttyS0                -W- (EC p a)    "
                                 << (which == "ByNumber" ? major(st.st_rdev) : 4) << ":"
                                 << (which == "ByNumber" ? minor(st.st_rdev) : 64) << "\n";
    std::ofstream(fake.active) << (which == "ByName" ? "con9" : "ttyS0") << "\n";
    ASSERT_EQ(symlink(pty.slavePath.c_str(), (dir.path() + "/con9").c_str()), 0);
    dir.WriteIni("[comms]\nPort=" + pty.portName + "\n");
    Comm comm;
    comm.SetDeviceFactory([fake] { return CreatePortDevice(fake); });
    if (!GetParam().console) {
        // Not the console: the same terminal opens as any other.
        EXPECT_EQ(testutil::OpenAsFileSays(comm), 0) << Utf8(comm.OpenError());
        EXPECT_EQ(comm.Close(), 0);
        ClosePty(pty);
        return;
    }
    int lock = 1;
    ASSERT_EQ(ioctl(pty.master, TIOCSPTLCK, &lock), 0);
    LogCapture log;
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_EQ(Utf8(comm.OpenError()),
              "Port \"" + pty.portName + "\" (" + pty.slavePath +
                  "): the machine's system console, never opened for a camera: name the "
                  "camera's port with Port= in the [comms] section of the settings file "
                  "(tarvik-snap --list-ports lists the ports)");
    EXPECT_EQ(log.Text(), "");
    ClosePty(pty);
}

INSTANTIATE_TEST_SUITE_P(Lists, ConsoleRefusal,
                         ::testing::Values(ConsoleCase{"ByNumber", true},
                                           ConsoleCase{"ByName", true},
                                           ConsoleCase{"Elsewhere", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenErrorBusy, NamesTheHolderAndClearsOnSuccess) {
    PtyPair pty;
    ASSERT_TRUE(OpenPty(pty));
    WorkDir dir;
    dir.WriteIni("[comms]\nPort=" + pty.portName + "\n");
    Comm comm;
    {
        PortHolderProcess holder;
        ASSERT_TRUE(holder.Start(pty.slavePath));
        EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
        EXPECT_EQ(Utf8(comm.OpenError()),
                  "Port \"" + pty.portName + "\" (" + pty.slavePath + "): busy, held by process " +
                      std::to_string(holder.pid()) + " (" + OwnProgramName() + ")");
    }
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_EQ(Utf8(comm.OpenError()), "");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 1);
    EXPECT_EQ(Utf8(comm.OpenError()), "");
    EXPECT_EQ(comm.Close(), 0);
    ClosePty(pty);
}

} // namespace
