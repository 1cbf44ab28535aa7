// camsim's own behaviour where the capture tests do not reach: its command
// line, the pictures it generates (size, counter, dump), raw sizes and layouts, the
// modem dialogue, the hang-up and babble faults, and how it measures the
// acknowledgements of a direct transfer. The protocol details are exercised
// by the capture tests against the real capture code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camsim_process.h"
#include "picture_faults.h"
#include "testcard.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The program's end of the line, as a test sees it.
class Line {
public:
    explicit Line(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_NOCTTY); }
    ~Line() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    void Write(const Bytes& b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    void Write(const std::string& s) { Write(Bytes(s.begin(), s.end())); }
    // Exactly n bytes, or fewer if the deadline passes first.
    Bytes Read(size_t n, std::chrono::milliseconds deadline = 3s) {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + deadline;
        while (out.size() < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[4096];
            ssize_t r = read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    std::string ReadText(size_t n) {
        Bytes b = Read(n);
        return std::string(b.begin(), b.end());
    }

private:
    int fd_ = -1;
};

Bytes Cmd(uint8_t id, uint8_t p1 = 0, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0) {
    return {0xAA, id, p1, p2, p3, p4};
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileText(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

struct Dimensions {
    int width = 0, height = 0;
};

Dimensions JpegDimensions(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    Dimensions d;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK)
        d = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
    jpeg_destroy_decompress(&cinfo);
    return d;
}

class CamSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/camsim_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        EXPECT_TRUE(sim_.Stop()) << "camsim did not end cleanly on SIGTERM";
        std::remove((dir_ + "/served.jpg").c_str());
        std::remove((dir_ + "/served.raw").c_str());
        std::remove((dir_ + "/traffic.log").c_str());
        std::remove(StatsPath().c_str());
        rmdir(dir_.c_str());
    }
    void Start(std::vector<std::string> args) {
        args.insert(args.end(), {"--dump", dir_});
        ASSERT_TRUE(sim_.Start(args));
        line_ = std::make_unique<Line>(sim_.DevicePath());
        ASSERT_TRUE(line_->IsOpen());
    }
    std::string LogPath() const { return dir_ + "/traffic.log"; }
    std::string StatsPath() const { return dir_ + "/stats.json"; }
    // Stops camsim, which writes its stats file as it ends, and reads it.
    CamSimStats StopAndReadStats() {
        EXPECT_TRUE(sim_.Stop());
        CamSimStats stats;
        EXPECT_TRUE(ReadCamSimStats(StatsPath(), &stats)) << FileText(StatsPath());
        return stats;
    }
    void Sync() {
        line_->Write(Cmd(0x0D));
        EXPECT_EQ(line_->Read(12), (Bytes{0xAA, 0x0E, 0x0D, 0, 0, 0, 0xAA, 0x0D, 0, 0, 0, 0}));
        line_->Write(Cmd(0x0E, 0x0D));
    }
    // A whole direct run as the capture code makes it; returns the picture.
    Bytes DirectPicture(uint8_t type, uint8_t resolution) {
        Sync();
        line_->Write(Cmd(0x01, 0, type, 3, resolution));
        EXPECT_EQ(line_->Read(6).at(1), 0x0E);
        line_->Write(Cmd(0x06, 0x08, 0xC8));
        EXPECT_EQ(line_->Read(6).at(1), 0x0E);
        bool jpeg = type == 7;
        line_->Write(Cmd(0x04, jpeg ? 0x05 : 0x02));
        EXPECT_EQ(line_->Read(6).at(1), 0x0E);
        Bytes data = line_->Read(6);
        if (data.size() != 6 || data[1] != 0x0A)
            return {};
        size_t length = data[3] | data[4] << 8 | data[5] << 16;
        Bytes picture;
        if (!jpeg) {
            line_->Write(Cmd(0x0E, 0x0A));
            picture = line_->Read(length);
            line_->Write(Cmd(0x0E, 0x0A));
            return picture;
        }
        line_->Write(Cmd(0x0E));
        for (unsigned n = 1; picture.size() < length; ++n) {
            Bytes header = line_->Read(4);
            if (header.size() != 4)
                return {};
            size_t s = header[2] | header[3] << 8;
            EXPECT_LE(s, 200u);
            Bytes body = line_->Read(s + 2);
            picture.insert(picture.end(), body.begin(), body.begin() + std::min(s, body.size()));
            bool last = picture.size() >= length;
            line_->Write(Cmd(0x0E, 0, 0, last ? 0xF0 : n & 0xFF, last ? 0xF0 : n >> 8));
        }
        return picture;
    }
    Bytes BoardPicture() {
        line_->Write(Bytes{0x02, 0x31, 0x39, 0x3D, 0x01, 0x4D, 0x03});
        EXPECT_EQ(line_->Read(6), (Bytes{0x02, 0x39, 0x31, 0x06, 0x00, 0x03}));
        line_->Write(Bytes{0x02, 0x31, 0x39, 0x3C, 0x00, 0x03});
        EXPECT_EQ(line_->Read(6), (Bytes{0x02, 0x39, 0x31, 0x06, 0x00, 0x03}));
        Bytes picture;
        for (;;) {
            Bytes head = line_->Read(5);
            if (head.size() != 5)
                return {};
            Bytes rest = line_->Read(head[4] + 1u);
            EXPECT_EQ(rest.back(), 0x03);
            if (head[3] == 0x04)
                return picture;
            EXPECT_EQ(head[3], 0x12);
            EXPECT_LE(head[4], 194);
            picture.insert(picture.end(), rest.begin(), rest.end() - 1);
        }
    }

    std::string dir_;
    CamSimProcess sim_;
    std::unique_ptr<Line> line_;
};

int RunStatus(const std::string& args) {
    std::string cmd = std::string(CAMSIM_PATH) + " " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CamSimCommandLine, HelpAndBadUsage) {
    EXPECT_EQ(RunStatus("--help"), 0);
    EXPECT_EQ(RunStatus("--no-such-option"), 2);
    EXPECT_EQ(RunStatus("--fault no-such-fault"), 2);
    EXPECT_EQ(RunStatus("--fault stop-after"), 2); // needs a value
    EXPECT_EQ(RunStatus("--fault silent=1"), 2);   // takes none
    EXPECT_EQ(RunStatus("--board-chunk 195"), 2);  // more than a frame holds
    EXPECT_EQ(RunStatus("--picture /no/such/file"), 2);
    EXPECT_EQ(RunStatus("--expect-line fast"), 2);
    EXPECT_EQ(RunStatus("--expect-line 0"), 2);
    EXPECT_EQ(RunStatus("--expect-line 38400,rtscts=2"), 2);
    EXPECT_EQ(RunStatus("--expect-line 38400,parity=odd"), 2);
    EXPECT_EQ(RunStatus("--expect-line"), 2);
    EXPECT_EQ(RunStatus("--min-ack-gap -1"), 2);
    EXPECT_EQ(RunStatus("--stats"), 2);
    EXPECT_EQ(RunStatus("--fault babble=1"), 2);
    EXPECT_EQ(RunStatus("--raw-layout rgb565"), 2);
    EXPECT_EQ(RunStatus("--raw-layout"), 2);
    EXPECT_EQ(RunStatus("--speed 0"), 2);
    EXPECT_EQ(RunStatus("--speed fast"), 2);
    EXPECT_EQ(RunStatus("--speed 57600 --expect-line 9600"), 2); // one or the other
    EXPECT_EQ(RunStatus("--expect-line 9600 --speed 57600"), 2);
    EXPECT_EQ(RunStatus("--modem-result"), 2);
    EXPECT_EQ(RunStatus("--modem-result 'NO SUCH WORD'"), 2);
    EXPECT_EQ(RunStatus("--modem-result busy"), 2); // modems answer in capitals
    EXPECT_EQ(RunStatus("--pace"), 2);
    EXPECT_EQ(RunStatus("--pace 0"), 2);
    EXPECT_EQ(RunStatus("--pace wire"), 2); // a speed, "line" or "off"
}

// The chart's picture faults: their values taken within range, refused
// outside it with the fault and the range named.
TEST(CamSimCommandLine, ChartPictureFaultsTakeTheirRangesOnly) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"tilt=3", true},          {"tilt=-1", false},       {"vignetting=0.4", true},
        {"vignetting=1.5", false}, {"gamma=2.2", true},      {"gamma=0", false},
        {"hot=5", true},           {"hot=5,80", true},       {"hot=5,0", false},
        {"hot=5,", false},         {"cluster=4", true},      {"cluster=2.5", false},
        {"channel-stuck=3", true}, {"channel-stuck=x", false},
    };
    for (const Case& c : cases) {
        camsim::PictureFaults f;
        std::string error;
        EXPECT_EQ(camsim::ParsePictureFault(c.text, f, error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind("bad value for picture fault ", 0), 0u) << c.text << ": " << error;
        }
    }
    camsim::PictureFaults f;
    std::string error;
    ASSERT_TRUE(camsim::ParsePictureFault("hot=7,90", f, error));
    EXPECT_EQ(f.hot, 7);
    EXPECT_EQ(f.hotLevels, 90);
    EXPECT_EQ(RunStatus("--chart --picture-fault vignetting=2"), 2);
}

// Left to itself camsim keeps time like a wire at the speed the program set
// (a capture against it takes the time it would on a wire); "off" is asked for.
TEST_F(CamSimTest, PacesAtTheLinesSpeedUnlessToldOff) {
    sim_.KeepDefaultPace();
    Start({"--stats", StatsPath()});
    EXPECT_EQ(StopAndReadStats().Text("pace"), "line");
    Start({"--stats", StatsPath(), "--pace", "off"});
    EXPECT_EQ(StopAndReadStats().Text("pace"), "null");
}

TEST_F(CamSimTest, ReadyLineNamesAShortPortAndStopsCleanlyOnSigterm) {
    Start({});
    EXPECT_EQ(sim_.Port().compare(0, 4, "pts/"), 0) << sim_.Port();
    EXPECT_LE(sim_.Port().size(), 7u);
    EXPECT_TRUE(sim_.Stop());
}

TEST_F(CamSimTest, DirectTestCardHasTheAskedSizeAndANewCounterEachTime) {
    Start({});
    struct Case {
        uint8_t code;
        Dimensions size;
    } cases[] = {{1, {80, 60}}, {3, {160, 120}}, {5, {320, 240}}, {7, {640, 480}}};
    Bytes previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        Bytes picture = DirectPicture(7, c.code);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture, ReadFile(dir_ + "/served.jpg"));
        Dimensions d = JpegDimensions(picture);
        EXPECT_EQ(d.width, c.size.width);
        EXPECT_EQ(d.height, c.size.height);
        previous = picture;
    }
    // Same resolution again: the counter makes it a different picture.
    EXPECT_NE(DirectPicture(7, 7), previous);
}

TEST_F(CamSimTest, RawPicturesHaveTheCameraSizes) {
    Start({});
    struct Case {
        uint8_t type, code;
        size_t bytes;
    } cases[] = {{1, 1, 80 * 60 / 4},
                 {2, 3, 160 * 120 / 2},
                 {3, 5, 320 * 240},
                 {5, 1, 80 * 60 * 3 / 2},
                 {6, 7, 640 * 480 * 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        Bytes picture = DirectPicture(c.type, c.code);
        EXPECT_EQ(picture.size(), c.bytes);
        EXPECT_EQ(picture, ReadFile(dir_ + "/served.raw"));
    }
}

// The raw pattern is the same every time, in the layout asked for each type
// and in the type's usual layout otherwise (its bytes as testcard.h packs
// them, compared pixel by pixel in tests/picture).
TEST_F(CamSimTest, RawPatternComesInTheLayoutAskedForEachType) {
    Start({"--raw-layout", "rgb565-le", "--raw-layout", "grey2-low"});
    const struct {
        uint8_t type;
        const char* layout;
    } cases[] = {{6, "rgb565-le"}, {1, "grey2-low"}, {5, "rgb444"}, {3, "grey8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const Bytes picture = DirectPicture(c.type, 1);
        EXPECT_EQ(picture, camsim::MakeRawPicture({80, 60}, c.type, c.layout));
        EXPECT_EQ(DirectPicture(c.type, 1), picture) << "no counter in the raw pattern";
    }
    // The usual 16-bit layout is another packing of the same pattern.
    EXPECT_NE(camsim::MakeRawPicture({80, 60}, 6, ""), DirectPicture(6, 1));
}

TEST_F(CamSimTest, BoardPictureIsAPaddedTestCardAndTheLogShowsTheTraffic) {
    std::string log = LogPath();
    Start({"--fault", "jpeg-size=30000", "--log", log});
    Bytes picture = BoardPicture();
    EXPECT_EQ(picture, ReadFile(dir_ + "/served.jpg"));
    Dimensions d = JpegDimensions(picture);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    EXPECT_NEAR(static_cast<double>(picture.size()), 30000.0, 8.0);

    // The line's settings as the first input found them, then the traffic.
    std::ifstream in(log);
    std::string first;
    ASSERT_TRUE(std::getline(in, first));
    EXPECT_NE(first.find(" line "), std::string::npos) << first;
    EXPECT_NE(first.find(" 8N1 rtscts=0 ixon=0 ixoff=0 parodd=0 cmspar=0"), std::string::npos)
        << first;
    std::string second;
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_NE(second.find(" rx 02 31 39 3d 01 4d 03"), std::string::npos) << second;
    std::string third;
    ASSERT_TRUE(std::getline(in, third));
    EXPECT_NE(third.find(" tx 02 39 31 06 00 03"), std::string::npos) << third;
    // Nothing changed the settings: logged once only.
    EXPECT_EQ(CamSimLogLines(log, "line").size(), 1u);
}

TEST_F(CamSimTest, ModemAnswersOnlyAsAModemUntilConnected) {
    Start({"--modem", "--connect-delay", "50"});
    line_->Write(Cmd(0x0D)); // not connected: no camera yet
    EXPECT_TRUE(line_->Read(1, 200ms).empty());
    line_->Write("\r\n"); // ends the junk line above, like an empty init string
    EXPECT_EQ(line_->ReadText(4), "OK\r\n");
    line_->Write("ATZ\r\n");
    EXPECT_EQ(line_->ReadText(4), "OK\r\n");
    line_->Write("ATD5551234\r\n");
    EXPECT_EQ(line_->ReadText(9), "CONNECT\r\n");
    Sync();
    line_->Write("+++");
    EXPECT_EQ(line_->ReadText(12), "NO CARRIER\r\n");
    line_->Write(Cmd(0x0D)); // hung up: the camera is gone again
    EXPECT_TRUE(line_->Read(1, 200ms).empty());
}

// Any other result word than CONNECT: said once, and the call stays down,
// so the camera does not answer.
TEST_F(CamSimTest, ModemResultWordIsAnsweredAndLeavesTheCallDown) {
    Start({"--modem-result", "NO DIALTONE", "--connect-delay", "0"}); // implies --modem
    line_->Write("ATZ\r\n");
    EXPECT_EQ(line_->ReadText(4), "OK\r\n");
    line_->Write("ATD5551234\r\n");
    EXPECT_EQ(line_->ReadText(13), "NO DIALTONE\r\n");
    line_->Write(Cmd(0x0D));
    EXPECT_TRUE(line_->Read(1, 200ms).empty());
}

TEST_F(CamSimTest, HangupFaultEndsTheProgramWithStatus3AfterTheFramesWereRead) {
    Start({"--fault", "hangup-after=2", "--board-chunk", "100"});
    line_->Write(Bytes{0x02, 0x31, 0x39, 0x3C, 0x00, 0x03});
    EXPECT_EQ(line_->Read(6), (Bytes{0x02, 0x39, 0x31, 0x06, 0x00, 0x03}));
    EXPECT_EQ(line_->Read(2 * 106).size(), 2 * 106u);
    int code = 0;
    ASSERT_TRUE(sim_.WaitExit(5s, &code));
    EXPECT_EQ(code, 3);
}

// ---- acknowledgements of a direct transfer -------------------------------

// Sync, INIT, packet size, then GET_PICTURE; with earlyAck the
// acknowledgement of CMD_DATA goes in the same write as GET_PICTURE, so
// camsim reads both together, before CMD_DATA has even gone out: too soon
// on any machine. Returns the announced length (0 on a failure).
size_t RequestPicture(Line& line, uint8_t type, uint8_t resolution, bool earlyAck) {
    line.Write(Cmd(0x0D));
    EXPECT_EQ(line.Read(12).size(), 12u);
    line.Write(Cmd(0x0E, 0x0D));
    line.Write(Cmd(0x01, 0, type, 3, resolution));
    EXPECT_EQ(line.Read(6).at(1), 0x0E);
    line.Write(Cmd(0x06, 0x08, 0xC8));
    EXPECT_EQ(line.Read(6).at(1), 0x0E);
    bool jpeg = type == 7;
    Bytes get = Cmd(0x04, jpeg ? 0x05 : 0x02);
    if (earlyAck) {
        Bytes ack = jpeg ? Cmd(0x0E) : Cmd(0x0E, 0x0A);
        get.insert(get.end(), ack.begin(), ack.end());
    }
    line.Write(get);
    EXPECT_EQ(line.Read(6).at(1), 0x0E);
    Bytes data = line.Read(6);
    if (data.size() != 6 || data[1] != 0x0A)
        return 0;
    return data[3] | data[4] << 8 | data[5] << 16;
}

// Reads JPEG packets from number `first` on, each acknowledged after
// `pause`, until `length` bytes have come. Returns the number of packets;
// a packet out of order fails the test.
unsigned ReadPacketsPausing(Line& line, size_t length, unsigned first,
                            std::chrono::milliseconds pause) {
    size_t got = 0;
    unsigned n = first;
    while (got < length) {
        Bytes header = line.Read(4);
        if (header.size() != 4) {
            ADD_FAILURE() << "packet " << n << " did not come";
            return n - first;
        }
        EXPECT_EQ(header[0] | header[1] << 8, int(n)) << "packet out of order";
        size_t s = header[2] | header[3] << 8;
        EXPECT_EQ(line.Read(s + 2).size(), s + 2);
        got += s;
        ++n;
        bool last = got >= length;
        // The camera's pause is the stimulus here: the sleep guarantees
        // camsim sees at least this gap.
        std::this_thread::sleep_for(pause);
        line.Write(Cmd(0x0E, 0, 0, last ? 0xF0 : n & 0xFF, last ? 0xF0 : n >> 8));
    }
    return n - first;
}

TEST_F(CamSimTest, AcknowledgementsSoonerThanThePauseAreCountedAndLogged) {
    Start({"--log", LogPath(), "--stats", StatsPath()});
    // JPEG: the first acknowledgement too soon, every other one after 60 ms.
    size_t length = RequestPicture(*line_, 7, 1, true);
    ASSERT_GT(length, 0u);
    // Answered although too soon: packet 0 follows CMD_DATA at once.
    unsigned packets = ReadPacketsPausing(*line_, length, 0, 60ms);
    EXPECT_EQ(packets, (length + 199) / 200);
    // Raw: the start acknowledgement too soon, the end one after 60 ms.
    size_t rawLength = RequestPicture(*line_, 3, 1, true);
    ASSERT_EQ(rawLength, 80u * 60u);
    EXPECT_EQ(line_->Read(rawLength).size(), rawLength);
    std::this_thread::sleep_for(60ms);
    line_->Write(Cmd(0x0E, 0x0A));
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return CamSimLogLines(LogPath(), "ack").size() >= 3 + packets; }, 5s));

    std::vector<std::string> acks = CamSimLogLines(LogPath(), "ack");
    ASSERT_EQ(acks.size(), 3u + packets);
    EXPECT_EQ(acks.front(), "jpeg-first gap 0.000 pause 100 too-soon");
    EXPECT_EQ(acks[acks.size() - 2], "raw-start gap 0.000 pause 50 too-soon");
    for (size_t i = 1; i < acks.size(); ++i) {
        if (i != acks.size() - 2) {
            EXPECT_EQ(acks[i].find("too-soon"), std::string::npos) << acks[i];
        }
    }

    CamSimStats st = StopAndReadStats();
    struct Expected {
        const char* kind;
        double acks, tooSoon, minGapAtLeast;
    } expected[] = {{"jpeg_first", 1, 1, 0},
                    {"jpeg_packet", double(packets), 0, 60},
                    {"raw_start", 1, 1, 0},
                    {"raw_end", 1, 0, 60}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.kind);
        const std::string k = e.kind;
        EXPECT_EQ(st.Number(k + "_acks"), e.acks);
        EXPECT_EQ(st.Number(k + "_too_soon"), e.tooSoon);
        EXPECT_EQ(st.Number(k + "_ignored"), 0);
        EXPECT_GE(st.Number(k + "_min_gap_ms"), e.minGapAtLeast);
        // The median and the 95th percentile lie between the smallest gap
        // and the largest; with one acknowledgement all three are it.
        EXPECT_GE(st.Number(k + "_median_gap_ms"), st.Number(k + "_min_gap_ms"));
        EXPECT_GE(st.Number(k + "_p95_gap_ms"), st.Number(k + "_median_gap_ms"));
        if (e.acks == 1) {
            EXPECT_EQ(st.Number(k + "_p95_gap_ms"), st.Number(k + "_min_gap_ms"));
        }
        if (e.tooSoon > 0) {
            EXPECT_EQ(st.Number(k + "_min_gap_ms"), 0);
        }
    }
    EXPECT_EQ(st.Number("too_soon"), 2);
    EXPECT_EQ(st.Number("acks"), 3 + packets);
    // Real JSON, for any reader.
    std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + StatsPath() +
                      " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << FileText(StatsPath());
}

// With --min-ack-gap, an acknowledgement that comes too soon is ignored as a
// busy camera would: nothing is sent for it, and the next one is answered.
TEST_F(CamSimTest, MinAckGapIgnoresAnAcknowledgementThatComesTooSoon) {
    Start({"--log", LogPath(), "--stats", StatsPath(), "--min-ack-gap", "50"});
    size_t length = RequestPicture(*line_, 7, 1, true);
    ASSERT_GT(length, 0u);
    ASSERT_TRUE(testutil::WaitFor([&] { return !CamSimLogLines(LogPath(), "ack").empty(); }, 5s));
    EXPECT_EQ(CamSimLogLines(LogPath(), "ack").front(),
              "jpeg-first gap 0.000 pause 100 too-soon ignored");
    // Well after CMD_DATA: answered. Had the early one been answered too,
    // packet 0 would come twice and the packets would be out of order.
    std::this_thread::sleep_for(120ms);
    line_->Write(Cmd(0x0E));
    unsigned packets = ReadPacketsPausing(*line_, length, 0, 60ms);
    EXPECT_EQ(packets, (length + 199) / 200);
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return CamSimLogLines(LogPath(), "ack").size() >= 2 + packets; }, 5s));

    CamSimStats st = StopAndReadStats();
    EXPECT_EQ(st.Number("jpeg_first_acks"), 2);
    EXPECT_EQ(st.Number("jpeg_first_too_soon"), 1);
    EXPECT_EQ(st.Number("jpeg_first_ignored"), 1);
    EXPECT_EQ(st.Number("jpeg_packet_acks"), packets);
    EXPECT_EQ(st.Number("jpeg_packet_ignored"), 0);
    EXPECT_EQ(st.Number("ignored"), 1);
}

// ---- babble ---------------------------------------------------------------

struct BabbleCase {
    const char* fault;
    const char* logged; // the log's babble line as it starts
};

void PrintTo(const BabbleCase& c, std::ostream* os) {
    *os << c.fault;
}

class CamSimBabble : public CamSimTest, public ::testing::WithParamInterface<BabbleCase> {};

const Bytes kBoardAck{0x02, 0x39, 0x31, 0x06, 0x00, 0x03};

// Checks that `bytes` hold no valid frame to us however a receiver hunts for
// one: STX only where a frame starts (babble-stx) or nowhere (babble).
void ExpectNoValidFrame(const char* fault, const Bytes& bytes) {
    if (std::string(fault) == "babble") {
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x02), 0);
        return;
    }
    size_t pos = 0, wrongAddress = 0, noEtx = 0;
    while (pos + 5 <= bytes.size()) {
        ASSERT_EQ(bytes[pos], 0x02) << "at " << pos;
        size_t len = 6 + bytes[pos + 4];
        ASSERT_LE(bytes[pos + 4], 194);
        if (pos + len > bytes.size())
            break;
        EXPECT_EQ(std::count(bytes.begin() + long(pos) + 1, bytes.begin() + long(pos + len), 0x02),
                  0)
            << "STX inside the frame at " << pos;
        bool toUs = bytes[pos + 1] == 0x39;
        bool etx = bytes[pos + len - 1] == 0x03;
        EXPECT_FALSE(toUs && etx) << "a valid frame at " << pos;
        wrongAddress += !toUs;
        noEtx += !etx;
        pos += len;
    }
    EXPECT_GT(wrongAddress, 10u);
    EXPECT_GT(noEtx, 10u);
}

TEST_P(CamSimBabble, EndlessAfterTheAcknowledgementUntilTheNextCommand) {
    const BabbleCase& c = GetParam();
    Start({"--fault", c.fault, "--log", LogPath(), "--stats", StatsPath()});
    line_->Write(Bytes{0x02, 0x31, 0x39, 0x3C, 0x00, 0x03});
    EXPECT_EQ(line_->Read(6), kBoardAck);
    constexpr size_t kMany = 256 * 1024; // far more than any picture here
    Bytes babble = line_->Read(kMany, 20s);
    ASSERT_EQ(babble.size(), kMany);
    ExpectNoValidFrame(c.fault, babble);

    // A new command ends it: its acknowledgement comes, after at most what
    // was already on its way.
    line_->Write(Bytes{0x02, 0x31, 0x39, 0x3D, 0x01, 0x4D, 0x03});
    Bytes after;
    auto found = [&] {
        return std::search(after.begin(), after.end(), kBoardAck.begin(), kBoardAck.end()) !=
               after.end();
    };
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!found() && std::chrono::steady_clock::now() < end && after.size() < 16 * kMany) {
        Bytes more = line_->Read(4096, 200ms);
        after.insert(after.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(found()) << "no acknowledgement of '=' in " << after.size() << " bytes";
    EXPECT_TRUE(line_->Read(1, 300ms).empty()) << "still babbling";

    CamSimStats st = StopAndReadStats();
    EXPECT_GE(st.Number("babble_bytes"), double(kMany));
    std::vector<std::string> logged = CamSimLogLines(LogPath(), "babble");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], c.logged);
    EXPECT_EQ(logged[1], "off " + st.Text("babble_bytes") + " bytes");
    // The babble itself is not logged byte by byte.
    EXPECT_EQ(CamSimLogLines(LogPath(), "tx").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, CamSimBabble,
                         ::testing::Values(BabbleCase{"babble", "on noise"},
                                           BabbleCase{"babble-stx", "on frames"}),
                         [](const auto& info) {
                             std::string n = info.param.fault;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
