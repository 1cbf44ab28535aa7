// The traffic tap: what it keeps, how byte-by-byte reads become chunks, its
// limits, and its hook in the port over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm.h"
#include "comm_fields.h"
#include "serial_test_util.h"
#include "traffic_tap.h"
#include "wait_for.h"

using namespace serialtest;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto Tx = TrafficDirection::Tx;
constexpr auto Rx = TrafficDirection::Rx;

struct Seen {
    TrafficDirection direction;
    Bytes bytes;
    bool operator==(const Seen& o) const { return direction == o.direction && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << (s.direction == Tx ? "tx" : "rx");
    for (uint8_t b : s.bytes)
        os << ' ' << int(b);
    return os;
}

std::vector<Seen> Chunks(const TrafficTap& tap) {
    std::vector<Seen> out;
    for (size_t i = 0; i < tap.ChunkCount(); ++i) {
        TrafficChunk c = tap.Chunk(i);
        out.push_back({c.direction, Bytes(c.data, c.data + c.length)});
    }
    return out;
}

Bytes Range(uint8_t from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(from + i);
    return b;
}

// --- Byte-by-byte reads: runs, and what ends them -----------------------

// One step of a recording: a chunk, one ReadByte result, or a byte that
// comes a given time after the start.
struct Step {
    enum Kind { Write, Read, Byte, ByteAt } kind;
    int value = 0;    // Byte: the ReadByte result (-1: nothing came); ByteAt: the byte
    int64_t atUs = 0; // ByteAt
    Bytes bytes = {}; // Write, Read
};

struct RunCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Seen> expected;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class TapRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(TapRuns, ChunksAsExpected) {
    // Times chosen here, one microsecond apart unless a step says when: the
    // machine's pace must not decide where a run ends.
    TrafficTap tap;
    int64_t t = 0;
    for (const Step& s : GetParam().steps) {
        ++t;
        switch (s.kind) {
        case Step::Write:
            tap.Append(Tx, s.bytes.data(), s.bytes.size(), t);
            break;
        case Step::Read:
            tap.Append(Rx, s.bytes.data(), s.bytes.size(), t);
            break;
        case Step::Byte:
            if (s.value < 0) {
                tap.RecordReadByte(-1);
            } else {
                const uint8_t b = uint8_t(s.value);
                tap.Append(Rx, &b, 1, t, true);
            }
            break;
        case Step::ByteAt: {
            const uint8_t b = uint8_t(s.value);
            tap.Append(Rx, &b, 1, s.atUs, true);
            break;
        }
        }
    }
    EXPECT_EQ(Chunks(tap), GetParam().expected);
}

std::vector<Step> ByteReads(std::initializer_list<int> values) {
    std::vector<Step> out;
    for (int v : values)
        out.push_back({Step::Byte, v});
    return out;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Step> ManyBytes(size_t n) {
    std::vector<Step> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({Step::Byte, int(i & 0xFF)});
    return out;
}

const RunCase kRunCases[] = {
    {"ConsecutiveBytesOneChunk", ByteReads({1, 2, 3, 4}), {{Rx, {1, 2, 3, 4}}}},
    {"FailedReadEndsRun", ByteReads({1, 2, -1, 3}), {{Rx, {1, 2}}, {Rx, {3}}}},
    {"WriteEndsRun",
     ByteReads({1, 2}) + std::vector<Step>{{Step::Write, 0, 0, {9}}} + ByteReads({3}),
     {{Rx, {1, 2}}, {Tx, {9}}, {Rx, {3}}}},
    {"ReadIsItsOwnChunk",
     ByteReads({1}) + std::vector<Step>{{Step::Read, 0, 0, {5, 6}}} + ByteReads({7}),
     {{Rx, {1}}, {Rx, {5, 6}}, {Rx, {7}}}},
    {"QuietLineEndsRun",
     {{Step::ByteAt, 1, 0},
      {Step::ByteAt, 2, TrafficTap::kRunGapUs},
      {Step::ByteAt, 3, 2 * TrafficTap::kRunGapUs + 1}},
     {{Rx, {1, 2}}, {Rx, {3}}}},
    {"LongRunSplit",
     ManyBytes(TrafficTap::kMaxRunBytes + 3),
     {{Rx, Range(0, TrafficTap::kMaxRunBytes)}, {Rx, Range(0, 3)}}},
    {"EmptyReadLeavesNoChunk",
     std::vector<Step>{{Step::Read, 0, 0, {}}, {Step::Write, 0, 0, {}}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Tap, TapRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Limits -----------------------------------------------------------------

// The kept traffic is the start of the capture, cut at the byte limit inside
// the chunk that crosses it; everything is still counted.
TEST(TapLimits, ByteLimitKeepsTheBeginningAndCountsTheRest) {
    TrafficTap tap({100, 1000});
    Bytes all;
    for (int i = 0; i < 5; ++i) {
        Bytes chunk = Range(uint8_t(30 * i), 30);
        tap.Append(i % 2 ? Rx : Tx, chunk.data(), chunk.size(), 1000 * i);
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(tap.ChunkCount(), 4u);
    EXPECT_EQ(tap.KeptBytes(), 100u);
    Bytes kept;
    for (size_t i = 0; i < tap.ChunkCount(); ++i) {
        TrafficChunk c = tap.Chunk(i);
        EXPECT_EQ(c.timeUs, int64_t(1000 * i));
        kept.insert(kept.end(), c.data, c.data + c.length);
    }
    EXPECT_EQ(kept, Bytes(all.begin(), all.begin() + 100));
    EXPECT_TRUE(tap.Cut());
    EXPECT_EQ(tap.CutAtUs(), 3000);
    EXPECT_EQ(tap.TotalChunks(), 5u);
    EXPECT_EQ(tap.TotalBytes(Tx), 90u);
    EXPECT_EQ(tap.TotalBytes(Rx), 60u);
}

TEST(TapLimits, ChunkLimitStopsKeepingButRunsAreStillCounted) {
    TrafficTap tap({1000, 3});
    for (int i = 0; i < 4; ++i)
        tap.RecordWrite("ab", 2);
    // Past the limit a byte-by-byte run still counts as one chunk.
    for (int i = 0; i < 10; ++i) {
        const uint8_t b = uint8_t(i);
        tap.Append(Rx, &b, 1, i, true);
    }
    EXPECT_EQ(tap.ChunkCount(), 3u);
    EXPECT_EQ(tap.KeptBytes(), 6u);
    EXPECT_TRUE(tap.Cut());
    EXPECT_EQ(tap.TotalChunks(), 5u);
    EXPECT_EQ(tap.TotalBytes(Tx), 8u);
    EXPECT_EQ(tap.TotalBytes(Rx), 10u);
}

// A long capture read byte by byte stays within the limit and in order.
TEST(TapLimits, LongByteStreamBounded) {
    TrafficTap tap({4096, 100000});
    for (int i = 0; i < 100000; ++i)
        tap.RecordReadByte(i & 0xFF);
    EXPECT_EQ(tap.KeptBytes(), 4096u);
    EXPECT_EQ(tap.TotalBytes(Rx), 100000u);
    EXPECT_TRUE(tap.Cut());
    size_t at = 0;
    for (size_t i = 0; i < tap.ChunkCount(); ++i) {
        TrafficChunk c = tap.Chunk(i);
        EXPECT_LE(c.length, TrafficTap::kMaxRunBytes);
        for (size_t k = 0; k < c.length; ++k, ++at)
            ASSERT_EQ(c.data[k], uint8_t(at)) << "byte " << at;
    }
    EXPECT_EQ(at, 4096u);
}

TEST(TapLimits, StartForgetsEverything) {
    TrafficTap tap({10, 10});
    tap.RecordWrite("0123456789abc", 13);
    ASSERT_TRUE(tap.Cut());
    tap.Start();
    EXPECT_FALSE(tap.Cut());
    EXPECT_EQ(tap.CutAtUs(), -1);
    EXPECT_EQ(tap.ChunkCount(), 0u);
    EXPECT_EQ(tap.TotalChunks(), 0u);
    EXPECT_EQ(tap.TotalBytes(Tx), 0u);
    tap.RecordWrite("xy", 2);
    ASSERT_EQ(Chunks(tap), (std::vector<Seen>{{Tx, {'x', 'y'}}}));
}

// --- The hook in the port -------------------------------------------------

class TapOnPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        dir.WriteIni("[comms]\nPort=" + peer.pty().portName + "\n");
        tap.Start();
        comm.SetTrafficTap(&tap);
        ASSERT_EQ(testutil::OpenAsFileSays(comm), 0);
    }
    void TearDown() override { comm.Close(); }

    WorkDir dir;
    ScriptedPeer peer;
    Comm comm;
    TrafficTap tap;
};

TEST_F(TapOnPort, RecordsWritesReadsAndByteRunsInOrder) {
    ASSERT_TRUE(comm.SetReadTimeout(2000));
    ASSERT_TRUE(comm.Write("\xAA\x0D\0\0\0\0", 6));
    ASSERT_TRUE(peer.WaitReceived(6));
    peer.Send("ABCDEFGH");
    uint8_t buf[3];
    ASSERT_TRUE(comm.Read(buf, 3));
    std::string bytes;
    for (int i = 0; i < 5; ++i)
        bytes += char(comm.ReadByte());
    EXPECT_EQ(bytes, "DEFGH");
    ASSERT_TRUE(comm.SetReadTimeout(50));
    EXPECT_EQ(comm.ReadByte(), -1);

    // The byte run is one chunk on an idle machine; a machine that stops
    // the thread for longer than the run gap between two bytes splits it.
    std::vector<Seen> chunks = Chunks(tap);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], (Seen{Tx, {0xAA, 0x0D, 0, 0, 0, 0}}));
    EXPECT_EQ(chunks[1], (Seen{Rx, {'A', 'B', 'C'}}));
    Seen run{Rx, {}};
    for (size_t i = 2; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].direction, Rx);
        run.bytes.insert(run.bytes.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
    }
    EXPECT_EQ(run, (Seen{Rx, {'D', 'E', 'F', 'G', 'H'}}));
    int64_t last = -1;
    for (size_t i = 0; i < tap.ChunkCount(); ++i) {
        EXPECT_GE(tap.Chunk(i).timeUs, last);
        last = tap.Chunk(i).timeUs;
    }
}

// A read that runs out of time keeps the bytes that came: they moved.
TEST_F(TapOnPort, ShortReadRecordsWhatCame) {
    ASSERT_TRUE(comm.SetReadTimeout(200));
    peer.Send("xy");
    uint8_t buf[6];
    EXPECT_FALSE(comm.Read(buf, 6));
    EXPECT_EQ(Chunks(tap), (std::vector<Seen>{{Rx, {'x', 'y'}}}));
}

TEST_F(TapOnPort, NothingRecordedWithoutATap) {
    comm.SetTrafficTap(nullptr);
    EXPECT_EQ(comm.GetTrafficTap(), nullptr);
    ASSERT_TRUE(comm.Write("abc", 3));
    ASSERT_TRUE(peer.WaitReceived(3));
    EXPECT_EQ(tap.TotalChunks(), 0u);
}

} // namespace
