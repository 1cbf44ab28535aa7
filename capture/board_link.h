// The board's framing on a port: STX, receiver, sender '9', type, length,
// payload, ETX (board_protocol.h), with the two 200-byte frame buffers it
// sends from and receives into. The board run (CamThread) and the link
// check talk to the board through it; the port (Comm) only moves bytes.
//
// Error contract: nothing throws or logs.
//  - SendFrame: true when the whole frame was written; false without
//    writing when the payload does not fit the buffer (more than
//    board::kMaxPayload bytes) or is missing.
//  - ReceiveFrame: true when a valid frame addressed to '9' is in Frame();
//    false when none came whole within the port's read time-out in force,
//    counted from the start of the call (not per byte), or a read failed.
//    Noise before an STX, frames for another station, without ETX or
//    longer than the buffer are passed over.
//  - SendCommand: discards what the line holds, sends the command and is
//    true when an acknowledgement (type 0x06) comes within the read
//    time-out in force; picture frames (data 0x12, end 0x04) of an
//    abandoned run are skipped, any other type is a refusal (false at
//    once). LastAnswer() then tells the type that ended it: 0x06, another
//    for a refusal, -1 when none came.
// One thread at a time, as the port itself.
#pragma once

#include "board_protocol.h"

#include <cstdint>

class Comm;

class BoardLink {
public:
    explicit BoardLink(Comm& port) : port(port) {}
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    bool SendFrame(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length);
    bool ReceiveFrame();
    bool SendCommand(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length);
    int LastAnswer() const { return lastAnswer; }

    // The frame ReceiveFrame took: [3] its type, [4] its length, the
    // payload from [5].
    const uint8_t* Frame() const { return rxFrame; }

private:
    Comm& port;
    uint8_t txFrame[board::kFrameSize] = {};
    uint8_t rxFrame[board::kFrameSize] = {};
    int lastAnswer = -1;
};
