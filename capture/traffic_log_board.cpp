// The traffic annotator's reading of the board protocol (see
// traffic_log.h): framed messages both ways, read as the receiver reads
// them.
#include "traffic_annotator.h"

namespace trafficlog {

void Annotator::FeedBoard(Stream& s, uint8_t b, size_t pos, LineNotes& line) {
    if (s.unit == Unit::None) {
        // Hunting: everything before an STX is noise.
        if (b != board::kStx) {
            Noise(s, b, pos, line);
            return;
        }
        Start(s, Unit::BoardFrame, 0, line);
    }
    Take(s, b);
    if (s.have == board::kHeader) {
        const uint8_t length = s.msg[4];
        if (s.direction == TrafficDirection::Rx && length > board::kMaxPayload) {
            // The receiver drops it at the length byte and hunts on from the
            // next byte.
            Done(s,
                 "dropped: " + BoardTypeName(s.msg[3]) + " to " + Station(s.msg[1]) + " from " +
                     Station(s.msg[2]) +
                     Format(", length %u, more than %zu", length, board::kMaxPayload),
                 line);
            return;
        }
        s.need = board::kOverhead + length;
    } else if (s.have > board::kHeader && s.have < s.need && s.msg[3] == BOARD_DATA) {
        line.bulk[pos] = true; // picture data
    }
    if (s.need == 0 || s.have < s.need)
        return;
    BoardFrame(s, line);
}

void Annotator::BoardFrame(Stream& s, LineNotes& line) {
    const std::vector<uint8_t>& f = s.msg;
    const uint8_t type = f[3];
    const uint8_t length = f[4];
    std::string what = BoardTypeName(type) + " to " + Station(f[1]) + " from " + Station(f[2]);
    if (s.direction == TrafficDirection::Tx) {
        if (length == 1 && f[5] > 0x20 && f[5] < 0x7F)
            what += Format(", argument '%c'", f[5]);
        else if (length)
            what += ", " + NumberWithUnit(length, "byte");
        if (f.back() != board::kEtx)
            what += Format(", last byte 0x%02x, not ETX", f.back());
        Done(s, what, line);
        return;
    }
    if (type == BOARD_DATA || length)
        what += ", " + NumberWithUnit(length, "byte");
    if (f.back() != board::kEtx)
        what = "dropped: " + what + Format(": last byte 0x%02x, not ETX", f.back());
    else if (f[1] != board::kOwnAddress)
        what = "dropped: " + what + ": addressed to " + Station(f[1]) + ", not " +
               Station(board::kOwnAddress);
    else if (type != BOARD_ACK && type != BOARD_DATA && type != BOARD_END)
        what += " (neither ACK, DATA nor END)";
    Done(s, what, line);
}

} // namespace trafficlog
