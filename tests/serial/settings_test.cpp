// The settings reader: a table of files and the line and modem settings
// they give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "comm.h"
#include "comm_fields.h"
#include "ini_reader.h"
#include "ordinary_user.h"
#include "serial_test_util.h"

using namespace serialtest;

namespace {

// Expected fields; each starts at the built-in default.
using Fields = testutil::CommFields;

// One row of the table. The name is also the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct SettingsCase {
    // Makes a failure show the case's name instead of a dump of the object's bytes.
    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string file;
    // Changes only the fields that should differ from the defaults. Null means that the file
    // should change nothing.
    std::function<void(Fields&)> expect;
};

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

// Writes the row's text to a fresh "system.ini", reads it through the settings reader and compares
// the result with the defaults as altered by the row.
TEST_P(SettingsFile, LeavesTheseFields) {
    WorkDir dir;
    dir.WriteIni(GetParam().file);
    const testutil::FileSettings read = testutil::ReadFileSettings();
    Fields want;
    // Calling an empty std::function throws, so rows with a null expect skip this step and compare
    // against the plain defaults.
    if (GetParam().expect)
        GetParam().expect(want);
    testutil::ExpectCommFields(read.line, read.modem, want);
}

// Each row pins one rule of the format. In DataBitsKeepsTheLowByte, for example, 263 is 256 + 7,
// so 7 is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        SettingsCase{"OnlySpeed", "[comms]\nSpeed=115200\n", [](Fields& f) { f.speed = 115200; }},
        SettingsCase{"HeaderWithLeadingBlanks", " \t [comms]\nSpeed=1\n",
                     [](Fields& f) { f.speed = 1; }},
        SettingsCase{"BlankAfterBracketIsNoHeader", "[comms] \nSpeed=1\n", nullptr},
        SettingsCase{"CapitalCIsAnotherSection", "[Comms]\nSpeed=1\n", nullptr},
        SettingsCase{"KeysBeforeTheHeaderOrInOtherSections",
                     "Speed=1\n[serial]\nDataBits=7\n[comms]\nParity=odd\n",
                     [](Fields& f) { f.parity = 1; }},
        SettingsCase{"OnlyTheFirstCommsSectionCounts",
                     "[comms]\nSpeed=2\n[other]\nx=1\n[comms]\nDataBits=7\nSpeed=3\n",
                     [](Fields& f) { f.speed = 2; }},
        SettingsCase{"NoEqualsThenEmptyThenAValue", "[comms]\nPort\nPort=  \nPort=ttyS3\n",
                     [](Fields& f) { f.port = "ttyS3"; }},
        SettingsCase{"KeyIsAPrefixAndTextBeforeEqualsIgnored", "[comms]\nPortable : x = pts/9\n",
                     [](Fields& f) { f.port = "pts/9"; }},
        SettingsCase{"InnerBlanksAndEqualsKept",
                     "[comms]\nModemInit=\t AT &F  E0=1 \t\nTelephone=9,,555 12\n",
                     [](Fields& f) {
                         // Blanks and tabs are cut at both ends only. The double blank inside
                         // stays, and so does the second "=", because the value starts after the
                         // first one.
                         f.modemInit = "AT &F  E0=1";
                         f.telephone = "9,,555 12";
                     }},
        SettingsCase{"HighBytesAreNotBlanks",
                     "[comms]\nModemInit=\xA0"
                     "ATZ\xA0\n",
                     [](Fields& f) {
                         // The literal is in two parts because "A" is a hex digit: written as one,
                         // the escape would run on and take in the "A" of "ATZ".
                         f.modemInit = "\xA0"
                                       "ATZ\xA0";
                     }},
        SettingsCase{"DigitsThenLetters", "[comms]\nSpeed=38400baud\n",
                     [](Fields& f) { f.speed = 38400; }},
        SettingsCase{"LettersOnlyGiveZero", "[comms]\nSpeed=fast\nRxTimeout=none\n",
                     [](Fields& f) {
                         // A key that is present but has no leading digits gives 0, not the
                         // default, unlike a key that is absent.
                         f.speed = 0;
                         f.rxTimeout = 0;
                     }},
        SettingsCase{"SignsAndOverflow",
                     "[comms]\nSpeed=+12\nRxTimeout=-1\nTxTimeout=99999999999\n"
                     "RxBufferSize=4294967295\nTxBufferSize=0x10\n",
                     [](Fields& f) {
                         // A leading plus sign is accepted.
                         f.speed = 12;
                         // The minus sign is accepted too, and -1 wraps round to the largest
                         // 32-bit value.
                         f.rxTimeout = 4294967295u;
                         // Too large for 32 bits, so it stops at the maximum. Wrapping would have
                         // given 1215752191 instead.
                         f.txTimeout = 4294967295u;
                         f.rxBufferSize = 4294967295u;
                         // Numbers are decimal only: reading "0x10" stops at the "x" and leaves
                         // the 0 before it.
                         f.txBufferSize = 0;
                     }},
        SettingsCase{"DataBitsKeepsTheLowByte", "[comms]\nDataBits=263\n",
                     [](Fields& f) { f.dataBits = 7; }},
        SettingsCase{"WordsAreCaseSensitive",
                     "[comms]\nParity=Even\nStopBits=1,5\nConnection=modem\n", nullptr},
        SettingsCase{"EveryWord", "[comms]\nParity=space\nStopBits=1.5\nConnection=RS232_RTSCTS\n",
                     [](Fields& f) {
                         // With the other rows this fixes the parity codes: odd 1, even 2, mark 3,
                         // space 4.
                         f.parity = 4;
                         // A code, not a count: "1.5" is stored as 1 and "2" as 2.
                         f.stopBits = 1;
                         f.connection = RS232_RTSCTS;
                     }},
        SettingsCase{"MoreWords", "[comms]\nParity=mark\nStopBits=2\nConnection=RS422\n",
                     [](Fields& f) {
                         f.parity = 3;
                         f.stopBits = 2;
                         f.connection = RS422;
                     }},
        SettingsCase{"UnknownKeysAndCommentsIgnored",
                     "; serial line\n[comms]\n# note\nColour=blue\nSpeed=2400\n\n",
                     [](Fields& f) { f.speed = 2400; }},
        SettingsCase{"AllLineEnds", "[comms]\r\nSpeed=1\r\nDataBits=7\rParity=even\rStopBits=2",
                     [](Fields& f) {
                         // The text mixes CR LF with a lone CR, and its last line has no line end
                         // at all. Each of the four keys must still be read.
                         f.speed = 1;
                         f.dataBits = 7;
                         f.parity = 2;
                         f.stopBits = 2;
                     }},
        // Read as written: the open refuses it whole (open_error_test),
        // rather than the reader putting the default in its place.
        SettingsCase{"TooLongPortIsKeptAsWritten", "[comms]\nPort=/dev/ttyUSB0\n",
                     [](Fields& f) { f.port = "/dev/ttyUSB0"; }},
        SettingsCase{"SevenCharacterPortFits", "[comms]\nPort=ttyUSB0\n",
                     [](Fields& f) { f.port = "ttyUSB0"; }}),
    [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

// Each reading is the file as it is now: a modem text taken out of the
// file is gone from the next reading, not kept from an earlier one.
TEST(SettingsFileFresh, EachReadingIsTheFileAsItIsNow) {
    WorkDir dir;
    dir.WriteIni("[comms]\nModemInit=ATZ\nTelephone=555\nSpeed=1200\n");
    EXPECT_EQ(testutil::ReadFileSettings().modem.init, "ATZ");
    dir.WriteIni("[comms]\nTelephone=777\n");
    const testutil::FileSettings read = testutil::ReadFileSettings();
    // The second file has no ModemInit, so "ATZ" from the first reading must not show through.
    EXPECT_EQ(read.modem.init, "");
    EXPECT_EQ(read.modem.telephone, "777");
    // Speed is absent as well, so it returns to the default 9600 rather than staying at 1200.
    EXPECT_EQ(read.line.speed, 9600u);
}

TEST(SettingsFileReader, MissingOrUnreadableFileGivesNothing) {
    WorkDir dir;
    // Starts non-empty to prove that a failed Value clears its output instead of leaving the old
    // text there.
    std::string v = "stale";
    const ini::IniText none = ini::IniText::Read("system.ini", "system.ini");
    EXPECT_EQ(none.FileState(), ini::IniText::State::Missing);
    EXPECT_FALSE(none.Value(settings::kCommsSection, settings::kSpeed, &v));
    EXPECT_TRUE(v.empty());
    dir.WriteIni("[comms]\nSpeed=1\n");
    // The same lookup now succeeds, which shows that the failure above came from the missing file
    // and not from the section or key name.
    EXPECT_TRUE(ini::IniText::Read("system.ini", "system.ini")
                    .Value(settings::kCommsSection, settings::kSpeed, &v));
    EXPECT_EQ(v, "1");
    // Read by an ordinary user (root reads whatever the mode says), in a
    // folder open to all: only the file's own mode refuses, and says why.
    ASSERT_EQ(chmod(".", 0755), 0);
    // mkdtemp creates the folder with mode 0700, so without the chmod before this one the folder
    // itself would turn "nobody" away, and the file's mode would go untested.
    ASSERT_EQ(chmod("system.ini", 0), 0);
    // Must follow both chmod calls, since only the owner or root may change a mode. Being declared
    // after dir, it is destroyed before the folder is removed.
    testutil::ActAsNobody nobody;
    ASSERT_TRUE(nobody.ok()) << nobody.why();
    const ini::IniText refused = ini::IniText::Read("system.ini", "system.ini");
    // Refused is kept apart from Missing: both give no value, but here the file exists and the
    // reason can be reported.
    EXPECT_EQ(refused.FileState(), ini::IniText::State::Refused);
    EXPECT_FALSE(refused.Value(settings::kCommsSection, settings::kSpeed, &v));
    EXPECT_EQ(refused.RefusedWhy(), "cannot read system.ini: Permission denied");
}

} // namespace
