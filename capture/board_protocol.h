// The board protocol's vocabulary: the frame's bytes, its types and their
// names, the board run's commands. The framing (board_link.h), the run
// (board.cpp), the link check and the traffic annotator (traffic_log.h)
// read them here; nothing else in the product writes them. The simulator
// (camsim/) keeps a copy of its own on purpose: it is the board's side
// of the line, an independent peer that must not follow a mistake made here.
//
// A frame: STX, receiver, sender, type, length, payload, ETX. No checksum,
// no escaping: only the length byte delimits the payload. This system is
// station '9'; the board is '1'.
//
// Error contract: constants and a lookup only; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

// The types of the frames the board sends.
enum BoardFrameType : uint8_t {
    BOARD_END = 0x04,
    BOARD_ACK = 0x06,
    BOARD_DATA = 0x12,
};

namespace board {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kOwnAddress = '9';   // this system
constexpr uint8_t kBoardAddress = '1'; // the camera board
constexpr size_t kHeader = 5;          // STX, to, from, type, length
constexpr size_t kOverhead = 6;        // and ETX
// A frame must fit the framing's 200-byte transmit and receive buffers.
constexpr size_t kFrameSize = 200;
constexpr size_t kMaxPayload = kFrameSize - kOverhead;

// The board run's two commands (a frame's type): '=' with the argument
// 'M' starts the board and asks for no picture; '<' asks for the picture,
// which comes as DATA frames closed by an END frame.
constexpr uint8_t kStartCommand = '=';
constexpr uint8_t kStartMode = 'M';
constexpr uint8_t kPictureCommand = '<';

// "ACK", "DATA", "END"; null for any other type.
constexpr const char* TypeName(uint8_t type) {
    switch (type) {
    case BOARD_ACK:
        return "ACK";
    case BOARD_DATA:
        return "DATA";
    case BOARD_END:
        return "END";
    default:
        return nullptr;
    }
}

} // namespace board
