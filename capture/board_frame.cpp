// Board framing on the serial port: STX, receiver, sender '9', type, length,
// payload, ETX. No checksum, no escaping: only the length byte delimits the
// payload.
#include "comm.h"

#include <cstring>

namespace {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t OWN_ADDRESS = '9';
constexpr uint8_t ACK_TYPE = 0x06;
constexpr size_t kOverhead = 6; // STX, two addresses, type, length, ETX
constexpr size_t kMaxPayload = Comm::kFrameSize - kOverhead;
} // namespace

bool Comm::SendBoardFrame(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length) {
    // The frame must fit the 200-byte transmit buffer.
    if (length > kMaxPayload || (length && !data))
        return false;
    txFrame[0] = STX;
    txFrame[1] = address;
    txFrame[2] = OWN_ADDRESS;
    txFrame[3] = type;
    txFrame[4] = length;
    if (length)
        std::memcpy(txFrame + 5, data, length);
    txFrame[5 + length] = ETX;
    return Write(txFrame, uint16_t(kOverhead + length));
}

bool Comm::ReceiveBoardFrame() {
    size_t stored = 0;
    size_t expected = kOverhead;
    for (;;) {
        const int read = ReadByte();
        if (read < 0)
            return false;
        const uint8_t b = uint8_t(read);
        if (stored == 0) {
            // Hunting: everything before an STX is noise.
            if (b == STX)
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
        if (b == ETX && rxFrame[1] == OWN_ADDRESS)
            return true;
        // Wrong station or no ETX at the end: drop it and listen on.
        stored = 0;
        expected = kOverhead;
    }
}

bool Comm::SendBoardCommand(uint8_t type, uint8_t address, const uint8_t* data, uint8_t length) {
    SendBoardFrame(type, address, data, length); // a failed write shows as a missing ACK
    return ReceiveBoardFrame() && rxFrame[3] == ACK_TYPE;
}
