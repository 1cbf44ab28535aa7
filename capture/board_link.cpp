// Board framing on the serial port: STX, receiver, sender '9', type, length,
// payload, ETX. No checksum, no escaping: only the length byte delimits the
// payload.
#include "board_link.h"

#include "comm.h"

#include <chrono>
#include <cstring>

namespace {
using board::kEtx;
using board::kMaxPayload;
using board::kOverhead;
using board::kOwnAddress;
using board::kStx;

using Clock = std::chrono::steady_clock;

// The wait for a frame. The read time-out in force bounds the whole wait,
// counted from its start, not each byte: a line that keeps sending bytes
// that never make a valid frame (noise without STX, frames without ETX or
// for another station) must not hold the receiver for ever. Each byte is
// read with what is left of that time as the read time-out; the time-out in
// force is put back when the wait ends.
class FrameWait {
public:
    explicit FrameWait(Comm& comm)
        : comm(comm), limit(comm.ReadTimeoutInForce()), current(limit),
          deadline(Clock::now() + std::chrono::milliseconds(limit)) {}
    ~FrameWait() {
        if (current != limit)
            comm.SetReadTimeout(limit);
    }
    FrameWait(const FrameWait&) = delete;
    FrameWait& operator=(const FrameWait&) = delete;

    // The next byte, or -1 when none came before the wait ran out (or the
    // read failed).
    int ReadByte() {
        if (limit == 0)
            return comm.ReadByte(); // no limit in force: none here either
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return -1;
        // Rounded up, so that the last read does not end early and spin.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const uint32_t wait = ms < 1 ? 1 : ms > limit ? limit : static_cast<uint32_t>(ms);
        if (wait != current) {
            if (!comm.SetReadTimeout(wait))
                return -1;
            current = wait;
        }
        return comm.ReadByte();
    }

private:
    Comm& comm;
    const uint32_t limit;
    uint32_t current;
    const Clock::time_point deadline;
};

// Reads bytes until a valid frame addressed to us is in rxFrame (true) or
// the wait runs out (false).
bool ReceiveInto(uint8_t* rxFrame, FrameWait& wait) {
    size_t stored = 0;
    size_t expected = kOverhead;
    for (;;) {
        const int read = wait.ReadByte();
        if (read < 0)
            return false;
        const uint8_t b = uint8_t(read);
        if (stored == 0) {
            // Hunting: everything before an STX is noise.
            if (b == kStx)
                rxFrame[stored++] = b;
        } else if (stored == 4) {
            if (b > kMaxPayload) {
                // Longer than the buffer: drop the frame and hunt for the
                // next STX from the byte after this length byte.
                stored = 0;
                expected = kOverhead;
                continue;
            }
            rxFrame[stored++] = b;
            expected = kOverhead + b;
        } else {
            rxFrame[stored++] = b;
        }
        if (stored < expected)
            continue;
        if (b == kEtx && rxFrame[1] == kOwnAddress)
            return true;
        // Wrong station or no ETX at the end: drop it and listen on.
        stored = 0;
        expected = kOverhead;
    }
}

} // namespace

bool BoardLink::SendFrame(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length) {
    // The frame must fit the 200-byte transmit buffer.
    if (length > kMaxPayload || (length && !data))
        return false;
    txFrame[0] = kStx;
    txFrame[1] = address;
    txFrame[2] = kOwnAddress;
    txFrame[3] = type;
    txFrame[4] = length;
    if (length)
        std::memcpy(txFrame + 5, data, length);
    txFrame[5 + length] = kEtx;
    return port.Write(txFrame, uint16_t(kOverhead + length));
}

bool BoardLink::ReceiveFrame() {
    FrameWait wait(port);
    return ReceiveInto(rxFrame, wait);
}

bool BoardLink::SendCommand(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length) {
    // A board whose run was abandoned (cancelled, timed out, the program
    // closed) goes on streaming that picture. What the line holds now is no
    // answer to this command; neither is a picture frame that comes after
    // it. Only an acknowledgement is, or a refusal: any other type ends the
    // command at once.
    lastAnswer = -1;
    port.DiscardInput();
    SendFrame(type, address, data, length); // a failed write shows as a missing ACK
    FrameWait wait(port);
    for (;;) {
        if (!ReceiveInto(rxFrame, wait))
            return false;
        const uint8_t answer = rxFrame[3];
        if (answer != BOARD_DATA && answer != BOARD_END)
            lastAnswer = answer;
        if (answer == BOARD_ACK)
            return true;
        if (answer != BOARD_DATA && answer != BOARD_END)
            return false;
    }
}
