// camsim's own copy of the two camera protocols' vocabulary: the direct
// camera's command ids and the board's frame bytes, with the pauses the
// camera makes. The program keeps its vocabulary in capture/; camsim keeps
// this copy on purpose and never includes the program's: it is an
// independent peer on the line, so a wrong id in the program shows up as a
// conversation that fails in the tests instead of two sides agreeing on the
// same mistake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace camsim {

inline constexpr uint8_t kPrefix = 0xAA;
inline constexpr uint8_t kInit = 0x01;
inline constexpr uint8_t kGetPicture = 0x04;
inline constexpr uint8_t kSetPacketSize = 0x06;
inline constexpr uint8_t kData = 0x0A;
inline constexpr uint8_t kSync = 0x0D;
inline constexpr uint8_t kAck = 0x0E;
inline constexpr uint8_t kNak = 0x0F;
inline constexpr uint8_t kJpegKind = 0x05;

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kBoardAddress = '1';
inline constexpr uint8_t kHostAddress = '9';
inline constexpr uint8_t kBoardAck = 0x06;
inline constexpr uint8_t kBoardData = 0x12;
inline constexpr uint8_t kBoardEnd = 0x04;
inline constexpr uint8_t kBoardNak = 0x15;

inline constexpr size_t kRawBlock = 200;
inline constexpr size_t kMaxPacketData = 510;
inline constexpr auto kStaleInput = std::chrono::milliseconds(500);
inline constexpr auto kHangupGrace = std::chrono::seconds(2);

inline std::vector<uint8_t> Frame(uint8_t id, uint8_t p1, uint8_t p2 = 0, uint8_t p3 = 0,
                                  uint8_t p4 = 0) {
    return {kPrefix, id, p1, p2, p3, p4};
}

// The pause the system makes before each kind of acknowledgement, and the
// names the kinds go by in the log and in the stats file.
struct AckKindInfo {
    const char* logName;
    const char* statsName;
    int pauseMs;
};
inline const AckKindInfo kAckInfo[] = {
    {"jpeg-first", "jpeg_first", 100},  // after CMD_DATA
    {"jpeg-packet", "jpeg_packet", 50}, // after each packet
    {"raw-start", "raw_start", 50},     // after CMD_DATA
    {"raw-end", "raw_end", 50},         // after the last block
};

inline constexpr size_t kBabbleChunk = 4096;

// Milliseconds of a duration, for the log and the stats.
inline double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace camsim
