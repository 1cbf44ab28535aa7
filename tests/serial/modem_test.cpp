// The modem dialogue against a scripted modem on a pseudo-terminal. Each
// successful step takes at least two seconds (a quiet second after the reply
// and a one-second pause), so the cases are few and each runs in its own
// process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "comm.h"
#include "modem_link.h"
#include "comm_fields.h"
#include "serial_test_util.h"

using namespace serialtest;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A well-behaved modem.
std::vector<Chunk> Hayes(const std::string& cmd, int) {
    if (cmd == "ATZ\r\n" || cmd == "ATH\r\n")
        return {{0, "\r\nOK\r\n"}};
    if (cmd.rfind("ATD", 0) == 0)
        return {{300, "\r\nCONNECT 9600\r\n"}};
    if (cmd == "+++")
        return {{200, "\r\nNO CARRIER\r\n"}};
    return {{0, "\r\nERROR\r\n"}};
}

class ModemLinkOverPty : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.ok()); }
    void WriteIni(const std::string& extra) {
        dir.WriteIni("[comms]\nPort=" + peer.pty().portName + "\n" + extra);
    }
    std::string Reply() const { return reinterpret_cast<const char*>(modem.Reply()); }

    WorkDir dir;
    ScriptedPeer peer;
    Comm comm;
    ModemLink modem{comm};
};

TEST_F(ModemLinkOverPty, OpenDialsAndCloseHangsUp) {
    peer.SetScript(Hayes);
    WriteIni("Connection=Modem\nModemInit=ATZ\nTelephone=5551234\n");
    auto t0 = Clock::now();
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    EXPECT_GE(MsSince(t0), 4000) << "two steps of at least two seconds each";
    EXPECT_TRUE(comm.isConnected);
    EXPECT_EQ(peer.Received(), "ATZ\r\nATD5551234\r\n");
    EXPECT_EQ(comm.LastModemFacts().dialReply, "\r\nCONNECT 9600\r\n");

    EXPECT_EQ(comm.Close(), 0);
    EXPECT_EQ(peer.Received(), "ATZ\r\nATD5551234\r\n+++ATH\r\n");
    EXPECT_FALSE(comm.isOpen);
}

TEST_F(ModemLinkOverPty, FailedDialGivesSevenAndTheNextOpenStartsAfresh) {
    peer.SetScript(Hayes); // answers the bare CR LF of an empty ModemInit with ERROR
    WriteIni("Connection=Modem\nTelephone=1\n");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 7);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_FALSE(comm.isConnected);
    EXPECT_EQ(peer.Received(), "\r\n+++ATH\r\n") << "nothing dialled, hung up before closing";
    EXPECT_EQ(comm.OpenError().utf8_string(),
              "Port \"" + peer.pty().portName + "\" (" + peer.pty().slavePath +
                  "): modem dial failed: the modem answered \"\\r\\nERROR\\r\\n\" to "
                  "\"\\r\\n\", not \"OK\"");

    WriteIni("Connection=Modem\nModemInit=ATZ\nTelephone=2\n");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 0)
        << "the device was released and the settings are read again";
    EXPECT_EQ(peer.Received(), "\r\n+++ATH\r\nATZ\r\nATD2\r\n")
        << "the dial uses the settings of this Open";
}

// Each step of the dialling is tried once: a missing or wrong reply is not
// retried, and a failed dial still hangs up (once "+++", once "ATH" when the
// modem answers OK). The peer counts what arrives.
struct DialCase {
    friend void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Script modem;
    std::string sent;  // everything the peer received, in order
    std::string cause; // the end of OpenError
};

class DialAttempts : public ModemLinkOverPty, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialAttempts, EachCommandGoesOutOnce) {
    const DialCase& c = GetParam();
    peer.SetScript(c.modem);
    WriteIni("Connection=Modem\nModemInit=ATZ\nTelephone=1\n");
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 7);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_EQ(peer.Received(), c.sent);
    EXPECT_EQ(comm.OpenError().utf8_string(), "Port \"" + peer.pty().portName + "\" (" +
                                                  peer.pty().slavePath +
                                                  "): modem dial failed: " + c.cause);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DialAttempts,
    ::testing::Values(
        DialCase{"InitUnanswered",
                 [](const std::string& cmd, int seen) {
                     return cmd == "ATZ\r\n" ? std::vector<Chunk>{} : Hayes(cmd, seen);
                 },
                 "ATZ\r\n+++ATH\r\n", "no answer to \"ATZ\\r\\n\" within 1000 ms"},
        DialCase{"DialAnsweredBusy",
                 [](const std::string& cmd, int seen) {
                     return cmd == "ATD1\r\n" ? std::vector<Chunk>{{0, "\r\nBUSY\r\n"}}
                                              : Hayes(cmd, seen);
                 },
                 "ATZ\r\nATD1\r\n+++ATH\r\n",
                 "the modem answered \"\\r\\nBUSY\\r\\n\" to \"ATD1\\r\\n\", not \"CONNECT\""}),
    [](const ::testing::TestParamInfo<DialCase>& i) { return std::string(i.param.name); });

// Hanging up: "+++" once, then "ATH" up to three times while the modem
// stays silent (five seconds and a one-second pause each).
TEST_F(ModemLinkOverPty, HangUpSendsAthThreeTimesToASilentModem) {
    peer.SetScript([](const std::string& cmd, int seen) {
        return cmd == "ATH\r\n" ? std::vector<Chunk>{} : Hayes(cmd, seen);
    });
    WriteIni("");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    auto t0 = Clock::now();
    EXPECT_FALSE(modem.HangUp());
    EXPECT_GE(MsSince(t0), 3 * (5000 + 1000));
    EXPECT_EQ(peer.Received(), "+++ATH\r\nATH\r\nATH\r\n");
}

// A NUL inside a modem text would end the command early and drop its CR LF:
// the setting is refused and nothing at all goes on the line.
struct NulCase {
    friend void PrintTo(const NulCase& c, std::ostream* os) { *os << c.key; }
    const char* key;
    std::string ini;
};

class ModemTextWithNul : public ModemLinkOverPty, public ::testing::WithParamInterface<NulCase> {};

TEST_P(ModemTextWithNul, IsRefusedAndNothingIsSent) {
    peer.SetScript(Hayes);
    WriteIni("Connection=Modem\n" + GetParam().ini);
    EXPECT_EQ(testutil::OpenAsFileSays(comm), 7);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_EQ(comm.OpenError().utf8_string(),
              "Port \"" + peer.pty().portName + "\" (" + peer.pty().slavePath +
                  "): modem dial failed: \"" + GetParam().key + "\" holds a NUL character");

    // A marker written afterwards is the first thing the peer sees.
    WriteIni("");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    ASSERT_TRUE(comm.Write("!", 1));
    ASSERT_TRUE(peer.WaitReceived(1));
    EXPECT_EQ(peer.Received(), "!");
}

INSTANTIATE_TEST_SUITE_P(Keys, ModemTextWithNul,
                         ::testing::Values(NulCase{"ModemInit", "ModemInit=AT\0Z\nTelephone=1\n"s},
                                           NulCase{"Telephone", "ModemInit=ATZ\nTelephone=55\0"s
                                                                "5\n"}),
                         [](const ::testing::TestParamInfo<NulCase>& i) {
                             return std::string(i.param.key);
                         });

struct ReplyCase {
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* command;
    const char* expected;
    std::vector<Chunk> chunks;
    bool result;
    std::string reply; // what `reply` must hold afterwards
};

class ModemReply : public ModemLinkOverPty, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ModemReply, MatchesAsTheModemLinkDoes) {
    const ReplyCase& c = GetParam();
    peer.SetScript([&](const std::string&, int) { return c.chunks; });
    WriteIni("");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    auto t0 = Clock::now();
    EXPECT_EQ(modem.SendAndWait(c.command, c.expected, 3000, 3), c.result);
    long long ms = MsSince(t0);
    EXPECT_EQ(Reply(), c.reply);
    EXPECT_EQ(peer.Received(), c.command) << "sent once: a reply ends the attempts";
    // A wrong reply ends the exchange at once: no further attempt (sent
    // once, above). Whether it skipped the one-second pause no clock can
    // tell on a loaded machine, so that is not timed.
    if (c.result) {
        EXPECT_GE(ms, 2000) << "quiet second and pause";
    }
}

const std::string kLong = std::string(250, 'x') + "OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemReply,
    ::testing::Values(
        ReplyCase{"OkCrLf", "AT\r\n", "OK", {{0, "OK\r\n"}}, true, "OK\r\n"},
        ReplyCase{"OOKDoesNotMatch", "AT\r\n", "OK", {{0, "OOK"}}, false, "OOK"},
        ReplyCase{"WrongReply", "AT\r\n", "OK", {{0, "\r\nERROR\r\n"}}, false, "\r\nERROR\r\n"},
        ReplyCase{
            "LaterBytesDoNotUndoAMatch", "AT\r\n", "OK", {{0, "OK"}, {300, "O?!"}}, true, "OKO?!"},
        ReplyCase{"EchoThenLateConnectFails",
                  "ATD1\r\n",
                  "CONNECT",
                  {{0, "ATD1\r\n"}, {1600, "\r\nCONNECT\r\n"}},
                  false,
                  "ATD1\r\n"},
        ReplyCase{"EchoThenPromptConnect",
                  "ATD1\r\n",
                  "CONNECT",
                  {{0, "ATD1\r\n"}, {300, "\r\nCONNECT\r\n"}},
                  true,
                  "ATD1\r\n\r\nCONNECT\r\n"},
        ReplyCase{
            "ReplyCappedAt199Bytes", "AT\r\n", "OK", {{0, kLong}}, true, std::string(199, 'x')}),
    [](const ::testing::TestParamInfo<ReplyCase>& i) { return std::string(i.param.name); });

TEST_F(ModemLinkOverPty, SilenceIsRetriedWithAPauseAfterEachAttempt) {
    // Silent twice, answers the third time.
    peer.SetScript([](const std::string&, int seen) {
        return seen < 3 ? std::vector<Chunk>{} : std::vector<Chunk>{{0, "OK\r\n"}};
    });
    WriteIni("");
    ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    auto t0 = Clock::now();
    EXPECT_TRUE(modem.SendAndWait("ATH\r\n", "OK", 300, 3));
    EXPECT_GE(MsSince(t0), 2 * (300 + 1000) + 2000);
    EXPECT_EQ(peer.Received(), "ATH\r\nATH\r\nATH\r\n");

    // A modem that stays silent: three attempts, then failure.
    peer.SetScript(nullptr);
    t0 = Clock::now();
    EXPECT_FALSE(modem.SendAndWait("ATH\r\n", "OK", 300, 3));
    EXPECT_GE(MsSince(t0), 3 * (300 + 1000));
    EXPECT_EQ(peer.Received(), "ATH\r\nATH\r\nATH\r\nATH\r\nATH\r\nATH\r\n");
}

} // namespace
