// The direct camera protocol's vocabulary: the command ids, their names and
// the sizes of what goes over the line. The run (direct.cpp, cam_thread.h),
// the capture report (capture_session.h) and the traffic annotator
// (traffic_log.h) read them here; nothing else in the product writes them.
// The simulator (camsim/) keeps a copy of its own on purpose: it is the
// camera's side of the line, an independent peer that must not follow a
// mistake made here.
//
// The line, in short: every command and reply is a 6-byte frame
//     0xAA id p1 p2 p3 p4
// A JPEG picture comes as packets (a 4-byte header: number and data size,
// low byte first; the data; 2 verification bytes), each asked for by an ACK;
// a raw picture as a stream of 200-byte blocks.
//
// Error contract: constants and a lookup only; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

// Commands and replies (the frame's id).
enum CameraCommand : uint8_t {
    CMD_INIT = 0x01,
    CMD_GET_PICTURE = 0x04,
    CMD_SET_PACKET_SIZE = 0x06,
    CMD_DATA = 0x0A,
    CMD_SYNC = 0x0D,
    CMD_ACK = 0x0E,
};

namespace direct {

constexpr uint8_t kPrefix = 0xAA;   // the first byte of every frame
constexpr size_t kFrameSize = 6;    // prefix, id, p1..p4
constexpr size_t kPacketHeader = 4; // number (2 bytes), data size (2 bytes)
constexpr size_t kPacketCheck = 2;  // the verification bytes after a packet's data
// A packet's data and its verification bytes share one buffer of this size
// (the camera's and the receiver's), so a packet carries at most 510 bytes.
constexpr size_t kPacketBuffer = 512;
constexpr size_t kMaxPacketData = kPacketBuffer - kPacketCheck;
constexpr size_t kRawBlock = 200; // a raw picture's bytes come in blocks of this size

// GET_PICTURE's p1: which picture to send.
constexpr uint8_t kGetJpeg = 0x05;
constexpr uint8_t kGetRaw = 0x02;
// The acknowledgement of a JPEG picture's last packet carries F0 F0 where
// the others carry the packet count.
constexpr uint8_t kLastPacketMark = 0xF0;

// "INIT", "GET_PICTURE", "SET_PACKET_SIZE", "DATA", "SYNC", "ACK"; null for
// an id that is none of them.
constexpr const char* CommandName(uint8_t id) {
    switch (id) {
    case CMD_INIT:
        return "INIT";
    case CMD_GET_PICTURE:
        return "GET_PICTURE";
    case CMD_SET_PACKET_SIZE:
        return "SET_PACKET_SIZE";
    case CMD_DATA:
        return "DATA";
    case CMD_SYNC:
        return "SYNC";
    case CMD_ACK:
        return "ACK";
    default:
        return nullptr;
    }
}

} // namespace direct
