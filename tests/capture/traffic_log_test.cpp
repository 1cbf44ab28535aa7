// The annotated traffic log on byte streams chosen here: every message kind
// of the three dialogues, messages split across chunks and several in one,
// noise, dropped board frames, oversize lengths; the line format, the
// shortening of picture data, the closing summary and the file writing.
#include "traffic_log.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Short names for the two directions, so that the case tables below read like a dialogue.
constexpr auto Tx = TrafficDirection::Tx;
constexpr auto Rx = TrafficDirection::Rx;

// One chunk handed to the tap in a single call. Where a chunk ends is part of the test input,
// since a chunk may hold half a message or several.
struct In {
    TrafficDirection direction;
    Bytes bytes;
};

// The left side is taken by value and extended, so sums such as header + data + trailer can be
// chained without changing the named byte strings they start from.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Counts upwards from the given byte, so a lost or shifted byte shows up in the hex column. The
// cast wraps past 0xFF. Fill(200) runs from 0x10 to 0xD7 and so contains 0xAA, the first byte of a
// Direct frame, in the middle of picture data.
Bytes Fill(size_t n, uint8_t from = 0x10) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(from + i);
    return b;
}

// A six-byte frame: 0xAA, the id and four parameters, with zeros for those left out. Direct(0x0E,
// 0x0D) gives aa 0e 0d 00 00 00, which the cases read as the ACK of SYNC.
Bytes Direct(uint8_t id, uint8_t p1 = 0, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0) {
    return {0xAA, id, p1, p2, p3, p4};
}

// Four bytes, the number and then the size, each with its low byte first. PacketHeader(1, 600)
// gives 01 00 58 02, as 600 is 0x0258. Only the low 16 bits of either value survive.
Bytes PacketHeader(unsigned number, unsigned size) {
    return {uint8_t(number), uint8_t(number >> 8), uint8_t(size), uint8_t(size >> 8)};
}

// The defaults describe a reply, addressed to '9' from '1', so commands going out pass '1' and '9'
// explicitly. A different etx builds a frame with a wrong last byte.
Bytes Board(uint8_t type, const Bytes& payload, uint8_t to = '9', uint8_t from = '1',
            uint8_t etx = 0x03) {
    // The length field is one byte and counts only the payload, so a frame is six bytes longer
    // than its payload: 190 bytes of data make a frame of 196. A payload above 255 bytes would
    // wrap here, and the length would no longer match the data.
    Bytes f{0x02, to, from, type, uint8_t(payload.size())};
    f = f + payload;
    f.push_back(etx);
    return f;
}

// Takes the bytes from one index up to but not including the other, so slices that share a
// boundary join without gap or overlap. The caller must keep from <= to <= b.size(), because
// nothing is checked here.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// Plays the chunks into a fresh tap in order, with made-up times instead of a clock, so the
// resulting log is the same on each run.
TrafficTap Record(const std::vector<In>& chunks) {
    TrafficTap tap;
    int64_t t = 0;
    for (const In& c : chunks) {
        tap.Append(c.direction, c.bytes.data(), c.bytes.size(), t);
        // Times are in microseconds and the log prints milliseconds, so successive chunks stand at
        // 0.000, 1.500, 3.000 and so on.
        t += 1500;
    }
    return tap;
}

// Keeps only the explanation of each line, so the case tables need not repeat times and hex bytes.
std::vector<std::string> Meanings(const TrafficLog& log) {
    std::vector<std::string> out;
    for (const TrafficLogLine& l : log.lines)
        out.push_back(l.meaning);
    return out;
}

struct Case {
    // Used both as the suffix of the test name and as the printed form of the parameter, so it has
    // to be unique and made of letters and digits.
    const char* name;
    std::vector<In> chunks;
    std::vector<std::string> meanings; // one per chunk
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it a failure would describe the parameter by its raw object bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Must stay above kCases: both are initialised at run time, in order of definition, and the cases
// copy and slice this frame. It is 196 bytes long, which is why the split case cuts at 3, 40, 120
// and 196.
const Bytes kDataFrame = Board(0x12, Fill(190));

// Messages in one chunk are joined by "; ". A trailing "..." marks one still unfinished, a leading
// "..." its continuation. Lengths come low byte first: 0x2C, 0x01 is 300. A jpeg packet ends in
// two extra bytes that count towards the packet but not the picture, so 200 bytes of data show as
// 202 while incomplete and then as "200 of 300". In the oversize board case the header is dropped
// at length 250, and the 250 bytes after it plus the closing 0x03 become 251 bytes of noise.
const Case kCases[] = {
    // --- Direct camera protocol ---
    {"DirectSync",
     {{Tx, Direct(0x0D)}, {Rx, Direct(0x0E, 0x0D) + Direct(0x0D)}, {Tx, Direct(0x0E, 0x0D)}},
     {"SYNC", "ACK of SYNC; SYNC", "ACK of SYNC"}},
    {"DirectCommandsAndJpegTransfer",
     {{Tx, Direct(0x01, 0, 7, 3, 5)},
      {Rx, Direct(0x0E, 0x01)},
      {Tx, Direct(0x06, 0x08, 0xC8)},
      {Rx, Direct(0x0E, 0x06)},
      {Tx, Direct(0x04, 0x05)},
      {Rx, Direct(0x0E, 0x04) + Direct(0x0A, 0x05, 0x2C, 0x01, 0x00)},
      {Tx, Direct(0x0E)},
      {Rx, PacketHeader(0, 200)},
      {Rx, Fill(200) + Bytes{0x12, 0x34}},
      {Tx, Direct(0x0E, 0, 0, 1, 0)},
      {Rx, PacketHeader(1, 100) + Fill(100) + Bytes{0, 0}},
      {Tx, Direct(0x0E, 0, 0, 0xF0, 0xF0)}},
     {"INIT type 7 (jpeg) resolution 5 (320x240)", "ACK of INIT", "SET_PACKET_SIZE 200 bytes",
      "ACK of SET_PACKET_SIZE", "GET_PICTURE jpeg (p1 0x05)", "ACK of GET_PICTURE; DATA length 300",
      "ACK of DATA: send packet 0", "packet 0 header: 200 bytes follow",
      "packet 0, 200 bytes (200 of 300)", "ACK packet 1 (1 received)",
      "packet 1 header: 100 bytes follow; packet 1, 100 bytes (300 of 300), the last",
      "ACK of the last packet (F0 F0)"}},
    {"DirectMessagesSplitAcrossChunks",
     {{Tx, Direct(0x04, 0x05)},
      {Rx, Direct(0x0E, 0x04) + Slice(Direct(0x0A, 0, 0xE8, 0x03), 0, 2)},
      {Rx, Slice(Direct(0x0A, 0, 0xE8, 0x03), 2, 6)},
      {Rx, PacketHeader(0, 200) + Fill(96)},
      {Rx, Fill(50)},
      {Rx, Fill(56)}},
     {"GET_PICTURE jpeg (p1 0x05)", "ACK of GET_PICTURE; frame, 2 of 6 bytes ...",
      "... DATA length 1000", "packet 0 header: 200 bytes follow; packet 0, 96 of 202 bytes ...",
      "... packet 0, 146 of 202 bytes ...", "... packet 0, 200 bytes (200 of 1000)"}},
    {"DirectRawTransfer",
     {{Tx, Direct(0x01, 0, 3, 3, 1)},
      {Tx, Direct(0x04, 0x02)},
      {Rx, Direct(0x0E, 0x04) + Direct(0x0A, 0x02, 0x90, 0x01)},
      {Tx, Direct(0x0E, 0x0A)},
      {Rx, Fill(200)},
      {Rx, Fill(200)},
      {Tx, Direct(0x0E, 0x0A)}},
     {"INIT type 3 (grey8) resolution 1 (80x60)", "GET_PICTURE raw (p1 0x02)",
      "ACK of GET_PICTURE; DATA length 400", "ACK of DATA: start the raw stream",
      "raw block 1, 200 bytes (200 of 400)", "raw block 2, 200 bytes (400 of 400), the last",
      "ACK of the last raw block"}},
    {"DirectRawShortLastBlock",
     {{Tx, Direct(0x04, 0x02)},
      {Rx, Direct(0x0A, 0x02, 0x2C, 0x01)},
      {Rx, Fill(200)},
      {Rx, Fill(100)}},
     {"GET_PICTURE raw (p1 0x02)", "DATA length 300", "raw block 1, 200 bytes (200 of 300)",
      "raw block 2, 100 of 200 bytes ..."}},
    {"DirectPacketCountCarries",
     {{Tx, Direct(0x0E, 0, 0, 0x00, 0x01)}},
     {"ACK packet 256 (256 received)"}},
    {"DirectOversizePacketHeader",
     {{Tx, Direct(0x04, 0x05)},
      {Rx, Direct(0x0A, 0, 0x00, 0x10)},
      {Rx, PacketHeader(0, 600)},
      {Rx, Direct(0x0E, 0x01)}},
     {"GET_PICTURE jpeg (p1 0x05)", "DATA length 4096",
      "packet 0 header: 600 bytes announced, more than a packet holds (510)", "ACK of INIT"}},
    {"DirectPacketsBeyondTheAnnouncedLength",
     {{Tx, Direct(0x04, 0x05)},
      {Rx, Direct(0x0A, 0, 150)},
      {Rx, PacketHeader(0, 100) + Fill(100) + Bytes{0, 0}},
      {Rx, PacketHeader(1, 100) + Fill(100) + Bytes{0, 0}}},
     {"GET_PICTURE jpeg (p1 0x05)", "DATA length 150",
      "packet 0 header: 100 bytes follow; packet 0, 100 bytes (100 of 150)",
      "packet 1 header: 100 bytes follow; packet 1, 100 bytes (200 of 150), 50 more than "
      "announced"}},
    {"DirectRefusalAndNoise",
     {{Tx, Direct(0x01, 0, 7, 3, 5)}, {Rx, Bytes{0x55, 0x00} + Direct(0x0F, 0x01)}},
     {"INIT type 7 (jpeg) resolution 5 (320x240)",
      "2 bytes outside any frame, skipped; id 0x0f, parameters 01 00 00 00: no reply of this "
      "protocol"}},
    {"DirectAckWithoutCommandIdInP1",
     {{Tx, Direct(0x01, 0, 7, 3, 5)}, {Rx, Direct(0x0E, 0x00, 0x42)}},
     {"INIT type 7 (jpeg) resolution 5 (320x240)", "ACK (p1 0x00) after INIT"}},
    {"BytesBeforeAnythingWasSent", {{Rx, Bytes{1, 2, 3}}}, {"3 bytes before anything was sent"}},

    // --- Board protocol ---
    {"BoardCommandsAndTransfer",
     {{Tx, Board('=', {'M'}, '1', '9')},
      {Rx, Board(0x06, {})},
      {Tx, Board('<', {}, '1', '9')},
      {Rx, Board(0x06, {}) + kDataFrame},
      {Rx, Board(0x12, {})},
      {Rx, Board(0x04, {})}},
     {"'=' to '1' from '9', argument 'M'", "ACK to '9' from '1'", "'<' to '1' from '9'",
      "ACK to '9' from '1'; DATA to '9' from '1', 190 bytes", "DATA to '9' from '1', 0 bytes",
      "END to '9' from '1'"}},
    {"BoardFrameSplitAcrossChunks",
     {{Tx, Board('<', {}, '1', '9')},
      {Rx, Slice(kDataFrame, 0, 3)},
      {Rx, Slice(kDataFrame, 3, 40)},
      {Rx, Slice(kDataFrame, 40, 120)},
      {Rx, Slice(kDataFrame, 120, 196) + Slice(Board(0x04, {}), 0, 2)},
      {Rx, Slice(Board(0x04, {}), 2, 6)}},
     {"'<' to '1' from '9'", "frame header, 3 of 5 bytes ...",
      "... DATA to '9' from '1', 190 bytes: 40 of 196 bytes ...",
      "... DATA to '9' from '1', 190 bytes: 120 of 196 bytes ...",
      "... DATA to '9' from '1', 190 bytes; frame header, 2 of 5 bytes ...",
      "... END to '9' from '1'"}},
    {"BoardNoiseAndMisaddressedCopy",
     {{Tx, Board('<', {}, '1', '9')},
      {Rx, Bytes{0x55, 0xFF, 0x03, 0x39, 0x00, 0xAA} + Board(0x12, Fill(4), '1', '9') +
               Board(0x12, Fill(4))}},
     {"'<' to '1' from '9'",
      "noise 6 bytes, dropped; dropped: DATA to '1' from '9', 4 bytes: addressed to '1', not "
      "'9'; DATA to '9' from '1', 4 bytes"}},
    {"BoardFrameWithoutEtx",
     {{Tx, Board('<', {}, '1', '9')}, {Rx, Board(0x12, Fill(2), '9', '1', 'A') + Board(0x04, {})}},
     {"'<' to '1' from '9'",
      "dropped: DATA to '9' from '1', 2 bytes: last byte 0x41, not ETX; END to '9' from '1'"}},
    {"BoardOversizeLength",
     {{Tx, Board('<', {}, '1', '9')},
      {Rx, Bytes{0x02, '9', '1', 0x12, 250} + Bytes(250, 0x55) + Bytes{0x03} + Board(0x04, {})}},
     {"'<' to '1' from '9'",
      "dropped: DATA to '9' from '1', length 250, more than 194; noise 251 bytes, dropped; END "
      "to '9' from '1'"}},
    {"BoardRefusal",
     {{Tx, Board('=', {'M'}, '1', '9')}, {Rx, Board(0x15, {})}},
     {"'=' to '1' from '9', argument 'M'",
      "type 0x15 to '9' from '1' (neither ACK, DATA nor END)"}},

    // --- Modem ---
    {"ModemDialogue",
     {{Tx, Text("ATZ\r\n")},
      {Rx, Text("OK\r\n")},
      {Tx, Text("ATD5551234\r\n")},
      {Rx, Text("CONN")},
      {Rx, Text("ECT\r\n")},
      {Tx, Text("+++")},
      {Rx, Text("NO CARRIER\r\n")},
      {Tx, Text("ATH\r\n")},
      {Rx, Text("\r\nOK\r\n")}},
     {"modem command \"ATZ\"", "modem reply \"OK\"", "modem command \"ATD5551234\"",
      "modem text \"CONN\" ...", "... modem reply \"CONNECT\"", "modem escape \"+++\"",
      "modem reply \"NO CARRIER\"", "modem command \"ATH\"", "modem reply \"OK\""}},
    {"ModemEmptyInitAndOddBytes",
     {{Tx, Text("\r\n")}, {Rx, Text("O\x01K\r\n")}},
     {"modem command \"\"", "modem reply \"O\\x01K\""}},
    // The camera's protocol between dial and hang-up; an unfinished packet
    // is named when the modem takes the line back.
    {"ModemAroundDirectRun",
     {{Tx, Text("ATD1\r\n")},
      {Rx, Text("CONNECT\r\n")},
      {Tx, Direct(0x0D)},
      {Rx, Direct(0x0E, 0x0D)},
      {Tx, Direct(0x04, 0x05)},
      {Rx, Direct(0x0A, 0, 100)},
      {Tx, Direct(0x0E)},
      {Rx, PacketHeader(0, 100) + Fill(10)},
      {Tx, Text("+++")},
      {Rx, Text("NO CARRIER\r\n")}},
     {"modem command \"ATD1\"", "modem reply \"CONNECT\"", "SYNC", "ACK of SYNC",
      "GET_PICTURE jpeg (p1 0x05)", "DATA length 100", "ACK of DATA: send packet 0",
      "packet 0 header: 100 bytes follow; packet 0, 10 of 102 bytes ...", "modem escape \"+++\"",
      "(packet 0, 10 of 102 bytes: never completed); (the picture transfer ended after 0 of 100 "
      "bytes); modem reply \"NO CARRIER\""}},
};

class Annotation : public ::testing::TestWithParam<Case> {};

TEST_P(Annotation, OneMeaningPerChunk) {
    // The expected count comes from the same chunk list that is played in, so a new case needs one
    // meaning for each chunk, even for a chunk that only continues a message.
    const TrafficTap tap = Record(GetParam().chunks);
    const TrafficLog log = AnnotateTraffic(tap);
    ASSERT_EQ(log.lines.size(), GetParam().chunks.size());
    // The whole list is compared at once, so a failure shows the neighbouring lines too. That
    // helps, because a wrong decision on one chunk often changes the reading of the next.
    EXPECT_EQ(Meanings(log), GetParam().meanings);
}

// The case name replaces the running index in the test name, so one case can be picked with a
// filter. GoogleTest rejects duplicate names and characters other than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(TrafficLog, Annotation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Any bytes at all get one line per chunk: mixtures of the three
// dialogues' first bytes, lengths and line ends cut at random places.
TEST(TrafficLogAnyBytes, OneLinePerChunkWhateverComes) {
    // A fixed seed makes the 300 rounds repeat exactly, so a failing mixture can be reproduced by
    // running the test again.
    uint32_t state = 12345;
    // A linear congruential generator on wrapping 32-bit arithmetic. It returns bits 16 to 30, a
    // value from 0 to 32767, because the low bits of such a generator repeat with short periods.
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    const uint8_t interesting[] = {0xAA, 0x02, 0x03, 0x0A, 0x0E, 0x0D, '9',  '1',
                                   0x12, 0x04, 0xFA, '\r', '\n', '+',  0xF0, 0xC8};
    for (int round = 0; round < 300; ++round) {
        TrafficTap tap;
        // Between 1 and 40 chunks in a round.
        const int chunks = 1 + int(next() % 40);
        for (int c = 0; c < chunks; ++c) {
            // Between 0 and 299 bytes, so empty chunks are offered as well.
            Bytes b(next() % 300);
            // About two bytes in three come from the list above and the rest are arbitrary. Purely
            // random bytes would seldom form the start of a message and would hardly get past the
            // noise handling. The sizeof is the element count, since the elements are single
            // bytes.
            for (uint8_t& x : b)
                x = next() % 3 ? interesting[next() % sizeof interesting] : uint8_t(next());
            tap.Append(next() % 2 ? Tx : Rx, b.data(), b.size(), c * 10);
        }
        // The same traffic is annotated with shortened and with full picture data, as both paths
        // must keep the line count.
        for (bool full : {false, true}) {
            const TrafficLog log = AnnotateTraffic(tap, {full, false});
            // Compared with the tap's own count rather than with the number of calls above, so the
            // test makes no assumption about how empty chunks are counted.
            ASSERT_EQ(log.lines.size(), tap.ChunkCount());
            const std::string text = FormatTrafficLog(log);
            // Each header, traffic and footer entry must end in exactly one newline. The input is
            // full of CR and LF bytes, so one that reached the text unescaped would raise the
            // count.
            EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')),
                      log.header.size() + log.lines.size() + log.footer.size());
        }
    }
}

// --- The line and the hex column ------------------------------------------

TEST(TrafficLogFormat, LineShapeAndTimes) {
    TrafficTap tap;
    const Bytes sync = Direct(0x0D);
    // 12345 microseconds must appear as 12.345, that is milliseconds with three decimals.
    tap.Append(Tx, sync.data(), sync.size(), 12345);
    // The temporary vector lives until the end of this statement, which covers the call.
    tap.Append(Rx, Bytes{7}.data(), 1, 2000000);
    TrafficLog log = AnnotateTraffic(tap);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(FormatTrafficLogLine(log, log.lines[0]), "12.345 tx aa 0d 00 00 00 00  # SYNC");
    EXPECT_EQ(log.lines[1].length, 1u);

    // On the monotonic clock, as camsim writes it: the start plus the time.
    log = AnnotateTraffic(tap, {false, true});
    // The start time differs from run to run, so the expected text is worked out from the tap
    // instead of being written down.
    const int64_t at = tap.StartMonotonicUs() + 12345;
    char expected[64];
    // The remainder is padded to three digits: 45 microseconds past the millisecond must print as
    // .045, not .45.
    std::snprintf(expected, sizeof expected, "%lld.%03lld tx", static_cast<long long>(at / 1000),
                  static_cast<long long>(at % 1000));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(FormatTrafficLogLine(log, log.lines[0]).rfind(expected, 0), 0u)
        << FormatTrafficLogLine(log, log.lines[0]);
}

TEST(TrafficLogFormat, PictureDataShortenedUnlessAskedFor) {
    const Bytes frame = Board(0x12, Fill(190, 0x40));
    const TrafficTap tap = Record({{Tx, Board('<', {}, '1', '9')}, {Rx, frame}});
    const TrafficLog shortLog = AnnotateTraffic(tap);
    // The five header bytes, the first eight data bytes, the dots and the closing 03. The be is
    // the length, 190, and stays visible although most of the data is left out.
    EXPECT_EQ(shortLog.lines[1].bytes, "02 39 31 12 be 40 41 42 43 44 45 46 47 ... 03");
    // Shortening affects only the hex text; the length still counts all 196 bytes.
    EXPECT_EQ(shortLog.lines[1].length, frame.size());

    // The first option asks for picture data in full, the second for times on the monotonic clock.
    const TrafficLog fullLog = AnnotateTraffic(tap, {true, false});
    // Builds the expected column straight from the frame: two hex digits a byte, separated by
    // single spaces, with none at the start or end.
    std::string all;
    for (uint8_t b : frame) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        all += (all.empty() ? "" : " ") + std::string(hex);
    }
    EXPECT_EQ(fullLog.lines[1].bytes, all);
}

// Short runs of picture data stay whole; protocol bytes are never shortened.
TEST(TrafficLogFormat, ShortDataAndProtocolBytesInFull) {
    const TrafficTap tap = Record({{Tx, Board('<', {}, '1', '9')}, {Rx, Board(0x12, Fill(3))}});
    // The first 03 is the length and the last one the end byte; between them stand the three data
    // bytes without any dots.
    EXPECT_EQ(AnnotateTraffic(tap).lines[1].bytes, "02 39 31 12 03 10 11 12 03");
}

TEST(TrafficLogFormat, WholeTextWithHeaderAndSummary) {
    // The transfer is left open on purpose: 100 bytes are announced, but only a packet header
    // arrives, so the summary has an unfinished picture to report.
    const TrafficTap tap =
        Record({{Tx, Direct(0x04, 0x05)}, {Rx, Direct(0x0A, 0, 100)}, {Rx, PacketHeader(0, 100)}});
    const std::string text = FormatTrafficLog(AnnotateTraffic(tap));
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    // One header line, three traffic lines and two summary lines are the least this log can have.
    // Stopping here also protects the access to lines[0].
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("# tarvik traffic log", 0), 0u);
    // The newlines on both sides make sure this is a complete line and not part of a longer one.
    EXPECT_NE(text.find("\n0.000 tx aa 04 05 00 00 00  # GET_PICTURE jpeg (p1 0x05)\n"),
              std::string::npos)
        << text;
    // The 10 received bytes are the six-byte DATA frame plus the four-byte packet header.
    EXPECT_NE(text.find("# end: 3 chunks, tx 6 bytes, rx 10 bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# the picture transfer ended after 0 of 100 bytes\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(TrafficLogFormat, CutIsSaid) {
    // The limits are 10 bytes and 100 chunks, in that order, so here the bytes run out first.
    TrafficTap tap({10, 100});
    const Bytes sync = Direct(0x0D);
    tap.Append(Tx, sync.data(), 6, 0);
    // Only four of these six bytes still fit: 6 + 4 reaches the limit of 10. The chunk still gets
    // its line, while the third one gets none, hence two lines below.
    tap.Append(Tx, sync.data(), 6, 4000);
    tap.Append(Tx, sync.data(), 6, 5000);
    const TrafficLog log = AnnotateTraffic(tap);
    ASSERT_EQ(log.lines.size(), 2u);
    const std::string text = FormatTrafficLog(log);
    // The cut is announced twice, once in this short form and once with the numbers checked next.
    EXPECT_NE(text.find("# cut: not all of the traffic was kept"), std::string::npos) << text;
    EXPECT_NE(text.find("# cut: kept the first 2 of 3 chunks and 10 of 18 bytes (limits 100 "
                        "chunks, 10 bytes); nothing from 4.000 ms on is in this log\n"),
              std::string::npos)
        << text;
}

// --- Writing the file --------------------------------------------------------

class LogFile : public ::testing::Test {
protected:
    // Gives each test a new directory of its own, so that Entries() counts only what the test and
    // the code under test have put there.
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "trafficlog-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of the
        // string. A failed ASSERT here keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form reports failure without throwing, so a cleanup problem cannot fail a
        // test that has passed.
        std::filesystem::remove_all(dir, ec);
    }
    // Binary mode keeps the bytes unchanged for an exact comparison. A file that cannot be opened
    // reads as an empty string.
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Counts the direct children only, without descending into subdirectories. The tests use it to
    // notice a temporary file left beside the target.
    size_t Entries() {
        return size_t(std::distance(std::filesystem::directory_iterator(dir),
                                    std::filesystem::directory_iterator()));
    }
    std::string dir;
};

TEST_F(LogFile, WrittenWholeOverAnOldFile) {
    const std::string path = dir + "/traffic.log";
    // The unnamed stream is closed at the end of the statement, so the old content is in the file
    // before the new log is written.
    std::ofstream(path) << "old";
    // The recorded tap is gone after this statement, so the log has to be usable without it.
    const TrafficLog log = AnnotateTraffic(Record({{Tx, Direct(0x0D)}}));
    std::string error;
    ASSERT_TRUE(WriteTrafficLog(path, log, &error)) << error;
    EXPECT_EQ(Read(path), FormatTrafficLog(log));
    EXPECT_EQ(Entries(), 1u); // no temporary file left
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The log should get the permissions of an ordinarily created file: with a mask of 022 that is
    // 0644. A file still at 0600, as mkstemp creates it, would fail under that mask. The & 0777
    // removes the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Where the file cannot be written, the target stays as it was, nothing is
// left behind and the error names the file and the reason.
TEST_F(LogFile, FailureLeavesTheTargetAndSaysWhy) {
    // A regular file used as a directory in the path, so the write fails with "Not a directory"
    // whatever rights the user running the test has.
    const std::string notDir = dir + "/plain";
    std::ofstream(notDir) << "x";
    std::string error;
    EXPECT_FALSE(WriteFileWhole(notDir + "/traffic.log", "text", &error));
    EXPECT_EQ(error, "cannot write '" + notDir + "/traffic.log': Not a directory");

    // A directory in the way: the rename fails after the data was written.
    const std::string busy = dir + "/busy";
    std::filesystem::create_directory(busy);
    // The file inside shows afterwards that the directory was neither replaced nor emptied.
    std::ofstream(busy + "/inside") << "kept";
    // Without this the message of the first failure would still be in the string when the second
    // one is checked.
    error.clear();
    EXPECT_FALSE(WriteFileWhole(busy, "text", &error));
    // Only the start of the message is fixed here; the reason given by the system is left open.
    EXPECT_NE(error.find("cannot write '" + busy + "': "), std::string::npos) << error;
    EXPECT_EQ(Read(busy + "/inside"), "kept");
    EXPECT_EQ(Entries(), 2u); // plain and busy, no temporary file

    EXPECT_FALSE(WriteFileWhole("", "text", &error));
}

} // namespace
