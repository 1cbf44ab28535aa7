// Open and Close against a recording fake of the port layer: what a
// pseudo-terminal cannot show (modem-control lines, flow-control flags as
// asked of the driver, a failure at each step).
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "comm.h"
#include "comm_fields.h"
#include "port.h"
#include "serial_test_util.h"

using namespace serialtest;

namespace {

// The record a test shares with the devices Comm makes through the factory. It lives outside the
// device, so the calls can still be read after Comm has closed and dropped it.
struct FakeState {
    std::vector<std::string> calls;
    // Compared with the bare step name such as "Purge", not with the recorded text "Purge(15)".
    // While it is empty no step matches, so they all succeed.
    std::string failAt; // name of the call that fails
    // Stored even when SetLineSettings is told to fail, and kept until the next SetLineSettings
    // overwrites it.
    DeviceLine applied;
    // The key must equal the whole text of a single Write. A text that is not listed gets no
    // reply, which is how a silent modem is played.
    std::map<std::string, std::string> answers; // written command -> bytes to read back
    // Purge is recorded but does not empty this queue, so reply bytes left unread would still be
    // there for the next dialogue.
    std::deque<char> input;
    // Counts devices made, not successful opens. Clearing `calls` leaves it alone, so it shows
    // whether a later Open went as far as asking for a device.
    int made = 0;
};

// A port device that does no I/O: it writes each call as text into the shared state and answers
// from the script there. Two devices made in one test append to the same list, so a test that
// wants one phase alone clears `calls` first.
class FakeDevice : public PortDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
    bool Open(const char* name) override { return Call("Open", std::string("Open(") + name + ")"); }
    bool SetupQueues(uint32_t rx, uint32_t tx) override {
        return Call("SetupQueues", Fmt("SetupQueues", rx, tx));
    }
    bool Purge(unsigned flags) override { return Call("Purge", Fmt("Purge", flags)); }
    bool GetLineSettings(DeviceLine& s) override {
        // What a driver hands back: flags of its own that must be overwritten.
        s = DeviceLine{};
        // Set to the opposite of what FlowByConnection expects, so a flag that Comm merely left as
        // the driver gave it shows up as a failure there.
        s.outX = s.inX = s.outxDsrFlow = s.errorChar = true;
        s.rtsControl = RtsControl::Handshake;
        // The settings are filled in before the outcome is decided, so on a scripted failure the
        // caller's struct has changed although false comes back.
        return Call("GetLineSettings", "GetLineSettings");
    }
    bool SetLineSettings(const DeviceLine& s) override {
        s_->applied = s;
        return Call("SetLineSettings", "SetLineSettings");
    }
    bool SetTimeouts(uint32_t rx, uint32_t tx) override {
        return Call("SetTimeouts", Fmt("SetTimeouts", rx, tx));
    }
    // Hands out queued bytes in order, up to `length`, and leaves the rest. With "OK\r\n" queued,
    // a one-byte read gives 'O' and three bytes remain. Running dry is not an error: the result is
    // true with `got` at 0 or short of `length`.
    bool Read(void* buffer, size_t length, size_t& got) override {
        got = 0;
        auto* p = static_cast<char*>(buffer);
        while (got < length && !s_->input.empty()) {
            p[got++] = s_->input.front();
            s_->input.pop_front();
        }
        return true; // an instant time-out when nothing is queued
    }
    // Does not go through Call, so failAt has no effect here. The scripted reply is queued before
    // Write returns, so the next Read finds it without waiting: after "ATZ\r\n" the caller can
    // read "OK\r\n" at once.
    bool Write(const void* buffer, size_t length, size_t& done) override {
        std::string text(static_cast<const char*>(buffer), length);
        s_->calls.push_back("Write(" + text + ")");
        auto it = s_->answers.find(text);
        if (it != s_->answers.end())
            s_->input.insert(s_->input.end(), it->second.begin(), it->second.end());
        done = length;
        return true;
    }
    // The line calls return nothing and cannot be made to fail; they are recorded for LineCalls
    // and for the order checks.
    void SetDtr(bool on) override { s_->calls.push_back(on ? "SetDtr(1)" : "SetDtr(0)"); }
    void SetRts(bool on) override { s_->calls.push_back(on ? "SetRts(1)" : "SetRts(0)"); }
    void Close() override { s_->calls.push_back("Close"); }

private:
    // Records first and decides afterwards, so the failing step itself appears in `calls`. `step`
    // is the name failAt is matched with, `text` is what the tests compare, arguments included.
    bool Call(const std::string& step, const std::string& text) {
        s_->calls.push_back(text);
        return s_->failAt != step;
    }
    // Builds the text the expected lists use: Fmt("Purge", 15) gives "Purge(15)", and the form
    // with two numbers gives "SetupQueues(1000,1000)".
    static std::string Fmt(const char* n, unsigned a) {
        return std::string(n) + "(" + std::to_string(a) + ")";
    }
    static std::string Fmt(const char* n, unsigned a, unsigned b) {
        return std::string(n) + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
    }
    std::shared_ptr<FakeState> s_;
};

// Gives each test a Comm whose factory makes FakeDevice objects. `comm` is declared last and so
// destroyed first, while `dir` and `state` still exist.
class OpenWithFake : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds its own shared_ptr to the same state, so a device made late in a test
        // still writes where the test reads.
        comm.SetDeviceFactory([s = state] {
            ++s->made;
            return std::make_unique<FakeDevice>(s);
        });
    }
    std::vector<std::string> Calls() const { return state->calls; }
    // Calls that set DTR/RTS, in order.
    std::vector<std::string> LineCalls() const {
        // rfind with position 0 can match only at the start of the text, which makes it a prefix
        // test.
        std::vector<std::string> out;
        for (const auto& c : state->calls)
            if (c.rfind("SetDtr", 0) == 0 || c.rfind("SetRts", 0) == 0)
                out.push_back(c);
        return out;
    }

    WorkDir dir;
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    Comm comm;
};

using Strings = std::vector<std::string>;

// The modem link sets the 1000 ms wait again after every reply byte; for the
// order of steps only one of a run of equal calls matters.
Strings Squeeze(const Strings& calls) {
    // Drops a call only when it equals the one just before it: A A B A becomes A B A, so a call
    // that returns after another one is still seen.
    Strings out;
    for (const auto& c : calls)
        if (out.empty() || out.back() != c)
            out.push_back(c);
    return out;
}

// No settings file is written, so the numbers here are the built-in defaults. The lists are
// compared whole: an extra, missing or moved call fails the test.
TEST_F(OpenWithFake, DefaultsAndTheOrderOfCallsInOpenAndClose) {
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_EQ(Calls(),
              (Strings{"Open(COM1)", "SetupQueues(1000,1000)", "Purge(15)", "GetLineSettings",
                       "SetLineSettings", "SetTimeouts(5000,20000)", "SetDtr(1)"}));
    const DeviceLine& s = state->applied;
    EXPECT_EQ(s.speed, 9600u);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.parity, 0);
    // This is the driver's code, not the count: for the same defaults the error text in kLine says
    // "stop bits 1".
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_TRUE(comm.isOpen);
    EXPECT_TRUE(comm.isConnected);

    // Cleared so that the next list holds only what Close does.
    state->calls.clear();
    EXPECT_EQ(comm.Close(), 0);
    EXPECT_EQ(Calls(), (Strings{"SetRts(0)", "Close"})) << "DTR is not lowered by Close";
    EXPECT_FALSE(comm.isOpen);
    EXPECT_FALSE(comm.isConnected);

    state->calls.clear();
    // Closing a closed port gives 1 and touches no device. Write and ReadByte below likewise
    // report failure by their results.
    EXPECT_EQ(comm.Close(), 1);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(comm.Write("x", 1));
    EXPECT_EQ(comm.ReadByte(), -1);
}

TEST_F(OpenWithFake, OpenWhileReadyChangesNothing) {
    dir.WriteIni("[comms]\nSpeed=19200\n");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    state->calls.clear();
    // A different speed is put in the file so that a second reading of it would show: the line
    // must stay at 19200 and no second device may be made.
    dir.WriteIni("[comms]\nSpeed=57600\n");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 1);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(comm.Line().speed, 19200u);
    EXPECT_EQ(state->made, 1);
}

TEST_F(OpenWithFake, CallerValuesOverrideTheFileAndTheRestComesFromIt) {
    dir.WriteIni("[comms]\nSpeed=115200\nConnection=Modem\nDataBits=7\nParity=odd\n"
                 "RxTimeout=300\nTxTimeout=400\nRxBufferSize=64\nTxBufferSize=32\n");
    // 38400 and RS485 from the caller win over 115200 and Modem in the file. With Modem overridden
    // there is no dialling, so Open needs no scripted replies.
    ASSERT_EQ(testutil::OpenAsFileSays(comm, 38400, RS485), 0);
    EXPECT_EQ(state->applied.speed, 38400u);
    EXPECT_EQ(comm.Line().connection, RS485);
    EXPECT_EQ(state->applied.dataBits, 7);
    EXPECT_EQ(state->applied.parity, 1);
    EXPECT_TRUE(state->applied.parityCheck);
    // Positions follow the fixed order of Open: 0 Open, 1 SetupQueues, 2 Purge, 3 GetLineSettings,
    // 4 SetLineSettings, 5 SetTimeouts.
    EXPECT_EQ(Calls()[1], "SetupQueues(64,32)");
    EXPECT_EQ(Calls()[5], "SetTimeouts(300,400)");

    // A read time-out of its own leaves the write time-out as configured.
    state->calls.clear();
    EXPECT_TRUE(comm.SetReadTimeout(20));
    EXPECT_TRUE(comm.ApplyTimeouts());
    // SetReadTimeout sends its 20 together with the configured 400, and ApplyTimeouts then puts
    // the configured 300 back.
    EXPECT_EQ(Calls(), (Strings{"SetTimeouts(20,400)", "SetTimeouts(300,400)"}));
}

// The port keeps what it was opened with, and nothing of an earlier Open.
TEST_F(OpenWithFake, EachOpenTakesOnlyTheSettingsItIsGiven) {
    // The modem texts are kept even though the connection is no modem and nothing is dialled. The
    // second file leaves out speed and texts, so anything but 9600 and empty strings would be left
    // over from this one.
    dir.WriteIni("[comms]\nSpeed=19200\nModemInit=AT&F\nTelephone=555\n");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_EQ(comm.ModemTexts().init, "AT&F");
    ASSERT_EQ(comm.Close(), 0);
    dir.WriteIni("[comms]\nParity=even\n");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_EQ(state->applied.speed, 9600u);
    EXPECT_EQ(state->applied.parity, 2);
    EXPECT_EQ(comm.Line().parity, Parity::Even);
    EXPECT_EQ(comm.ModemTexts().init, "");
    EXPECT_EQ(comm.ModemTexts().telephone, "");
}

// One connection type: the word as written in the settings file, the value it must be read as, and
// the CTS and DTR settings the driver must then be given.
struct FlowCase {
    friend void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.word; }
    const char* word;
    uint8_t connection;
    bool cts;
    DtrControl dtr;
};

class FlowByConnection : public OpenWithFake, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowByConnection, FlagsAndLinesAfterOpen) {
    const FlowCase& c = GetParam();
    // Needed by the Modem row, whose Open dials: without these replies it would give 7. The other
    // rows write nothing, so the replies stay unused.
    state->answers = {{"ATZ\r\n", "OK\r\n"}, {"ATD1\r\n", "CONNECT\r\n"}};
    dir.WriteIni(std::string("[comms]\nModemInit=ATZ\nTelephone=1\nConnection=") + c.word + "\n");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    ASSERT_EQ(comm.Line().connection, c.connection);
    const DeviceLine& s = state->applied;
    EXPECT_EQ(s.outxCtsFlow, c.cts);
    EXPECT_EQ(s.dtrControl, c.dtr);
    // GetLineSettings handed back Handshake, so Disable here means Comm set it itself.
    EXPECT_EQ(s.rtsControl, RtsControl::Disable) << "RTS is never under driver control";
    EXPECT_TRUE(s.binary);
    EXPECT_FALSE(s.parityCheck);
    EXPECT_FALSE(s.outxDsrFlow || s.dsrSensitivity || s.outX || s.inX || s.errorChar ||
                 s.nullStrip || s.abortOnError);
    // DTR raised by Open whatever the driver setting; RTS low (driver control off).
    EXPECT_EQ(LineCalls(), (Strings{"SetDtr(1)"}));
}

// RS232_NONE is the row where the driver setting for DTR is Disable, yet the test still expects
// SetDtr(1) from Open.
INSTANTIATE_TEST_SUITE_P(
    Types, FlowByConnection,
    ::testing::Values(FlowCase{"RS422", RS422, false, DtrControl::Enable},
                      FlowCase{"RS232_RTSCTS", RS232_RTSCTS, true, DtrControl::Enable},
                      FlowCase{"Modem", Modem, true, DtrControl::Enable},
                      FlowCase{"RS485", RS485, false, DtrControl::Enable},
                      FlowCase{"RS232_NONE", RS232_NONE, false, DtrControl::Disable}),
    [](const ::testing::TestParamInfo<FlowCase>& i) { return std::string(i.param.word); });

// `step` serves both as the value of failAt and as the name of the test; it must match the name
// FakeDevice passes to Call, or nothing fails.
struct FailCase {
    friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.step; }
    const char* step;
    int result;
    const char* error; // what OpenError says
};

class FailingStep : public OpenWithFake, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailingStep, GivesItsResultAndLeavesThePortClosed) {
    state->failAt = GetParam().step;
    EXPECT_EQ(testutil::OpenAsFileSays(comm), GetParam().result);
    EXPECT_EQ(comm.OpenError().utf8_string(), GetParam().error);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_FALSE(comm.isConnected);
    // A copy, because the Close and Open further down add to the recorded list.
    Strings calls = Calls();
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Close") << "the device is released";
    // DTR is raised only after the last of these steps, and the clean-up after a failure does not
    // touch RTS, so no line call may appear.
    EXPECT_TRUE(LineCalls().empty());
    EXPECT_EQ(comm.Close(), 1);
    // The next Open starts afresh.
    state->failAt.clear();
    // The same Comm must open once the fault is gone, and the success must also wipe the old error
    // text.
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_EQ(comm.OpenError(), "");
}

// Shared by two rows: failing to read the line settings and failing to set them give the same
// result, 5, and the same text.
const char* const kLine =
    "Port \"COM1\": line settings refused (9600 baud, 8 data bits, parity none, stop bits 1, "
    "RS232_NONE)";

// The results rise with the order of the steps, from 2 for Open to 6 for SetTimeouts. The texts
// show the defaults because no settings file is written.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStep,
    ::testing::Values(FailCase{"Open", 2,
                               "Port \"COM1\": did not open; there is no settings file "
                               "system.ini, so the default COM1 was tried"},
                      FailCase{
                          "SetupQueues", 3,
                          "Port \"COM1\": queue sizes refused (receive 1000, send 1000 bytes)"},
                      FailCase{"Purge", 4, "Port \"COM1\": purging the queues failed"},
                      FailCase{"GetLineSettings", 5, kLine}, FailCase{"SetLineSettings", 5, kLine},
                      FailCase{"SetTimeouts", 6,
                               "Port \"COM1\": time-outs refused (read 5000 ms, write 20000 ms)"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.step); });

TEST_F(OpenWithFake, SpeedZeroIsRefusedBeforeTheDriverSeesIt) {
    LogCapture log;
    // A word that is no number is read as speed 0, and that is refused with 5, the same result as
    // refused line settings.
    dir.WriteIni("[comms]\nSpeed=fast\n");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 5);
    for (const auto& c : Calls())
        EXPECT_NE(c, "SetLineSettings");
    EXPECT_EQ(Calls().back(), "Close");
    EXPECT_EQ(log.Text(), "") << "told twice";
    EXPECT_EQ(comm.OpenError(), "Port \"COM1\": speed 0 refused (check \"Speed\" in system.ini)");
}

TEST_F(OpenWithFake, TooLongPortNameIsNeverOpenedAndToldOnce) {
    LogCapture log;
    // Eight characters, one over the limit of 7. The check comes before the factory is called, so
    // not even a device object is made.
    dir.WriteIni("[comms]\nPort=ttyUSB10\n");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
    EXPECT_EQ(state->made, 0);
    EXPECT_EQ(comm.OpenError(), "Port \"ttyUSB10\": name refused: longer than 7 characters");
    EXPECT_EQ(log.Text(), "") << "told twice";
}

// The built-in name is no choice of the user's: a failure to open it says
// where it came from; a Port the file names is told as it is.
TEST_F(OpenWithFake, ADefaultPortThatDoesNotOpenSaysItWasTheDefault) {
    // Stays set for all rows. Each Open fails and leaves the port closed, so one Comm can serve
    // the whole table.
    state->failAt = "Open";
    // The third row shows that the key is case-sensitive: "port=pts/3" does not count as a Port,
    // and COM1 is tried. "fifo" in the last row is a marker for the loop below, not settings text.
    const struct {
        const char* ini; // null: no settings file
        const char* error;
    } cases[] = {
        {nullptr, "Port \"COM1\": did not open; there is no settings file system.ini, so the "
                  "default COM1 was tried"},
        {"[comms]\nSpeed=9600\n",
         "Port \"COM1\": did not open; system.ini names no Port, so the default COM1 was tried"},
        {"[comms]\nport=pts/3\n",
         "Port \"COM1\": did not open; system.ini names no Port, so the default COM1 was tried"},
        {"[comms]\nPort=COM1\n", "Port \"COM1\": did not open"},
        // A name that is there but no file is never told as no file.
        {"fifo", "Port \"COM1\": did not open; the settings file system.ini is not a regular "
                 "file (a FIFO), so the default COM1 was tried"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        if (c.ini && std::string(c.ini) == "fifo") {
            // mkfifo fails if the name already exists, so the file of the row before has to go
            // first. This row stands last, so no later row has to write a file where the FIFO is.
            dir.RemoveIni();
            ASSERT_EQ(mkfifo("system.ini", 0600), 0);
        } else if (c.ini) {
            dir.WriteIni(c.ini);
        } else {
            dir.RemoveIni();
        }
        EXPECT_EQ(testutil::OpenAsFileSays(comm), 2);
        EXPECT_EQ(comm.OpenError().utf8_string(), c.error);
    }
}

TEST_F(OpenWithFake, ModemDialsAfterDtrAndHangsUpBeforeClosing) {
    state->answers = {{"ATZ\r\n", "\r\nOK\r\n"},
                      {"ATD42\r\n", "\r\nCONNECT\r\n"},
                      {"+++", "\r\nNO CARRIER\r\n"},
                      {"ATH\r\n", "\r\nOK\r\n"}};
    dir.WriteIni("[comms]\nConnection=Modem\nModemInit=ATZ\nTelephone=42\n");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    Strings calls = Squeeze(Calls());
    // Skips the six calls from Open to the first SetTimeouts, which are the same for any
    // connection type; what is left starts at SetDtr(1). The ASSERT above makes sure they were
    // made.
    Strings tail(calls.begin() + 6, calls.end());
    // Each SendAndWait purges the input and sets its wait, then the
    // configured time-outs come back when dialling is over.
    EXPECT_EQ(tail,
              (Strings{"SetDtr(1)", "Purge(8)", "SetTimeouts(1000,20000)", "Write(ATZ\r\n)",
                       "SetTimeouts(1000,20000)", "Purge(8)", "SetTimeouts(60000,20000)",
                       "Write(ATD42\r\n)", "SetTimeouts(1000,20000)", "SetTimeouts(5000,20000)"}));
    EXPECT_EQ(comm.LastModemFacts().dialReply, "\r\nCONNECT\r\n");

    // From here on only the hang-up is recorded: "+++" with a wait of 15000 ms, "ATH" with 5000
    // ms, then the configured time-outs again, and RTS lowered just before the device closes.
    state->calls.clear();
    EXPECT_EQ(comm.Close(), 0);
    EXPECT_EQ(
        Squeeze(Calls()),
        (Strings{"Purge(8)", "SetTimeouts(15000,20000)", "Write(+++)", "SetTimeouts(1000,20000)",
                 "Purge(8)", "SetTimeouts(5000,20000)", "Write(ATH\r\n)", "SetTimeouts(1000,20000)",
                 "SetTimeouts(5000,20000)", "SetRts(0)", "Close"}));
}

// A capture stopped with Cancel still leaves the modem hung up: Close lifts
// the cancel before its dialogue.
TEST_F(OpenWithFake, CloseHangsUpAfterCancel) {
    state->answers = {{"ATZ\r\n", "OK\r\n"},
                      {"ATD42\r\n", "CONNECT\r\n"},
                      {"+++", "NO CARRIER\r\n"},
                      {"ATH\r\n", "OK\r\n"}};
    dir.WriteIni("[comms]\nConnection=Modem\nModemInit=ATZ\nTelephone=42\n");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    comm.Cancel();
    // Shows that the cancel is in force: without this check the test could pass with a Cancel that
    // does nothing.
    EXPECT_FALSE(comm.Write("x", 1));
    state->calls.clear();
    EXPECT_EQ(comm.Close(), 0);
    EXPECT_FALSE(comm.IsCancelled());
    // Only the written texts are compared, as the order of purges and time-outs is checked in the
    // test before.
    Strings writes;
    for (const auto& c : Calls())
        if (c.rfind("Write", 0) == 0)
            writes.push_back(c);
    EXPECT_EQ(writes, (Strings{"Write(+++)", "Write(ATH\r\n)"}));
}

// One way for dialling to fail. `writes` shows where it stopped, and it ends with the hang-up
// because a failed dial hangs up too.
struct DialCase {
    friend void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* ini;
    std::map<std::string, std::string> answers; // besides a modem that hangs up well
    Strings writes;                             // everything written, in order
    const char* error;                          // what OpenError says
};

class FailedDial : public OpenWithFake, public ::testing::WithParamInterface<DialCase> {};

TEST_P(FailedDial, GivesSevenAfterHangingUpAndSaysWhy) {
    const DialCase& c = GetParam();
    state->answers = c.answers;
    // insert leaves an existing key alone, so a row may script its own answer to "+++" or "ATH"
    // and these two only fill the gaps.
    state->answers.insert({"+++", "NO CARRIER\r\n"});
    state->answers.insert({"ATH\r\n", "OK\r\n"});
    dir.WriteIni(std::string("[comms]\nConnection=Modem\n") + c.ini);
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 7);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_FALSE(comm.isConnected);
    Strings writes;
    for (const auto& call : Calls())
        if (call.rfind("Write", 0) == 0)
            writes.push_back(call);
    // The list is compared whole, so a command sent again after silence or a wrong reply would
    // fail here.
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(Calls().back(), "Close");
    EXPECT_EQ(comm.OpenError(), wxString::FromUTF8(c.error));
}

// A row that fails at ModemInit has no ATD among its writes, since the number is dialled only
// after "OK". The waits named in the texts, 1000 and 60000 ms, are those passed to SetTimeouts;
// the fake does not really wait.
INSTANTIATE_TEST_SUITE_P(
    Replies, FailedDial,
    ::testing::Values(
        // An empty ModemInit sends CR LF alone; nothing is dialled.
        DialCase{"EmptyInitAnsweredWithError",
                 "",
                 {{"\r\n", "ERROR\r\n"}},
                 {"Write(\r\n)", "Write(+++)", "Write(ATH\r\n)"},
                 "Port \"COM1\": modem dial failed: the modem answered \"ERROR\\r\\n\" to "
                 "\"\\r\\n\", not \"OK\""},
        DialCase{"SilentModem",
                 "ModemInit=ATZ\n",
                 {},
                 {"Write(ATZ\r\n)", "Write(+++)", "Write(ATH\r\n)"},
                 "Port \"COM1\": modem dial failed: no answer to \"ATZ\\r\\n\" within 1000 ms"},
        // The 60-second wait for CONNECT passes at once on the fake: the
        // dial command is still sent only once.
        DialCase{"DialUnanswered",
                 "ModemInit=ATZ\nTelephone=42\n",
                 {{"ATZ\r\n", "OK\r\n"}},
                 {"Write(ATZ\r\n)", "Write(ATD42\r\n)", "Write(+++)", "Write(ATH\r\n)"},
                 "Port \"COM1\": modem dial failed: no answer to \"ATD42\\r\\n\" within 60000 ms"},
        DialCase{"LineBusy",
                 "ModemInit=ATZ\nTelephone=42\n",
                 {{"ATZ\r\n", "OK\r\n"}, {"ATD42\r\n", "\r\nBUSY\r\n"}},
                 {"Write(ATZ\r\n)", "Write(ATD42\r\n)", "Write(+++)", "Write(ATH\r\n)"},
                 "Port \"COM1\": modem dial failed: the modem answered \"\\r\\nBUSY\\r\\n\" to "
                 "\"ATD42\\r\\n\", not \"CONNECT\""}),
    [](const ::testing::TestParamInfo<DialCase>& i) { return std::string(i.param.name); });

} // namespace
