// Port discovery on what a test can make: pseudo-terminals of its own, a
// child process holding one, files that are no terminal, and names that are
// only mapped, and sysfs and console lists of the test's own (nothing here
// opens a machine's serial port; DescribePort and the listing never open a
// device at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <csignal>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "port_list.h"
#include "pty.h"
#include "serial_test_util.h"

using namespace serialtest;

namespace {

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenPty(pty)); }
    void TearDown() override { ClosePty(pty); }
    PtyPair pty;
};

TEST_F(PtyPort, IsAFreeUsableTerminalNamedAsPortTakesIt) {
    // By path and by the name the settings file takes: the same facts.
    for (const std::string& name : {pty.slavePath, pty.portName}) {
        SCOPED_TRACE(name);
        const PortInfo info = DescribePort(name);
        EXPECT_EQ(info.device, pty.slavePath);
        EXPECT_EQ(info.iniName, pty.portName);
        EXPECT_TRUE(info.present);
        EXPECT_TRUE(info.isTerminal);
        EXPECT_EQ(info.driver, "pty");
        EXPECT_EQ(info.transport, "pty");
        EXPECT_TRUE(info.readable);
        EXPECT_TRUE(info.writable);
        EXPECT_EQ(info.accessHint, "");
        EXPECT_FALSE(info.isConsole);
        EXPECT_TRUE(info.holders.empty()) << "this process's own descriptor is no other holder";
        EXPECT_TRUE(OfferForCamera(info));
        EXPECT_NE(PortLine(info).find("ready"), std::string::npos) << PortLine(info);
    }
}

TEST_F(PtyPort, NamesTheProcessThatHoldsIt) {
    PortHolderProcess holder;
    ASSERT_TRUE(holder.Start(pty.portName));
    const PortInfo info = DescribePort(pty.portName);
    ASSERT_EQ(info.holders.size(), 1u) << PortLine(info);
    EXPECT_EQ(info.holders[0].pid, holder.pid());
    EXPECT_EQ(info.holders[0].program, "serial_tests"); // the forked test binary
    EXPECT_NE(PortLine(info).find("busy, held by process " + std::to_string(holder.pid()) +
                                  " (serial_tests)"),
              std::string::npos)
        << PortLine(info);
    EXPECT_TRUE(OfferForCamera(info)) << "a busy port is still offered, saying why it may fail";

    holder.Kill();
    EXPECT_TRUE(DescribePort(pty.portName).holders.empty()) << "a dead holder is no holder";
}

// A process that made a pseudo-terminal and keeps both of its ends open,
// as the simulator does: it serves the port rather than competing for it.
TEST(PtyServer, TheProgramHoldingTheOtherEndIsNoRival) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        PtyPair own;
        const std::string name = OpenPty(own) ? own.portName : "";
        (void)!write(fds[1], name.data(), name.size());
        close(fds[1]);
        for (;;)
            pause();
    }
    close(fds[1]);
    std::string portName;
    char c;
    while (read(fds[0], &c, 1) == 1)
        portName += c;
    close(fds[0]);
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{server};
    ASSERT_FALSE(portName.empty()) << "the server could not make a pseudo-terminal";
    const std::string who = "process " + std::to_string(server) + " (serial_tests)";

    PortInfo info = DescribePort(portName);
    ASSERT_EQ(info.holders.size(), 1u) << PortLine(info);
    EXPECT_EQ(info.holders[0].pid, server);
    EXPECT_TRUE(info.holders[0].otherEnd);
    EXPECT_NE(PortLine(info).find("  ready; other end held by " + who), std::string::npos)
        << PortLine(info);

    // One that locks the port is still a rival, beside the server.
    PortHolderProcess holder;
    ASSERT_TRUE(holder.Start(portName));
    info = DescribePort(portName);
    const std::string line = PortLine(info);
    EXPECT_NE(line.find("  busy, held by process " + std::to_string(holder.pid()) +
                        " (serial_tests); other end held by " + who),
              std::string::npos)
        << line;
}

TEST_F(PtyPort, WithoutPermissionNamesTheGroupToJoin) {
    // Root may open anything: the facts are looked at by an ordinary user.
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "Debian has the group dialout";
    const gid_t gid = dialout->gr_gid;
    struct Case {
        mode_t mode;
        std::string hint;
    } cases[] = {
        {0660, "add yourself to the group dialout"},
        // The group may only read: joining it does not help.
        {0640, "no read and write permission for you (owner root, group dialout, mode "
               "crw-r-----)"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(fchown(pty.slave, 0, gid), 0);
        ASSERT_EQ(fchmod(pty.slave, c.mode), 0);
        bool ok = false;
        const std::string seen = RunAsOrdinaryUser(
            [&] {
                const PortInfo info = DescribePort(pty.portName);
                return std::string(info.readable ? "r" : "-") + (info.writable ? "w" : "-") + "|" +
                       info.group + "|" + info.accessHint + "|" + PortLine(info);
            },
            ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(seen.substr(0, seen.rfind('|')), "--|dialout|" + c.hint);
        EXPECT_NE(seen.find("no permission (group dialout): " + c.hint), std::string::npos) << seen;
    }
}

TEST(PortDescription, AbsentDevicesAndFilesThatAreNoTerminal) {
    const PortInfo absent = DescribePort("/dev/pts/999999");
    EXPECT_EQ(absent.device, "/dev/pts/999999");
    EXPECT_FALSE(absent.present);
    EXPECT_FALSE(OfferForCamera(absent));
    EXPECT_NE(PortLine(absent).find("absent"), std::string::npos) << PortLine(absent);

    WorkDir dir;
    dir.WriteIni("[comms]\n");
    const PortInfo file = DescribePort(dir.path() + "/system.ini");
    EXPECT_TRUE(file.present);
    EXPECT_FALSE(file.isTerminal);
    EXPECT_FALSE(OfferForCamera(file));
    EXPECT_NE(PortLine(file).find("not a terminal"), std::string::npos) << PortLine(file);

    // /dev/null is a character device, but no terminal.
    const PortInfo null = DescribePort("/dev/null");
    EXPECT_TRUE(null.present);
    EXPECT_FALSE(null.isTerminal);

    const PortInfo refused = DescribePort("../etc/passwd");
    EXPECT_EQ(refused.device, "");
    EXPECT_FALSE(refused.present);
}

// The name for the settings file, from the path alone (none of these is
// stat'ed into being: only the mapping is checked).
TEST(PortDescription, SettingsNameFitsInSevenCharactersOrIsEmpty) {
    const struct {
        const char* given;
        const char* device;
        const char* iniName;
    } cases[] = {
        {"COM1", "/dev/ttyS0", "COM1"},
        {"/dev/ttyS3", "/dev/ttyS3", "COM4"},
        {"ttyS12", "/dev/ttyS12", "COM13"},
        {"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0", "ttyACM0"},
        {"/dev/ttyUSB12", "/dev/ttyUSB12", ""}, // eight characters
        {"/dev/rfcomm10", "/dev/rfcomm10", ""},
        {"pts/3", "/dev/pts/3", "pts/3"},
        {"/tmp/p", "/tmp/p", "/tmp/p"},
        {"/var/tmp/port", "/var/tmp/port", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const PortInfo info = DescribePort(c.given);
        EXPECT_EQ(info.device, c.device);
        EXPECT_EQ(info.iniName, c.iniName);
        if (info.iniName.empty()) {
            EXPECT_NE(PortLine(info).find("no name within 7 characters"), std::string::npos);
        }
    }
}

// The machine's console, found from what the kernel publishes; a machine
// without a serial console has nothing to show here.
TEST(PortDescription, TheSystemConsoleIsListedButNeverOffered) {
    std::ifstream active("/sys/class/tty/console/active");
    std::string name, consoleName;
    while (active >> name) {
        struct stat st {};
        if (stat(("/dev/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            major(st.st_rdev) == 4 && minor(st.st_rdev) >= 64) // a UART (ttyS*)
            consoleName = name;
    }
    if (consoleName.empty())
        GTEST_SKIP() << "this machine's console is no serial port";
    const PortInfo info = DescribePort("/dev/" + consoleName); // looked at, never opened
    EXPECT_TRUE(info.isConsole);
    EXPECT_TRUE(info.isTerminal);
    EXPECT_FALSE(OfferForCamera(info));
    EXPECT_NE(PortLine(info).find("system console, not offered for a camera"), std::string::npos)
        << PortLine(info);
}

// A pseudo-terminal of the test's own stands for the console in the
// kernel's lists, as files the test writes: by major:minor in
// /proc/consoles, by name in console/active.
struct ConsoleListCase {
    const char* name;
    bool isConsole;
};

class ConsoleList : public PtyPort, public ::testing::WithParamInterface<ConsoleListCase> {};

TEST_P(ConsoleList, TheConsoleTheKernelNamesIsListedButNeverOffered) {
    WorkDir dir;
    struct stat st {};
    ASSERT_EQ(stat(pty.slavePath.c_str(), &st), 0);
    const std::string rdev =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    ConsoleSources fake;
    fake.consoles = dir.path() + "/consoles";
    fake.active = dir.path() + "/active";
    fake.devDir = dir.path();
    const std::string which = GetParam().name;
    std::ofstream(fake.consoles) << "tty0                 -WU (E  p  )    4:0\n"
                                 << (which == "ByNumber" ? "ttyS9  -W- (EC p a)    " + rdev : "")
                                 << "\n";
    std::ofstream(fake.active) << "tty0 " << (which == "ByName" ? "con9" : "") << "\n";
    ASSERT_EQ(symlink(pty.slavePath.c_str(), (dir.path() + "/con9").c_str()), 0);

    const PortInfo info = DescribePort(pty.portName, fake);
    EXPECT_EQ(info.isConsole, GetParam().isConsole);
    EXPECT_EQ(OfferForCamera(info), !GetParam().isConsole);
    EXPECT_EQ(PortLine(info).find("system console, not offered for a camera") != std::string::npos,
              GetParam().isConsole)
        << PortLine(info);
}

INSTANTIATE_TEST_SUITE_P(Lists, ConsoleList,
                         ::testing::Values(ConsoleListCase{"ByNumber", true},
                                           ConsoleListCase{"ByName", true},
                                           ConsoleListCase{"Elsewhere", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The devices of a listing, from a tree laid out as sysfs lays out
// /sys/class/tty: links into the kernel's device tree, a UART's type, a
// device's uevent. Nothing but these files is read: a spare UART of the
// 8250 driver (type 0) is left out by its type, with no open to ask it.
TEST(PortListing, FindsTheHardwareTerminalsInSysfsWithoutOpeningAny) {
    WorkDir dir;
    const std::string root = dir.path();
    struct Entry {
        const char* name;
        const char* device; // below root/devices; "" for a link to nothing
        const char* type;   // the serial core's type attribute; null: none
        const char* uevent; // null: none
    } entries[] = {
        {"ttyS0", "pnp0/00:01/tty/ttyS0", "4", "MAJOR=4\nMINOR=64\nDEVNAME=ttyS0\n"},
        {"ttyS1", "platform/serial8250/tty/ttyS1", "0", "DEVNAME=ttyS1\n"}, // spare UART
        {"ttyS2", "platform/serial8250/tty/ttyS2", "1", nullptr},
        {"ttyS3", "", nullptr, nullptr}, // gone while listed
        {"ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", nullptr,
         "DEVNAME=ttyUSB0\n"},
        {"ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0", nullptr, "DEVNAME=ttyACM0\n"},
        {"tty5", "virtual/tty/tty5", nullptr, "DEVNAME=tty5\n"},
        {"console", "virtual/tty/console", nullptr, "DEVNAME=console\n"},
        {"ptmx", "virtual/tty/ptmx", nullptr, "DEVNAME=ptmx\n"},
    };
    std::filesystem::create_directories(root + "/class/tty");
    for (const Entry& e : entries) {
        const std::string device =
            std::string("devices/") + (*e.device ? e.device : "platform/serial8250/tty/ttyS3");
        if (*e.device) {
            std::filesystem::create_directories(root + "/" + device);
            if (e.type)
                std::ofstream(root + "/" + device + "/type") << e.type << "\n";
            if (e.uevent)
                std::ofstream(root + "/" + device + "/uevent") << e.uevent;
        }
        ASSERT_EQ(symlink(("../../" + device).c_str(), (root + "/class/tty/" + e.name).c_str()), 0);
    }
    std::string error = "stale";
    std::vector<std::string> found = FindSerialDevices(&error, root + "/class/tty");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(error, "");
    EXPECT_EQ(found, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2",
                                               "/dev/ttyUSB0"}));

    found = FindSerialDevices(&error, root + "/class/none");
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(error, "the serial ports could not be listed: " + root +
                         "/class/none cannot be read (No such file or directory)");
}

TEST(PortListing, ListsWithoutError) {
    std::string error = "stale";
    const std::vector<PortInfo> ports = ListPorts(&error);
    EXPECT_EQ(error, "");
    for (const PortInfo& p : ports) {
        EXPECT_FALSE(p.device.empty());
        EXPECT_TRUE(p.present) << PortLine(p);
        EXPECT_NE(p.transport, "");
    }
}

} // namespace
