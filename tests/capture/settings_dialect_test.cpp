// Every section of the settings file through the one reader, in one
// dialect: [comms] as the port opens with it, [capture] as a direct run
// takes it, [quality] as a capture's limits. The odd cases stored files
// may hold, each read by all three at once, so that no section drifts into
// a dialect of its own.
#include "capture_fixture.h"
#include "capture_open.h"
#include "capture_settings.h"
#include "quality_limits.h"

#include <fstream>
#include <optional>

using namespace capturetest;
using namespace std::string_literals;

namespace {

struct DialectCase {
    const char* name;
    std::optional<std::string> file; // none: no file at all
    std::string comms;               // "port/speed" as the port takes them
    const char* capture;             // "packet/pause", or "!" and part of the refusal
    const char* quality;             // "MinSharpness=40", "none", or "!" and part of it
};

void PrintTo(const DialectCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsDialect : public WorkDirTest, public ::testing::WithParamInterface<DialectCase> {};

std::string Comms() {
    const LineSettings line = ReadSettings("system.ini").line;
    return line.port + "/" + std::to_string(line.speed);
}

std::string Capture() {
    TransferSettings settings;
    std::string error;
    if (!LoadTransferSettings("system.ini", "system.ini", &settings, &error))
        return "!" + error;
    return std::to_string(settings.packetSize) + "/" + std::to_string(settings.ackPauseMs);
}

std::string Quality() {
    picture::QualityLimits limits;
    std::string error;
    if (!picture::LoadQualityLimits("system.ini", "system.ini", false, &limits, &error))
        return "!" + error;
    const auto& sharpness = limits[picture::QualityKey::MinSharpness];
    return sharpness ? "MinSharpness=" + picture::FormatLimit(*sharpness) : "none";
}

// The expected text, or for a refusal ("!...") the actual one when it
// holds the expected part.
void ExpectRead(const std::string& got, const std::string& want, const char* section) {
    SCOPED_TRACE(section);
    if (!want.empty() && want[0] == '!')
        EXPECT_NE(got.find(want.substr(1)), std::string::npos) << got;
    else
        EXPECT_EQ(got, want);
}

TEST_P(SettingsDialect, EverySectionReadsItAlike) {
    const DialectCase& c = GetParam();
    if (c.file)
        std::ofstream("system.ini", std::ios::binary) << *c.file;
    ExpectRead(Comms(), c.comms, "[comms]");
    ExpectRead(Capture(), c.capture, "[capture]");
    ExpectRead(Quality(), c.quality, "[quality]");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialect,
    ::testing::Values(
        DialectCase{"NoFile", std::nullopt, "COM1/9600", "200/50", "none"},
        DialectCase{"Plain",
                    "[comms]\nPort=pts/7\nSpeed=1200\n[capture]\nPacketSize=300\n"
                    "[quality]\nMinSharpness=40\n",
                    "pts/7/1200", "300/50", "MinSharpness=40"},
        // [comms] and [capture] take a line that begins with the key;
        // [quality] only the whole name, and refuses any other key.
        DialectCase{"PrefixKeys", "[comms]\nSpeedy=1200\n[capture]\nPacketSizes=300\n", "COM1/1200",
                    "300/50", "none"},
        DialectCase{"QualityKeyIsItsWholeName", "[quality]\nMinSharpnessX=40\n", "COM1/9600",
                    "200/50", "!unknown key MinSharpnessX"},
        DialectCase{"BlanksAroundKeysAndValues",
                    "  [comms]\n\t Speed = 1200 \n[capture]\n PacketSize =\t300 \n"
                    "[quality]\n  MinSharpness = 40 \n",
                    "COM1/1200", "300/50", "MinSharpness=40"},
        // A blank after the "]" opens no section: [comms] and [capture]
        // fall back to their defaults, [quality] refuses the header.
        DialectCase{"BlankAfterTheHeader",
                    "[comms] \nSpeed=1200\n[capture] \nPacketSize=300\n[quality] \n"
                    "MinSharpness=40\n",
                    "COM1/9600", "200/50", "!is not read as [quality]"},
        DialectCase{"HeaderInAnotherCase",
                    "[Comms]\nSpeed=1200\n[Capture]\nPacketSize=300\n"
                    "[Quality]\nMinSharpness=40\n",
                    "COM1/9600", "200/50", "!is not read as [quality]"},
        // CR LF and a lone CR both end a line.
        DialectCase{"CrLfAndLoneCr",
                    "[comms]\r\nSpeed=1200\r\n[capture]\rPacketSize=300\r[quality]\r\n"
                    "MinSharpness=40\r\n",
                    "COM1/1200", "300/50", "MinSharpness=40"},
        // A NUL is a byte like any other: kept in a value, and refused
        // where the value must be a number.
        DialectCase{"NulInAValue",
                    "[comms]\nPort=p\0q\n[capture]\nPacketSize=3\0"
                    "00\n"s,
                    "p\0q/9600"s, "!is not a whole number", "none"},
        // The first line that gives a value wins; [quality] refuses the
        // second rather than let either win in silence.
        DialectCase{"DuplicateKeys",
                    "[comms]\nSpeed=1200\nSpeed=2400\n[capture]\nPacketSize=300\n"
                    "PacketSize=400\n[quality]\nMinSharpness=40\nMinSharpness=50\n",
                    "COM1/1200", "300/50", "!MinSharpness is given twice"},
        DialectCase{"EmptyValueGivesNothing",
                    "[comms]\nSpeed=\nSpeed=1200\n[capture]\nPacketSize=\n[quality]\n"
                    "MinSharpness=\n",
                    "COM1/1200", "200/50", "none"},
        // Only the first section of a name is read.
        DialectCase{"SecondSection",
                    "[comms]\nSpeed=1200\n[capture]\n[comms]\nSpeed=2400\n[capture]\n"
                    "PacketSize=300\n[quality]\nMinSharpness=40\n[quality]\nMinSharpness=50\n",
                    "COM1/1200", "200/50", "!a second [quality] section"}),
    [](const ::testing::TestParamInfo<DialectCase>& i) { return std::string(i.param.name); });

} // namespace
