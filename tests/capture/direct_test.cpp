// The direct camera run against camsim over a pseudo-terminal: messages,
// bytes on the wire, picture files, and the failure branches.
#include "camsim_fixture.h"
#include "comm_fields.h"
#include "ordinary_user.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace capturetest;

namespace {

using Frame6 = std::array<uint8_t, 6>;

Frame6 Cmd(uint8_t id, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
    return {0xAA, id, p1, p2, p3, p4};
}

const Frame6 kSync = Cmd(CMD_SYNC, 0, 0, 0, 0);
const Frame6 kSyncAck = Cmd(CMD_ACK, 0x0D, 0, 0, 0);
const Frame6 kPacketSize = Cmd(CMD_SET_PACKET_SIZE, 0x08, 0xC8, 0, 0);
const Frame6 kRawAck = Cmd(CMD_ACK, 0x0A, 0, 0, 0);

// Splits what the system sent into its 6-byte frames.
std::vector<Frame6> Frames(const Bytes& rx) {
    EXPECT_EQ(rx.size() % 6, 0u) << "the system sends only 6-byte frames";
    std::vector<Frame6> out;
    for (size_t i = 0; i + 6 <= rx.size(); i += 6) {
        Frame6 f;
        std::copy(rx.begin() + long(i), rx.begin() + long(i) + 6, f.begin());
        out.push_back(f);
    }
    return out;
}

// Drops the leading CMD_SYNC frames (their number depends on how fast the
// simulator answered) and returns how many there were.
size_t StripSyncs(std::vector<Frame6>& frames) {
    size_t n = 0;
    while (n < frames.size() && frames[n] == kSync)
        ++n;
    frames.erase(frames.begin(), frames.begin() + long(n));
    return n;
}

const Message kSyncing{PROGRESS_STATUS, "Syncing with camera.."};
const Message kTaking{PROGRESS_STATUS, "Taking Picture..."};
const Message kGettingJpeg{PROGRESS_STATUS, "Getting image data..."};
const Message kGettingRaw{PROGRESS_STATUS, "Getting image data"};
const Message kTaken{PROGRESS_STATUS, "Picture taken"};
const Message kOk{Result(0), "OK"};
const Message kError1{Result(1), "Error"};
const Message kError2{Result(2), "Error"};
const Message kDone{PROGRESS_DONE, ""};

// The messages of a transfer of `length` announced bytes in packets or
// blocks of `per` bytes (the last one shorter), as far as `received` of them:
// the range (the packets the picture takes), then each step with the count
// and the bytes so far.
std::vector<Message> TransferMessages(uint32_t length, uint32_t received, uint32_t per = 200) {
    const uint32_t packets = (length + per - 1) / per;
    Progress range = Progress::Of(PROGRESS_RANGE);
    range.total = length;
    range.perPacket = per;
    range.packets = packets;
    std::vector<Message> out = {{range, ""}};
    for (uint32_t k = 0; k < received; ++k) {
        Progress step = range;
        step.kind = PROGRESS_STEP;
        step.received = k + 1;
        step.bytes = std::min<uint64_t>(uint64_t{k + 1} * per, length);
        out.push_back({step, "Reading packet " + std::to_string(k + 1)});
    }
    return out;
}

std::vector<Message> Cat(std::initializer_list<std::vector<Message>> parts) {
    std::vector<Message> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The acknowledgements of a JPEG transfer of `packets` packets: the one
// that asks for the first packet, then n after packet n, F0 F0 after the last.
std::vector<Frame6> JpegAcks(uint32_t packets) {
    std::vector<Frame6> out = {Cmd(CMD_ACK, 0, 0, 0, 0)};
    for (uint32_t n = 1; n < packets; ++n)
        out.push_back(Cmd(CMD_ACK, 0, 0, uint8_t(n & 0xFF), uint8_t(n >> 8)));
    out.push_back(Cmd(CMD_ACK, 0, 0, 0xF0, 0xF0));
    return out;
}

class DirectRun : public CamsimTest {
protected:
    std::vector<Message> Run(int resolutionCode, int pictureType) {
        EXPECT_EQ(testutil::OpenAsFileSays(gComm), 0);
        return RunCapture(0, resolutionCode, pictureType);
    }
};

// A whole JPEG capture at 160x120: a quick camera, and one that answers a
// SYNC only when the next comes in. The late answer to the second attempt
// (ACK and SYNC) is then still on the line after the sync; taken as the
// answers to INIT and SET_PACKET_SIZE it would put the run one frame behind
// and fail it. Either way the same frames go out (the leftovers are only
// read) and the same picture arrives.
struct JpegCase {
    const char* name;
    std::vector<std::string> camsimArgs;
    size_t syncs; // SYNC frames the run sends; 0: one or more
};

class DirectJpeg : public DirectRun, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(DirectJpeg, MessagesWireAndFile) {
    StartCamsim(GetParam().camsimArgs);
    WriteFileBytes("picture.jpg", kGoodPicture); // replaced by the new picture
    std::vector<Message> messages = Run(3, 7);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    ASSERT_GT(served.size(), 200u);
    const uint32_t packets = uint32_t((served.size() + 199) / 200);

    EXPECT_EQ(messages, Cat({{kSyncing, kTaking, kGettingJpeg},
                             TransferMessages(uint32_t(served.size()), packets),
                             {kTaken, kOk, kDone}}));
    EXPECT_EQ(ReadFileBytes("picture.jpg"), served);
    EXPECT_FALSE(FileExists("picture.jpg.partial"));
    EXPECT_EQ(lastDataUnits, packets);

    std::vector<Frame6> expected = {kSyncAck, Cmd(CMD_INIT, 0x00, 7, 0x03, 3), kPacketSize,
                                    Cmd(CMD_GET_PICTURE, 0x05, 0, 0, 0)};
    for (const Frame6& ack : JpegAcks(packets))
        expected.push_back(ack);
    const size_t syncs = GetParam().syncs;
    std::vector<Frame6> frames =
        Frames(Received(6 * (expected.size() + std::max<size_t>(syncs, 1))));
    if (syncs == 0)
        EXPECT_GE(StripSyncs(frames), 1u);
    else
        EXPECT_EQ(StripSyncs(frames), syncs);
    EXPECT_EQ(frames, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Direct, DirectJpeg,
    ::testing::Values(JpegCase{"QuickCamera", {}, 0},
                      JpegCase{"LateSyncAnswersArePassedOver", {"--fault", "slow-sync"}, 2},
                      // The first answer stops half-way through a frame when
                      // the attempt's wait ends: its rest, coming with the
                      // next answer, completes it instead of shifting every
                      // later frame by three bytes.
                      JpegCase{"AnAnswerCutByTheSyncWaitKeepsFramesAligned",
                               {"--fault", "split-sync"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectRun, RawPictureMessagesWireAndFile) {
    // The camera acknowledges two syncs before it sends its own: those
    // attempts are not failures.
    StartCamsim({"--fault", "sync-late=3"});
    std::vector<Message> messages = Run(1, 3);
    const Bytes served = ReadFileBytes(Served("served.raw"));
    ASSERT_GT(served.size(), 0u);
    ASSERT_EQ(served.size() % 200, 0u);
    const uint32_t blocks = uint32_t(served.size() / 200);

    EXPECT_EQ(messages, Cat({{kSyncing, kTaking, kGettingRaw},
                             TransferMessages(uint32_t(served.size()), blocks),
                             {kTaken, kOk, kDone}}));
    EXPECT_EQ(ReadFileBytes("picture.raw"), served);
    EXPECT_FALSE(FileExists("picture.raw.partial"));
    EXPECT_EQ(lastDataUnits, blocks);
    EXPECT_FALSE(FileExists("picture.jpg"));

    const std::vector<Frame6> expected = {kSyncAck,    Cmd(CMD_INIT, 0x00, 3, 0x03, 1),
                                          kPacketSize, Cmd(CMD_GET_PICTURE, 0x02, 0, 0, 0),
                                          kRawAck,     kRawAck};
    std::vector<Frame6> frames = Frames(Received(6 * (expected.size() + 3)));
    EXPECT_EQ(StripSyncs(frames), 3u);
    EXPECT_EQ(frames, expected);
}

// More than 256 packets: the acknowledgement count carries into p4, and the
// progress counts every packet (nothing is squeezed into a byte).
TEST_F(DirectRun, LargeJpegCountsPastOneByte) {
    StartCamsim({"--fault", "jpeg-size=52000"});
    std::vector<Message> messages = Run(1, 7);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    const uint32_t length = uint32_t(served.size());
    ASSERT_GT(length, 51200u) << "the test needs more than 256 packets";
    const uint32_t packets = (length + 199) / 200;

    EXPECT_EQ(ReadFileBytes("picture.jpg"), served);
    ASSERT_EQ(messages, Cat({{kSyncing, kTaking, kGettingJpeg},
                             TransferMessages(length, packets),
                             {kTaken, kOk, kDone}}));
    // The gauge ends full, and the last step has every byte.
    const Progress& lastStep = messages[3 + packets].info;
    EXPECT_GT(lastStep.GaugeRange(), 255u);
    EXPECT_EQ(lastStep.GaugeValue(), lastStep.GaugeRange());
    EXPECT_EQ(lastStep.bytes, length);

    std::vector<Frame6> frames = Frames(Received(6 * (1 + 4 + 1 + packets)));
    StripSyncs(frames);
    ASSERT_EQ(frames.size(), 4 + 1 + packets);
    EXPECT_EQ(frames[4 + 256], Cmd(CMD_ACK, 0, 0, 0x00, 0x01)); // after packet 256
    EXPECT_EQ(std::vector<Frame6>(frames.begin() + 4, frames.end()), JpegAcks(packets));
}

// Larger packets and no pause: the size goes out in SET_PACKET_SIZE, the
// camera's packets carry up to 510 bytes (a packet's data and its 2
// verification bytes share a 512-byte buffer), the gauge counts in those
// packets, and the picture arrives whole. The acknowledgements are the same
// frames as at the default pace.
struct FastJpegCase {
    int packetSize;
    unsigned perPacket;
};

void PrintTo(const FastJpegCase& c, std::ostream* os) {
    *os << "PacketSize " << c.packetSize;
}

class DirectFastJpeg : public DirectRun, public ::testing::WithParamInterface<FastJpegCase> {};

TEST_P(DirectFastJpeg, WholePictureInPacketsOfTheSizeAskedFor) {
    const FastJpegCase& c = GetParam();
    StartCamsim({"--fault", "jpeg-size=20000"});
    packetSize = c.packetSize;
    ackPauseMs = 0;
    std::vector<Message> messages = Run(5, 7);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    const uint32_t length = uint32_t(served.size());
    ASSERT_GT(length, 19000u);
    const uint32_t packets = (length + c.perPacket - 1) / c.perPacket;

    EXPECT_EQ(ReadFileBytes("picture.jpg"), served);
    EXPECT_EQ(lastDataUnits, packets);
    EXPECT_EQ(messages, Cat({{kSyncing, kTaking, kGettingJpeg},
                             TransferMessages(length, packets, c.perPacket),
                             {kTaken, kOk, kDone}}));
    const Progress& lastStep = messages.at(3 + packets).info;
    EXPECT_EQ(lastStep.GaugeValue(), lastStep.GaugeRange()) << "the gauge ends full";
    EXPECT_LE(lastStep.GaugeRange(), packets) << "and not before the last packet";

    std::vector<Frame6> expected = {
        kSyncAck, Cmd(CMD_INIT, 0x00, 7, 0x03, 5),
        Cmd(CMD_SET_PACKET_SIZE, 0x08, uint8_t(c.packetSize & 0xFF), uint8_t(c.packetSize >> 8), 0),
        Cmd(CMD_GET_PICTURE, 0x05, 0, 0, 0)};
    for (const Frame6& ack : JpegAcks(packets))
        expected.push_back(ack);
    std::vector<Frame6> frames = Frames(Received(6 * (expected.size() + 1)));
    StripSyncs(frames);
    EXPECT_EQ(frames, expected);
}

INSTANTIATE_TEST_SUITE_P(Direct, DirectFastJpeg,
                         ::testing::Values(FastJpegCase{512, 510}, FastJpegCase{510, 510},
                                           FastJpegCase{64, 64}),
                         [](const auto& info) {
                             return "PacketSize" + std::to_string(info.param.packetSize);
                         });

TEST_F(DirectRun, RawWithoutPauseArrivesWhole) {
    StartCamsim({});
    packetSize = 512;
    ackPauseMs = 0;
    std::vector<Message> messages = Run(3, 6);
    const Bytes served = ReadFileBytes(Served("served.raw"));
    ASSERT_GT(served.size(), 0u);
    EXPECT_EQ(ReadFileBytes("picture.raw"), served);
    const uint32_t blocks = uint32_t(served.size() / 200);
    EXPECT_EQ(lastDataUnits, blocks) << "raw blocks stay 200 bytes";
    EXPECT_EQ(messages, Cat({{kSyncing, kTaking, kGettingRaw},
                             TransferMessages(uint32_t(served.size()), blocks),
                             {kTaken, kOk, kDone}}));
    const std::vector<Frame6> expected = {kSyncAck,
                                          Cmd(CMD_INIT, 0x00, 6, 0x03, 3),
                                          Cmd(CMD_SET_PACKET_SIZE, 0x08, 0x00, 0x02, 0),
                                          Cmd(CMD_GET_PICTURE, 0x02, 0, 0, 0),
                                          kRawAck,
                                          kRawAck};
    std::vector<Frame6> frames = Frames(Received(6 * (expected.size() + 1)));
    StripSyncs(frames);
    EXPECT_EQ(frames, expected);
}

struct SyncCase {
    const char* name;
    const char* fault;
    bool answered; // the camera acknowledges every CMD_SYNC
};

void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectSyncFailure : public DirectRun, public ::testing::WithParamInterface<SyncCase> {};

// Sixty attempts, then result 1: a silent camera, and one that acknowledges
// every CMD_SYNC without ever sending its own. On a loaded machine an
// acknowledgement can come after the 20 ms wait: that attempt counts as an
// unanswered one, so a few more frames go out, but never 120 (one of the two
// limits of 60 is reached first).
TEST_P(DirectSyncFailure, SixtySyncFramesThenResultOne) {
    StartCamsim({"--fault", GetParam().fault});
    EXPECT_EQ(Run(1, 7), (std::vector<Message>{kSyncing, kError1, kDone}));
    std::vector<Frame6> frames = Frames(Received(60 * 6));
    const size_t syncs = StripSyncs(frames);
    if (GetParam().answered) {
        EXPECT_GE(syncs, 60u);
        EXPECT_LT(syncs, 120u);
    } else {
        EXPECT_EQ(syncs, 60u);
    }
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(FileExists("picture.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Direct, DirectSyncFailure,
                         ::testing::Values(SyncCase{"Silent", "silent", false},
                                           SyncCase{"AcknowledgedWithoutOwnSync", "sync-no-own",
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefuseCase {
    const char* name;
    uint8_t id;
    size_t framesSent; // after the sync exchange, the refused one included
};

void PrintTo(const RefuseCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectCommandRefused : public DirectRun, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(DirectCommandRefused, PictureStepFailsWithResultTwo) {
    char fault[32];
    std::snprintf(fault, sizeof fault, "refuse=0x%02x", GetParam().id);
    StartCamsim({"--fault", fault});
    EXPECT_EQ(Run(1, 7), (std::vector<Message>{kSyncing, kTaking, kError2, kDone}));
    std::vector<Frame6> frames = Frames(Received(6 * (2 + GetParam().framesSent)));
    StripSyncs(frames);
    ASSERT_EQ(frames.size(), 1 + GetParam().framesSent);
    EXPECT_EQ(frames.back()[1], GetParam().id);
    EXPECT_FALSE(FileExists("picture.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Direct, DirectCommandRefused,
                         ::testing::Values(RefuseCase{"Init", CMD_INIT, 1},
                                           RefuseCase{"PacketSize", CMD_SET_PACKET_SIZE, 2},
                                           RefuseCase{"GetPicture", CMD_GET_PICTURE, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera stops after 3 packets: the read runs into the 2000 ms time-out,
// the packets received so far stay in "picture.jpg.partial", and the last
// good picture is left as it was.
TEST_F(DirectRun, TransferStopsKeepsGoodPictureAndFragment) {
    StartCamsim({"--fault", "stop-after=3"});
    WriteFileBytes("picture.jpg", kGoodPicture);
    std::vector<Message> messages = Run(3, 7);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    ASSERT_GT(served.size(), 600u);
    EXPECT_EQ(messages, Cat({{kSyncing, kTaking, kGettingJpeg},
                             TransferMessages(uint32_t(served.size()), 3),
                             {kError2, kDone}}));
    EXPECT_EQ(ReadFileBytes("picture.jpg.partial"), Bytes(served.begin(), served.begin() + 600));
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    EXPECT_EQ(lastDataUnits, 3u);
}

// A stop requested in the middle of a transfer ends it at its next wait with
// result 2: the last good picture stays, the packets received are in the
// ".partial" file.
TEST_F(DirectRun, StopMidTransferKeepsGoodPictureAndFragment) {
    StartCamsim({"--pace", "19200"});
    WriteFileBytes("picture.jpg", kGoodPicture);
    ASSERT_EQ(testutil::OpenAsFileSays(gComm), 0);
    Recorder recorder;
    CamThread worker(&recorder, Request(0, 5, 7), wxTHREAD_JOINABLE); // several seconds of packets
    ASSERT_EQ(worker.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    EXPECT_TRUE(testutil::WaitFor([&] { return LoggedBytes(LogPath(), "tx").size() > 1000; },
                                  std::chrono::seconds(20)));
    worker.RequestStop();
    worker.Wait();
    recorder.Deliver();
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    const size_t packets = (served.size() + 199) / 200;
    ASSERT_GE(recorder.messages.size(), 2u);
    EXPECT_EQ(std::vector<Message>(recorder.messages.end() - 2, recorder.messages.end()),
              (std::vector<Message>{kError2, kDone}));
    EXPECT_GT(worker.dataUnits, 0u);
    EXPECT_LT(worker.dataUnits, packets) << "the whole picture came before the stop";
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    EXPECT_EQ(ReadFileBytes("picture.jpg.partial"),
              Bytes(served.begin(), served.begin() + 200 * long(worker.dataUnits)));
}

// A header announcing more data than the 512-byte packet buffer holds fails
// the transfer before anything of the packet is read or written.
TEST_F(DirectRun, PacketLargerThanBufferFails) {
    StartCamsim({"--fault", "packet-size=600"});
    WriteFileBytes("picture.jpg", kGoodPicture);
    std::vector<Message> messages = Run(3, 7);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    EXPECT_EQ(messages, Cat({{kSyncing, kTaking, kGettingJpeg},
                             TransferMessages(uint32_t(served.size()), 0),
                             {kError2, kDone}}));
    // Nothing was received: no fragment is kept.
    EXPECT_FALSE(FileExists("picture.jpg.partial"));
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    std::vector<Frame6> frames = Frames(Received(6 * 6));
    StripSyncs(frames);
    ASSERT_EQ(frames.size(), 5u) << "no acknowledgement after the oversized packet";
    EXPECT_EQ(frames.back(), Cmd(CMD_ACK, 0, 0, 0, 0));
}

// Packets that add up to more than announced never bring the count to 0:
// the system keeps asking until a read runs into the time-out.
TEST_F(DirectRun, OverlongPacketsNeverComplete) {
    StartCamsim({"--fault", "overlong-packets"});
    WriteFileBytes("picture.jpg", kGoodPicture);
    std::vector<Message> messages = Run(1, 7);
    const Bytes served = ReadFileBytes(Served("served.jpg"));
    const uint32_t packets = uint32_t((served.size() + 199) / 200);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(std::vector<Message>(messages.end() - 2, messages.end()),
              (std::vector<Message>{kError2, kDone}));
    EXPECT_EQ(ReadFileBytes("picture.jpg.partial"), served);
    EXPECT_EQ(ReadFileBytes("picture.jpg"), kGoodPicture);
    std::vector<Frame6> frames = Frames(Received(6 * (1 + 4 + 1 + packets)));
    StripSyncs(frames);
    ASSERT_EQ(frames.size(), 4 + 1 + packets);
    for (const Frame6& f : frames)
        EXPECT_FALSE(f[4] == 0xF0 && f[5] == 0xF0);
}

// A raw length that is not a whole number of blocks: the last, short block
// runs into the time-out; the complete blocks are in the file.
TEST_F(DirectRun, RawLengthNotWholeBlocksFails) {
    StartCamsim({"--fault", "raw-length=1100"});
    WriteFileBytes("picture.raw", kGoodPicture);
    std::vector<Message> messages = Run(1, 3);
    const Bytes served = ReadFileBytes(Served("served.raw"));
    ASSERT_EQ(served.size(), 1100u);
    EXPECT_EQ(messages,
              Cat({{kSyncing, kTaking, kGettingRaw}, TransferMessages(1100, 5), {kError2, kDone}}));
    EXPECT_EQ(ReadFileBytes("picture.raw.partial"), Bytes(served.begin(), served.begin() + 1000));
    EXPECT_EQ(ReadFileBytes("picture.raw"), kGoodPicture);
}

enum class FileFault {
    TransferFileIsDirectory, // the transfer file cannot be created
    ReadOnlyDirectory,       // likewise
    DiskFull,                // the first write fails
    PictureIsDirectory,      // the whole picture comes, the rename fails
};

struct FileCase {
    const char* name;
    int pictureType;
    FileFault fault;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectFileFailure : public DirectRun, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DirectFileFailure, ResultTwo) {
    const FileCase& c = GetParam();
    const std::string picture = picture::IsJpeg(c.pictureType) ? "picture.jpg" : "picture.raw";
    const std::string partial = picture + ".partial";
    StartCamsim({});
    switch (c.fault) {
    case FileFault::TransferFileIsDirectory:
        ASSERT_EQ(mkdir(partial.c_str(), 0755), 0);
        break;
    case FileFault::ReadOnlyDirectory:
        WriteFileBytes(picture, kGoodPicture);
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        break;
    case FileFault::DiskFull:
        WriteFileBytes(picture, kGoodPicture);
        ASSERT_EQ(symlink("/dev/full", partial.c_str()), 0);
        break;
    case FileFault::PictureIsDirectory:
        ASSERT_EQ(mkdir(picture.c_str(), 0755), 0);
        break;
    }
    LogRecorder log;
    std::vector<Message> messages;
    if (c.fault == FileFault::ReadOnlyDirectory) {
        // The port opened as before; the capture's thread then acts as an
        // ordinary user, whom the folder's mode holds back (root's would not).
        EXPECT_EQ(testutil::OpenAsFileSays(gComm), 0);
        testutil::ActAsNobody nobody;
        ASSERT_TRUE(nobody.ok()) << nobody.why();
        messages = RunCapture(0, 1, c.pictureType);
    } else {
        messages = Run(1, c.pictureType);
    }
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[2], picture::IsJpeg(c.pictureType) ? kGettingJpeg : kGettingRaw);
    EXPECT_EQ(std::vector<Message>(messages.end() - 2, messages.end()),
              (std::vector<Message>{kError2, kDone}));
    switch (c.fault) {
    case FileFault::TransferFileIsDirectory:
    case FileFault::ReadOnlyDirectory:
        EXPECT_EQ(messages.size(), 5u) << "nothing is read when the file cannot be created";
        break;
    case FileFault::DiskFull:
        ASSERT_EQ(messages.size(), 6u);
        EXPECT_EQ(messages[3].Kind(), PROGRESS_RANGE); // no step: the first write failed
        break;
    case FileFault::PictureIsDirectory: {
        // The picture came whole; it stays under the transfer file's name
        // and the log says why it was not put in place.
        const Bytes served =
            ReadFileBytes(Served(picture::IsJpeg(c.pictureType) ? "served.jpg" : "served.raw"));
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(messages.size(), 3 + 1 + (served.size() + 199) / 200 + 2);
        EXPECT_EQ(ReadFileBytes(partial), served);
        const std::string why =
            partial + " could not be renamed to " + picture + ": Is a directory";
        EXPECT_NE(log.Text().find(why), std::string::npos) << log.Text();
        break;
    }
    }
    if (c.fault != FileFault::TransferFileIsDirectory && c.fault != FileFault::PictureIsDirectory) {
        EXPECT_EQ(ReadFileBytes(picture), kGoodPicture);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Direct, DirectFileFailure,
    ::testing::Values(FileCase{"JpegTransferFileIsDirectory", 7,
                               FileFault::TransferFileIsDirectory},
                      FileCase{"RawTransferFileIsDirectory", 3, FileFault::TransferFileIsDirectory},
                      FileCase{"JpegReadOnly", 7, FileFault::ReadOnlyDirectory},
                      FileCase{"JpegDiskFull", 7, FileFault::DiskFull},
                      FileCase{"RawDiskFull", 3, FileFault::DiskFull},
                      FileCase{"JpegPictureIsDirectory", 7, FileFault::PictureIsDirectory},
                      FileCase{"RawPictureIsDirectory", 3, FileFault::PictureIsDirectory}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
