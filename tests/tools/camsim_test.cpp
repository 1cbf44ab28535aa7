// camsim's own behaviour where the capture tests do not reach: its command
// line, the pictures it generates (size, counter, dump), raw sizes, the
// modem dialogue and the hang-up fault. The protocol details are exercised
// by the capture tests against the real capture code.
#include <gtest/gtest.h>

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
#include <unistd.h>
#include <vector>

#include "camsim_process.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The program's end of the line, as a test sees it.
class Line {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. A failed
    // open leaves -1, which IsOpen reports.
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
        // One deadline for the whole read: each poll gets only the time left, so bytes trickling
        // in cannot extend it.
        auto end = std::chrono::steady_clock::now() + deadline;
        while (out.size() < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // A negative time-out would make poll wait for ever, so a deadline already past is
            // caught first.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buf[4096];
            // Asks for no more than is missing, so the bytes of the next reply stay in the line
            // for the next Read.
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
        // mkdtemp writes the final name into this array, so it must be writable and is copied to
        // dir_ only afterwards.
        char tmpl[] = "/tmp/camsim_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Stops camsim before the files go, as it could still write them. rmdir removes only an
        // empty directory, so a new kind of dump file needs its own remove here.
        EXPECT_TRUE(sim_.Stop()) << "camsim did not end cleanly on SIGTERM";
        std::remove((dir_ + "/served.jpg").c_str());
        std::remove((dir_ + "/served.raw").c_str());
        std::remove((dir_ + "/traffic.log").c_str());
        rmdir(dir_.c_str());
    }
    void Start(std::vector<std::string> args) {
        args.insert(args.end(), {"--dump", dir_});
        ASSERT_TRUE(sim_.Start(args));
        line_ = std::make_unique<Line>(sim_.DevicePath());
        ASSERT_TRUE(line_->IsOpen());
    }
    void Sync() {
        line_->Write(Cmd(0x0D));
        // Two frames in one read: the acknowledgement 0x0E naming 0x0D, then camsim's own 0x0D,
        // which the last write acknowledges.
        EXPECT_EQ(line_->Read(12), (Bytes{0xAA, 0x0E, 0x0D, 0, 0, 0, 0xAA, 0x0D, 0, 0, 0, 0}));
        line_->Write(Cmd(0x0E, 0x0D));
    }
    // A whole direct run as the capture code makes it; returns the picture.
    Bytes DirectPicture(uint8_t type, uint8_t resolution) {
        Sync();
        line_->Write(Cmd(0x01, 0, type, 3, resolution));
        // at() throws on a reply cut short, which fails the test instead of reading past the end.
        EXPECT_EQ(line_->Read(6).at(1), 0x0E);
        line_->Write(Cmd(0x06, 0x08, 0xC8));
        EXPECT_EQ(line_->Read(6).at(1), 0x0E);
        bool jpeg = type == 7;
        line_->Write(Cmd(0x04, jpeg ? 0x05 : 0x02));
        EXPECT_EQ(line_->Read(6).at(1), 0x0E);
        Bytes data = line_->Read(6);
        if (data.size() != 6 || data[1] != 0x0A)
            return {};
        // The length takes three bytes, lowest first: 640 x 480 x 2 = 614400 is 0x096000 and
        // arrives as 00 60 09.
        size_t length = data[3] | data[4] << 8 | data[5] << 16;
        Bytes picture;
        // A raw picture comes as one unbroken run of bytes, with an acknowledgement of 0x0A before
        // and after it.
        if (!jpeg) {
            line_->Write(Cmd(0x0E, 0x0A));
            picture = line_->Read(length);
            line_->Write(Cmd(0x0E, 0x0A));
            return picture;
        }
        line_->Write(Cmd(0x0E));
        // A JPEG comes in packets, each asked for by the acknowledgement before it: a 4-byte
        // header with the body size in its last two bytes, the body, then 2 bytes that are read
        // but not kept.
        for (unsigned n = 1; picture.size() < length; ++n) {
            Bytes header = line_->Read(4);
            if (header.size() != 4)
                return {};
            size_t s = header[2] | header[3] << 8;
            EXPECT_LE(s, 200u);
            Bytes body = line_->Read(s + 2);
            picture.insert(picture.end(), body.begin(), body.begin() + std::min(s, body.size()));
            bool last = picture.size() >= length;
            // The acknowledgement carries the packet number, counted from 1, low byte first:
            // packet 258 gives 02 01. The last packet is answered with F0 F0 instead.
            line_->Write(Cmd(0x0E, 0, 0, last ? 0xF0 : n & 0xFF, last ? 0xF0 : n >> 8));
        }
        return picture;
    }
    // A board frame starts with 0x02 and ends with 0x03; its fourth byte tells the kind and its
    // fifth counts the data bytes. Kind 0x12 carries picture data and 0x04 ends the picture. Data
    // frames are not acknowledged, and the total size is unknown until the end.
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
            // The data and the closing 0x03, which is left out of the picture below: a full frame
            // of 194 bytes needs 195 more.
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
    // system gives a wait status that has to be decoded; -1 stands for a shell that did not exit
    // normally. Fit only for arguments that make camsim end by itself, since system waits for it.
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
}

TEST_F(CamSimTest, ReadyLineNamesAShortPortAndStopsCleanlyOnSigterm) {
    Start({});
    EXPECT_EQ(sim_.Port().compare(0, 4, "pts/"), 0) << sim_.Port();
    // Room for pts/ and up to three digits.
    EXPECT_LE(sim_.Port().size(), 7u);
    // TearDown calls Stop again and expects true, so a second stop must also count as clean.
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
    // The sizes follow from the bits per pixel: 2 for type 1, 4 for type 2, 8 for type 3, 12 for
    // type 5 and 16 for type 6. Type 1 at 80 x 60 thus gives 1200 bytes.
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

TEST_F(CamSimTest, BoardPictureIsAPaddedTestCardAndTheLogShowsTheTraffic) {
    std::string log = dir_ + "/traffic.log";
    Start({"--fault", "jpeg-size=30000", "--log", log});
    Bytes picture = BoardPicture();
    EXPECT_EQ(picture, ReadFile(dir_ + "/served.jpg"));
    Dimensions d = JpegDimensions(picture);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    // Padding need not hit the size exactly: 29992 to 30008 passes. At 194 bytes a frame at most,
    // that takes 155 frames or more.
    EXPECT_NEAR(static_cast<double>(picture.size()), 30000.0, 8.0);

    // Read while camsim is still running, so its lines must already have reached the file.
    std::ifstream in(log);
    std::string first;
    ASSERT_TRUE(std::getline(in, first));
    EXPECT_NE(first.find(" rx 02 31 39 3d 01 4d 03"), std::string::npos) << first;
    std::string second;
    ASSERT_TRUE(std::getline(in, second));
    EXPECT_NE(second.find(" tx 02 39 31 06 00 03"), std::string::npos) << second;
}

TEST_F(CamSimTest, ModemAnswersOnlyAsAModemUntilConnected) {
    Start({"--modem", "--connect-delay", "50"});
    line_->Write(Cmd(0x0D)); // not connected: no camera yet
    // Silence can only be shown by waiting, so a short deadline replaces the usual 3 s.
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

TEST_F(CamSimTest, HangupFaultEndsTheProgramWithStatus3AfterTheFramesWereRead) {
    Start({"--fault", "hangup-after=2", "--board-chunk", "100"});
    line_->Write(Bytes{0x02, 0x31, 0x39, 0x3C, 0x00, 0x03});
    EXPECT_EQ(line_->Read(6), (Bytes{0x02, 0x39, 0x31, 0x06, 0x00, 0x03}));
    // Each frame is 5 bytes of head, 100 of data and the closing 0x03, 106 in all. Both are read
    // before the exit is awaited.
    EXPECT_EQ(line_->Read(2 * 106).size(), 2 * 106u);
    int code = 0;
    ASSERT_TRUE(sim_.WaitExit(5s, &code));
    EXPECT_EQ(code, 3);
}

} // namespace
