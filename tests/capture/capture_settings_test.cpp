// The direct run's transfer settings read from [capture] of the settings
// file: read back as written, under the reader's rules, and refused (never
// clamped) when out of range.
#include "capture_fixture.h"
#include "capture_open.h"
#include "capture_settings.h"
#include "comm.h"

#include <fstream>

using namespace capturetest;

namespace {

class CaptureSettingsFile : public WorkDirTest {
protected:
    void Write(const std::string& text) { std::ofstream("system.ini", std::ios::binary) << text; }
    // What LoadTransferSettings makes of the file: the settings, or "!" and
    // the error.
    std::string Load(TransferSettings* settings) {
        std::string error;
        if (!LoadTransferSettings("system.ini", "system.ini", settings, &error))
            return "!" + error;
        return std::to_string(settings->packetSize) + "/" + std::to_string(settings->ackPauseMs);
    }
};

TEST_F(CaptureSettingsFile, ReadBackUnderTheReadersRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "200/50"}, // no file: the camera's own pace
        {"[comms]\nPort=pts/1\n", "200/50"},
        {"[comms]\nPort=pts/1\n[capture]\nPacketSize=512\nAckPause=0\n", "512/0"},
        {"[capture]\r\n  PacketSize = 64 \r\nAckPause=1000\r\n", "64/1000"},
        {"[capture]\nAckPause=7\n", "200/7"},
        {"[capture]\nPacketSize=\nPacketSize=300\n", "300/50"}, // an empty value counts as none
        {"[capture]\nPacketSizeBytes=256\n", "256/50"},         // more letters after the key
        {"[capture]\nPacketSize=+128\n", "128/50"},
        {"[capture] \nPacketSize=512\n", "200/50"}, // not the header: a blank after "]"
        {"[Capture]\nPacketSize=512\n", "200/50"},  // section names are case-sensitive
        {"PacketSize=512\n[capture]\n", "200/50"},  // before the section
        {"[capture]\nPacketSize=300\n[other]\n[capture]\nAckPause=0\n", "300/50"}, // first only
        {"[capture]\npacketsize=512\n", "200/50"}, // keys are case-sensitive
    };
    for (const auto& [text, expected] : cases) {
        if (*text)
            Write(text);
        else
            std::remove("system.ini");
        TransferSettings settings;
        EXPECT_EQ(Load(&settings), expected) << text;
    }
}

TEST_F(CaptureSettingsFile, OutOfRangeIsRefusedWithValueKeyAndRange) {
    const std::pair<const char*, const char*> cases[] = {
        {"PacketSize=63", "PacketSize=63 in [capture] of system.ini is out of range: allowed 64 "
                          "to 512"},
        {"PacketSize=513", "PacketSize=513 in [capture] of system.ini is out of range: allowed "
                           "64 to 512"},
        {"PacketSize=-200", "PacketSize=-200 in [capture] of system.ini is out of range: allowed "
                            "64 to 512"},
        {"PacketSize=4294967496", "PacketSize=4294967496 in [capture] of system.ini is out of "
                                  "range: allowed 64 to 512"},
        {"PacketSize=0x200", "PacketSize=0x200 in [capture] of system.ini is not a whole number: "
                             "allowed 64 to 512"},
        {"PacketSize=2 00", "PacketSize=2 00 in [capture] of system.ini is not a whole number: "
                            "allowed 64 to 512"},
        {"AckPause=1001", "AckPause=1001 in [capture] of system.ini is out of range: allowed 0 "
                          "to 1000 ms"},
        {"AckPause=-1", "AckPause=-1 in [capture] of system.ini is out of range: allowed 0 to "
                        "1000 ms"},
        {"AckPause=50ms", "AckPause=50ms in [capture] of system.ini is not a whole number: "
                          "allowed 0 to 1000 ms"},
        {"AckPause=+", "AckPause=+ in [capture] of system.ini is not a whole number: allowed 0 "
                       "to 1000 ms"},
    };
    for (const auto& [line, message] : cases) {
        Write(std::string("[capture]\n") + line + "\n");
        TransferSettings settings;
        EXPECT_EQ(Load(&settings), std::string("!") + message) << line;
    }
}

// The new section leaves [comms] as it was read before.
TEST_F(CaptureSettingsFile, CommsUnchangedBesideIt) {
    Write("[comms]\nPort=nodev\nSpeed=115200\n[capture]\nPacketSize=512\nSpeed=300\n");
    const LineSettings line = ReadSettings("system.ini").line;
    EXPECT_EQ(line.port, "nodev");
    EXPECT_EQ(line.speed, 115200u);
    TransferSettings settings;
    EXPECT_EQ(Load(&settings), "512/50");
}

} // namespace
