// The settings writer: the lines it changes and the ones it keeps, that
// the settings reader reads back every value as it was written, and files it
// cannot write, which it leaves as they were.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "comm.h"
#include "comm_fields.h"
#include "ini_writer.h"
#include "ini_reader.h"
#include "serial_test_util.h"

using namespace serialtest;

namespace {

// Binary mode and istreambuf_iterator hand over the bytes untranslated and with blanks kept, so CR
// LF endings can be compared. A file that cannot be opened reads as an empty string, which then
// fails the comparison with the expected text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in a directory, to see that no temporary file is left behind.
std::vector<std::string> Entries(const std::string& dir) {
    // A directory that cannot be opened gives an empty list rather than an error.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, so the names are sorted to let two listings of one directory be
    // compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// One edit done wholly in memory: the text before, the keys to set in [comms], and the complete
// text expected after. The whole text is compared, so a changed byte anywhere fails the case.
struct EditCase {
    const char* name;
    std::string before;
    std::vector<IniValue> values;
    std::string after;
};

// Works on strings through SetIniValues, without touching a file. A key that has a usable line
// gets its value replaced in place, while a key without one gets a new line. Where that line goes
// is the delicate part: after the last setting of the section, or right below the header when a
// longer key would otherwise answer for it.
TEST(IniWriter, ChangesOnlyTheValuesAndKeepsEveryOtherByte) {
    // Two cases worth tracing. With "Portable : x = pts/9" above "Port=COM1", the new "Port=pts/3"
    // goes above both and the old Port line stays as it was, because the reader takes the first
    // line that matches. In the carriage return case the last line "X=1" has no ending, so it
    // first gets one in the file's own style and then "Speed=9600" follows with the same ending.
    const EditCase cases[] = {
        {"ValueReplacedSpacingAndEndingsKept",
         "; settings\r\n[comms]\r\nPort = COM1   \r\nSpeed=9600\r\n",
         {{"Port", "pts/3"}, {"Speed", "115200"}},
         "; settings\r\n[comms]\r\nPort = pts/3   \r\nSpeed=115200\r\n"},
        {"TextAfterTheValueIsPartOfTheValue",
         "[comms]\nSpeed=9600 ; fast\n",
         {{"Speed", "57600"}},
         "[comms]\nSpeed=57600\n"},
        {"MissingKeyAfterTheLastSettingNotAfterTheNextSectionsComment",
         "[comms]\nPort=COM1\nFoo=bar\n\n; the picture\n[picture]\nSpeed=1\n",
         {{"Speed", "9600"}},
         "[comms]\nPort=COM1\nFoo=bar\nSpeed=9600\n\n; the picture\n[picture]\nSpeed=1\n"},
        {"MissingSectionAtTheEndOfAFileWithoutFinalNewline",
         "; only a comment",
         {{"Port", "pts/3"}},
         "; only a comment\n[comms]\nPort=pts/3\n"},
        {"EmptyFile",
         "",
         {{"Port", "pts/3"}, {"Speed", "38400"}},
         "[comms]\nPort=pts/3\nSpeed=38400\n"},
        {"HeaderWithTextAfterItIsNoHeader",
         "[comms] ; serial\nPort=COM1\n",
         {{"Port", "pts/3"}},
         "[comms] ; serial\nPort=COM1\n[comms]\nPort=pts/3\n"},
        {"OnlyTheFirstSectionOfThatName",
         "[comms]\nSpeed=1\n[x]\n[comms]\nSpeed=2\n",
         {{"Speed", "3"}},
         "[comms]\nSpeed=3\n[x]\n[comms]\nSpeed=2\n"},
        {"ALongerKeyTheReaderWouldTakeIsShadowed",
         "[comms]\nPortable : x = pts/9\nPort=COM1\n",
         {{"Port", "pts/3"}},
         "[comms]\nPort=pts/3\nPortable : x = pts/9\nPort=COM1\n"},
        {"EmptyAndEqualslessLinesArePassedOver",
         "[comms]\nPort\nPortable=\nPort=  \n",
         {{"Port", "pts/3"}},
         "[comms]\nPort\nPortable=\nPort=  pts/3\n"},
        {"CarriageReturnEndings",
         "[comms]\rPort=COM1\rX=1",
         {{"Speed", "9600"}},
         "[comms]\rPort=COM1\rX=1\rSpeed=9600\r"},
        {"EmptyValueReadsAsNone",
         "[comms]\nModemInit=ATZ\n",
         {{"ModemInit", ""}},
         "[comms]\nModemInit=\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, error;
        ASSERT_TRUE(SetIniValues(c.before, settings::kCommsSection, c.values, &out, &error))
            << error;
        EXPECT_EQ(out, c.after);
    }
}

// A value that would come back different must be refused before anything is produced. Most cases
// fail on the value alone. The last one depends on the text: with ModemInit emptied, the reader
// would go on to ModemInitString and return ATZ. The value with a NUL is built with an explicit
// length of 6, since a plain C string would end at the NUL and become the acceptable "pts".
TEST(IniWriter, RefusesValuesTheReaderWouldNotGiveBack) {
    const struct {
        std::string before;
        IniValue value;
        const char* why;
    } cases[] = {
        {"", {"Telephone", " 123"}, "the reader trims blanks at either end"},
        {"", {"Telephone", "123\t"}, "the reader trims blanks at either end"},
        {"", {"ModemInit", "AT\r\nATZ"}, "a line break or NUL in it would end the line"},
        {"", {"Port", std::string("pts\0/3", 6)}, "a line break or NUL in it would end the line"},
        {"[comms]\nModemInit=\nModemInitString=ATZ\n",
         {"ModemInit", ""},
         "another line of [comms] would still give it a value"},
    };
    for (const auto& c : cases) {
        // A recognisable starting text shows that a refusal leaves the output argument alone,
        // rather than clearing it or storing a half-made result.
        std::string out = "untouched", error;
        EXPECT_FALSE(SetIniValues(c.before, settings::kCommsSection, {c.value}, &out, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the key.
        EXPECT_EQ(error.rfind(c.value.key, 0), 0u) << "the message names the key: " << error;
        EXPECT_EQ(out, "untouched");
    }
}

// A file as people keep them: comments, a second section with keys of the
// same names, keys this program does not know, CR LF endings.
const char kRichFile[] = "; bench 3, camera module rig\r\n"
                         "[picture]\r\n"
                         "Port=COM9\r\n"
                         "Quality=80\r\n"
                         "\r\n"
                         "[comms]\r\n"
                         "# the USB adapter\r\n"
                         "Port=COM1\r\n"
                         "Speed=9600\r\n"
                         "Owner=lab\r\n"
                         "\r\n"
                         "; end\r\n";

// Every setting the reader knows, written as a person would choose it, and
// the settings the reader then gives.
struct RoundTrip {
    // The key and value go to the writer as text. The check then looks at the settings parsed from
    // the file, so writer and reader are tested against each other and not against a fixed file
    // text.
    const char* key;
    const char* value;
    std::function<void(const testutil::FileSettings&)> check;
};

// Port and Speed already have lines in [comms] and are replaced, while keys such as DataBits or
// Parity are missing there and have to be added. Expected numbers are the reader's stored codes,
// not the text: StopBits "1", "1.5" and "2" give 0, 1 and 2. The TxTimeout of 4294967295 is the
// largest 32-bit unsigned value and must come back without wrapping or being clipped.
TEST(IniWriter, ComsReaderReadsBackEverySettingAsWritten) {
    const RoundTrip cases[] = {
        {"Port", "pts/3", [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.port, "pts/3"); }},
        {"Port", "COM12", [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.port, "COM12"); }},
        {"Port", "ttyUSB0",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.port, "ttyUSB0"); }},
        {"Speed", "115200",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.speed, 115200u); }},
        {"Speed", "250000",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.speed, 250000u); }},
        {"DataBits", "7", [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.dataBits, 7); }},
        {"DataBits", "5", [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.dataBits, 5); }},
        {"StopBits", "1",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.stopBits), 0); }},
        {"StopBits", "1.5",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.stopBits), 1); }},
        {"StopBits", "2",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.stopBits), 2); }},
        {"Parity", "none",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.parity), 0); }},
        {"Parity", "odd",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.parity), 1); }},
        {"Parity", "even",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.parity), 2); }},
        {"Parity", "mark",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.parity), 3); }},
        {"Parity", "space",
         [](const testutil::FileSettings& c) { EXPECT_EQ(int(c.line.parity), 4); }},
        {"Connection", "RS422",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.connection, RS422); }},
        {"Connection", "RS232_RTSCTS",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.connection, RS232_RTSCTS); }},
        {"Connection", "Modem",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.connection, Modem); }},
        {"Connection", "RS485",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.connection, RS485); }},
        {"Connection", "RS232_NONE",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.connection, RS232_NONE); }},
        {"ModemInit", "AT&F E0 S0=0",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.modem.init, "AT&F E0 S0=0"); }},
        // An empty value is no value to the reader: the default (none).
        {"ModemInit", "",
         [](const testutil::FileSettings& c) {
             // An empty string alone does not tell a missing value from an empty one, so the
             // reader is also asked directly and must report that it found none.
             EXPECT_EQ(c.modem.init, "");
             std::string v;
             EXPECT_FALSE(ini::IniText::Read("system.ini", "system.ini")
                              .Value(settings::kCommsSection, settings::kModemInit, &v));
         }},
        {"Telephone", "0041 31 555 01 23",
         [](const testutil::FileSettings& c) {
             // Blanks inside a value survive; it is those at either end that the reader trims.
             EXPECT_EQ(c.modem.telephone, "0041 31 555 01 23");
         }},
        {"RxTimeout", "0",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.rxTimeout, 0u); }},
        {"RxTimeout", "12000",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.rxTimeout, 12000u); }},
        {"TxTimeout", "4294967295",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.txTimeout, 4294967295u); }},
        {"RxBufferSize", "4096",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.rxBufferSize, 4096u); }},
        {"TxBufferSize", "2048",
         [](const testutil::FileSettings& c) { EXPECT_EQ(c.line.txBufferSize, 2048u); }},
    };
    // One directory serves all the cases, so the listing after the loop covers what any of the
    // writes may have left.
    WorkDir dir;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Each case starts from the full sample again, so a value written by an earlier case
        // cannot satisfy a later check.
        dir.WriteIni(kRichFile);
        std::string error;
        ASSERT_TRUE(
            WriteIniValues("system.ini", settings::kCommsSection, {{c.key, c.value}}, &error))
            << error;
        c.check(testutil::ReadFileSettings());
        // The file around the value is as it was.
        const std::string text = ReadFile("system.ini");
        // [picture] stands before [comms] and has a Port of its own. A writer that took the first
        // Port line without regard to sections would change COM9 here.
        EXPECT_NE(text.find("[picture]\r\nPort=COM9\r\nQuality=80\r\n"), std::string::npos);
        EXPECT_NE(text.find("Owner=lab\r\n"), std::string::npos);
        EXPECT_EQ(text.rfind("; bench 3", 0), 0u);
        // The last seven characters are "; end" with CR LF. An added key must therefore land
        // inside [comms] and not at the end of the file.
        EXPECT_EQ(text.substr(text.size() - 7), "; end\r\n");
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"system.ini"});
}

TEST(IniWriter, TheReplacedFileKeepsItsPermissions) {
    WorkDir dir;
    // A new file's mode is cut by the umask, so a replacement created without copying the old mode
    // could lose bits, such as the group write bit of 0664 under a umask of 022.
    for (mode_t mode : {0600, 0640, 0664}) {
        dir.WriteIni(kRichFile);
        // Set by chmod after the file exists, because the umask does not apply to chmod and the
        // starting mode is then exact.
        ASSERT_EQ(chmod("system.ini", mode), 0);
        std::string error;
        ASSERT_TRUE(
            WriteIniValues("system.ini", settings::kCommsSection, {{"Port", "pts/3"}}, &error))
            << error;
        struct stat st {};
        ASSERT_EQ(stat("system.ini", &st), 0);
        // The mask drops the file type bits that st_mode also carries: a regular file's 0100640
        // becomes 0640.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// Places that cannot be written, also by root (the tests run as root, who
// passes every permission bit): each leaves what was there as it was.
TEST(IniWriter, UnwritablePlacesGiveAClearMessageAndLeaveTheOldFile) {
    WorkDir dir;
    const std::string original = "[comms]\nPort=COM1\n";
    // The make functions run one by one inside the loop, not when the table is built, so each
    // obstacle appears just before its own write is tried.
    struct Case {
        const char* name;
        std::function<std::string()> make; // returns the path to write
        std::string cause;
    } cases[] = {
        {"DirectoryInTheFilesPlace",
         [&] {
             mkdir("as-dir.ini", 0755);
             std::ofstream(std::string("as-dir.ini/keep")) << original;
             return std::string("as-dir.ini");
         },
         "a directory has that name"},
        {"ReadOnlyFile", // no write bit: left alone even by root, who could replace it
         [&] {
             std::ofstream("read-only.ini") << original;
             chmod("read-only.ini", 0444);
             return std::string("read-only.ini");
         },
         "the file is read-only"},
        {"AFileWhereItsDirectoryShouldBe",
         [&] {
             std::ofstream("plain") << original;
             return std::string("plain/system.ini");
         },
         "Not a directory"},
        {"ProcHoldsNoNewFile", [] { return std::string("/proc/tarvik-system.ini"); },
         "cannot write '/proc/tarvik-system.ini'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        // Listed after make has created its files and before the write, so that the obstacle
        // itself is not counted as a leftover.
        const std::vector<std::string> before = Entries(dir.path());
        std::string error;
        EXPECT_FALSE(WriteIniValues(path, settings::kCommsSection, {{"Port", "pts/3"}}, &error));
        // The path must be quoted in the message exactly as the caller gave it, and the next check
        // looks for the reason.
        EXPECT_NE(error.find("cannot write '" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_EQ(Entries(dir.path()), before) << "a temporary file was left behind";
    }
    // The old contents are read back after the last case, so damage done by a later attempt would
    // show too. For the directory, the file kept inside it stands witness.
    EXPECT_EQ(ReadFile("as-dir.ini/keep"), original);
    EXPECT_EQ(ReadFile("read-only.ini"), original);
    EXPECT_EQ(ReadFile("plain"), original);
}

} // namespace
