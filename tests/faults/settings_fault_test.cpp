// A hostile "system.ini": something that is no readable file, binary
// garbage, ten megabytes, 100 kB lines, NUL bytes. Open must take what can
// be read, keep the defaults for the rest, and neither crash nor hang.
#include "comm.h"
#include "comm_fields.h"
#include "ordinary_user.h"
#include "port.h"
#include "pty.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using Fields = testutil::CommFields;
using testutil::ExpectCommFields;

// Stands in for the device where the file leaves the default "COM1": the
// test must not open whatever serial port the machine has. It refuses to
// open, so Open ends with 2 after the settings have been taken.
class AbsentDevice : public PortDevice {
public:
    bool Open(const char*) override { return false; }
    bool SetupQueues(uint32_t, uint32_t) override { return false; }
    bool Purge(unsigned) override { return false; }
    bool GetLineSettings(DeviceLine&) override { return false; }
    bool SetLineSettings(const DeviceLine&) override { return false; }
    bool SetTimeouts(uint32_t, uint32_t) override { return false; }
    bool Read(void*, size_t, size_t& got) override {
        got = 0;
        return false;
    }
    bool Write(const void*, size_t, size_t& done) override {
        done = 0;
        return false;
    }
    void SetDtr(bool) override {}
    void SetRts(bool) override {}
    void Close() override {}
};

class HostileSettings : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir = cwd;
        std::string tmpl = (fs::temp_directory_path() / "settings_fault.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_TRUE(OpenPty(pty)) << "no pseudo-terminal";
    }
    void TearDown() override {
        comm.Close();
        ClosePty(pty);
        (void)!chdir(oldDir.c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void WriteIni(const std::string& text) {
        std::ofstream out("system.ini", std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        ASSERT_TRUE(out.good());
    }

    // Open with the file's settings in a thread of its own, so that a hang fails the test
    // instead of stalling the suite. `unblock` is called if it has not ended
    // in time, to free a reader stuck in the file system.
    int OpenWithin(std::chrono::seconds deadline, const std::function<void()>& unblock = {}) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int result = -1;
        const auto start = Clock::now();
        std::thread t([&] {
            int r = testutil::OpenAsFileSays(comm);
            std::lock_guard<std::mutex> lock(m);
            result = r;
            done = true;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, deadline, [&] { return done; })) {
                ADD_FAILURE() << "Open did not end within " << deadline.count() << " s";
                while (unblock &&
                       !cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; })) {
                    lock.unlock();
                    unblock();
                    lock.lock();
                }
            }
        }
        t.join();
        openMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        RecordProperty("open_ms", int(openMs.count()));
        return result;
    }

    // The [comms] section naming the pseudo-terminal and one value for every
    // other key, none of them a default.
    std::string FullSection() const {
        return "[comms]\nPort=" + pty.portName +
               "\nSpeed=19200\nDataBits=7\nStopBits=2\nParity=even\nConnection=RS422\n"
               "ModemInit=ATZ\nTelephone=555\nRxTimeout=700\nTxTimeout=800\n"
               "RxBufferSize=4096\nTxBufferSize=2048\n";
    }
    Fields FullFields() const {
        Fields f;
        f.port = pty.portName;
        f.speed = 19200;
        f.dataBits = 7;
        f.stopBits = 2;
        f.parity = 2;
        f.connection = RS422;
        f.modemInit = "ATZ";
        f.telephone = "555";
        f.rxTimeout = 700;
        f.txTimeout = 800;
        f.rxBufferSize = 4096;
        f.txBufferSize = 2048;
        return f;
    }

    Comm comm;
    PtyPair pty;
    std::string dir, oldDir;
    std::chrono::milliseconds openMs{0};
};

// ---- nothing that can be read: every field keeps its default ---------------

struct UnreadableCase {
    const char* name;
    std::function<void()> make;  // makes "system.ini" in the working directory
    bool asOrdinaryUser = false; // Open reads as "nobody": file modes hold
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableSettings : public HostileSettings,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableSettings, DefaultsAndNoHang) {
    GetParam().make();
    if (HasFatalFailure()) // the file could not be made
        return;
    comm.SetDeviceFactory([] { return std::make_unique<AbsentDevice>(); });
    wxLogNull quiet; // the toolkit's own file errors
    // A FIFO with no writer would hold a reader in open(): writing to it
    // from here lets such a reader go.
    auto unblock = [] {
        int fd = ::open("system.ini", O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    };
    std::optional<testutil::ActAsNobody> nobody;
    if (GetParam().asOrdinaryUser) {
        nobody.emplace();
        ASSERT_TRUE(nobody->ok()) << nobody->why();
    }
    EXPECT_EQ(OpenWithin(std::chrono::seconds(20), unblock), 2);
    nobody.reset();
    ExpectCommFields(comm.Line(), comm.ModemTexts(), Fields{});
    EXPECT_FALSE(comm.isOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettings,
    ::testing::Values(
        UnreadableCase{"Directory", [] { ASSERT_EQ(mkdir("system.ini", 0755), 0); }},
        UnreadableCase{"Fifo", [] { ASSERT_EQ(mkfifo("system.ini", 0644), 0); }},
        UnreadableCase{"DanglingLink", [] { ASSERT_EQ(symlink("absent.ini", "system.ini"), 0); }},
        // A regular file by every check before reading whose read fails:
        // the one way to have an unreadable file when the tests run as root.
        UnreadableCase{"ReadFails", [] { ASSERT_EQ(symlink("/proc/self/mem", "system.ini"), 0); }},
        // Read by an ordinary user, in a folder open to all: only the
        // file's own mode refuses.
        UnreadableCase{"NoPermission",
                       [] {
                           ASSERT_EQ(chmod(".", 0755), 0);
                           std::ofstream("system.ini") << "[comms]\nSpeed=1\n";
                           ASSERT_EQ(chmod("system.ini", 0), 0);
                       },
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- readable, but hostile: what can be read is taken ----------------------

struct HostileCase {
    const char* name;
    // Builds the file from the full section (see FullSection) and says what
    // Open should leave in the fields, starting from FullFields.
    std::function<std::string(const std::string& section, Fields& want)> build;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

// Bytes that hold no line end: garbage that cannot start a line of its own.
std::string Garbage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        do
            c = char(rng() & 0xFF);
        while (c == '\n' || c == '\r');
    }
    return s;
}

// The section without one of its lines.
std::string Without(std::string section, const std::string& line) {
    section.erase(section.find(line), line.size());
    return section;
}

constexpr size_t kTenMB = 10u << 20;
constexpr size_t k100kB = 100u << 10;

class HostileSettingsFile : public HostileSettings,
                            public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileSettingsFile, TakesWhatCanBeRead) {
    Fields want = FullFields();
    WriteIni(GetParam().build(FullSection(), want));
    EXPECT_EQ(OpenWithin(std::chrono::seconds(90)), 0);
    ExpectCommFields(comm.Line(), comm.ModemTexts(), want);
    EXPECT_TRUE(comm.isOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettingsFile,
    ::testing::Values(
        // Random bytes all round, the section on lines of its own between.
        HostileCase{"BinaryGarbage",
                    [](const std::string& section, Fields&) {
                        return Garbage(64 << 10, 1) + "\n" + section + Garbage(64 << 10, 2);
                    }},
        // Garbage glued to the keys: the line starts with the key, so the
        // key counts, and its value runs to the line end.
        HostileCase{"GarbageAfterValues",
                    [](const std::string& section, Fields& want) {
                        want.speed = 38400;
                        const std::string tail = "\x01\xFF\x7F";
                        want.telephone = "555" + tail;
                        return Without(Without(section, "Speed=19200\n"), "Telephone=555\n") +
                               "Telephone=555" + tail + "\n" + "Speed=38400\xC3\xA9\n";
                    }},
        // Ten megabytes of comment before the section: every one of the
        // twelve lookups reads through all of it.
        HostileCase{"TenMegabytesOfLines",
                    [](const std::string& section, Fields&) {
                        std::string text;
                        text.reserve(kTenMB + section.size());
                        const std::string line = "; " + std::string(77, 'x') + "\n";
                        while (text.size() < kTenMB)
                            text += line;
                        return text + section;
                    }},
        HostileCase{"TenMegabytesOfLineEnds",
                    [](const std::string& section, Fields&) {
                        return std::string(kTenMB, '\n') + section;
                    }},
        HostileCase{"TenMegabytesOnOneLine",
                    [](const std::string& section, Fields&) {
                        return std::string(kTenMB, 'z') + "\n" + section;
                    }},
        // 100 kB lines before, inside and as values; a key after them still
        // counts.
        HostileCase{"HundredKilobyteLines",
                    [](const std::string& section, Fields& want) {
                        want.modemInit = "AT" + std::string(k100kB, 'E');
                        want.telephone = std::string(k100kB, '9');
                        const std::string longComment = ";" + std::string(k100kB, '-') + "\n";
                        std::string s = section;
                        s.erase(s.find("ModemInit="));
                        return longComment + s + longComment + "ModemInit=" + want.modemInit +
                               "\nTelephone=" + want.telephone + "\nRxTimeout=700\n" +
                               "TxTimeout=800\nRxBufferSize=4096\nTxBufferSize=2048\n";
                    }},
        // NUL is no blank and no line end: a NUL before a key hides the
        // line, a NUL after digits ends the number, a NUL after a word makes
        // it another word, and a NUL inside a text value stays in it.
        HostileCase{"NulBytes",
                    [](const std::string& section, Fields& want) {
                        using namespace std::string_literals;
                        want.speed = 2400;
                        want.parity = 0;
                        want.connection = RS232_NONE;
                        want.modemInit = "AT\0Z"s;
                        std::string s = section;
                        s.erase(s.find("Speed="));
                        return "\0\0\0\n"s + s + "Speed=2400\0 9600\n"s + "Parity=even\0\n"s +
                               "\0Connection=RS422\n"s + "ModemInit=AT\0Z\n"s +
                               "DataBits=7\nStopBits=2\nTelephone=555\nRxTimeout=700\n"
                               "TxTimeout=800\nRxBufferSize=4096\nTxBufferSize=2048\n" +
                               std::string(1000, '\0');
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
