// The traffic annotator's reading of the direct camera protocol (see
// traffic_log.h): 6-byte frames both ways, then the picture as JPEG packets
// or raw blocks from the camera.
#include "traffic_annotator.h"

#include "picture.h"

#include <cinttypes>

namespace trafficlog {

// Takes one byte at a time. Between units s.expect says what the byte begins; once a unit is open,
// bytes are collected until s.need is reached, and the finished unit then sets the next
// expectation.
void Annotator::FeedDirect(Stream& s, uint8_t b, size_t pos, LineNotes& line) {
    if (s.unit == Unit::None) {
        switch (s.expect) {
        case Expect::Frames:
            // The prefix is looked for only while frames are expected. During a transfer any byte
            // is taken as part of a header, packet or block.
            if (b != direct::kPrefix) {
                Noise(s, b, pos, line);
                return;
            }
            Start(s, Unit::DirectFrame, direct::kFrameSize, line);
            break;
        case Expect::PacketHeader:
            Start(s, Unit::PacketHeader, direct::kPacketHeader, line);
            break;
        case Expect::PacketBody:
            // The data and its check bytes are read as one piece.
            Start(s, Unit::PacketBody, s.packetData + direct::kPacketCheck, line);
            break;
        case Expect::Raw:
            Start(s, Unit::RawBlock, direct::kRawBlock, line);
            break;
        }
    }
    Take(s, b);
    // Take has already counted this byte, so with 200 data bytes the counts 1 to 200 are marked as
    // bulk and the check bytes after them stay visible in the log.
    if ((s.unit == Unit::PacketBody && s.have <= s.packetData) || s.unit == Unit::RawBlock)
        line.bulk[pos] = true;
    if (s.have < s.need)
        return;
    switch (s.unit) {
    case Unit::DirectFrame:
        if (s.direction == TrafficDirection::Tx)
            DirectSent(s, line);
        else
            DirectReceived(s, line);
        break;
    case Unit::PacketHeader: {
        // Both fields have the low byte first: 11 00 c8 00 is packet 17 with 200 bytes.
        const unsigned number = s.msg[0] | (s.msg[1] << 8);
        const size_t size = s.msg[2] | (s.msg[3] << 8);
        if (size > direct::kMaxPacketData) {
            Done(s,
                 Format("packet %u header: %zu bytes announced, more than a packet holds "
                        "(%zu)",
                        number, size, direct::kMaxPacketData),
                 line);
            // No body is read for such a header, so the stream goes back to looking for a frame
            // prefix and counts what comes before it as noise.
            s.expect = Expect::Frames;
            break;
        }
        Done(s, Format("packet %u header: %zu bytes follow", number, size), line);
        // Kept in the stream because Done has cleared the header bytes, and the body needs both
        // values for its length and its description.
        s.packetNumber = number;
        s.packetData = size;
        s.expect = Expect::PacketBody;
        break;
    }
    case Unit::PacketBody: {
        // Counts data only, without the check bytes, so that the sum can be compared with the
        // length that DATA announced.
        s.received += s.packetData;
        std::string what = Format("packet %u, %zu bytes (%" PRIu64 " of %u)", s.packetNumber,
                                  s.packetData, s.received, s.announced);
        s.expect = Expect::PacketHeader;
        // Only an exact match ends the transfer. Past the announced length the surplus is named
        // and another packet header is still expected.
        if (s.received == s.announced) {
            what += ", the last";
            s.expect = Expect::Frames;
        } else if (s.received > s.announced) {
            what += Format(", %" PRIu64 " more than announced", s.received - s.announced);
        }
        Done(s, what, line);
        break;
    }
    case Unit::RawBlock: {
        ++s.rawBlocks;
        s.received += direct::kRawBlock;
        std::string what = Format("raw block %u, %zu bytes (%" PRIu64 " of %u)", s.rawBlocks,
                                  direct::kRawBlock, s.received, s.announced);
        // Blocks have a fixed size, so the sum may pass the announced length: 500 bytes take three
        // blocks of 200 and end at 600.
        if (s.received >= s.announced) {
            what += ", the last";
            s.expect = Expect::Frames;
        }
        Done(s, what, line);
        break;
    }
    default:
        break;
    }
}

// Besides naming the frame, this records what is needed to read the camera's answers: jpeg_
// selects packets or raw blocks, and lastCommand_ helps to name an ACK.
void Annotator::DirectSent(Stream& s, LineNotes& line) {
    const std::vector<uint8_t>& f = s.msg;
    const uint8_t id = f[1];
    const std::string name = CommandName(id);
    std::string what;
    switch (id) {
    case CMD_SYNC:
        what = name;
        break;
    case CMD_INIT:
        what = name + Format(" type %u (%s) resolution %u (%s)", f[3],
                             picture::PictureTypeSlug(f[3]), f[5], picture::ResolutionSlug(f[5]));
        jpeg_ = picture::IsJpeg(f[3]);
        break;
    case CMD_SET_PACKET_SIZE:
        what = name + Format(" %u bytes", unsigned(f[3] | (f[4] << 8)));
        break;
    case CMD_GET_PICTURE:
        // Replaces the choice made by INIT, so the latest of the two commands decides how the
        // picture after DATA is framed.
        jpeg_ = f[2] == direct::kGetJpeg;
        what = name + Format(" %s (p1 0x%02x)", jpeg_ ? "jpeg" : "raw", f[2]);
        break;
    case CMD_ACK: {
        const unsigned n = f[4] | (f[5] << 8);
        if (f[2] == CMD_SYNC) {
            what = "ACK of SYNC";
        } else if (f[2] == CMD_DATA) {
            // The same ACK of DATA is sent before and after a raw stream. The receiving side's
            // progress tells them apart: right after DATA it still expects blocks, at the end it
            // is back to frames with everything announced received.
            const bool whole =
                rx_.expect == Expect::Frames && rx_.announced > 0 && rx_.received >= rx_.announced;
            what = whole ? "ACK of the last raw block" : "ACK of DATA: start the raw stream";
        } else if (f[2] == 0 && f[3] == 0 && f[4] == direct::kLastPacketMark &&
                   f[5] == direct::kLastPacketMark) {
            what = "ACK of the last packet (F0 F0)";
        } else if (f[2] == 0 && f[3] == 0 && n == 0) {
            what = "ACK of DATA: send packet 0";
        } else if (f[2] == 0 && f[3] == 0) {
            what = Format("ACK packet %u (%u received)", n, n);
        } else {
            what = Format("ACK %02x %02x %02x %02x", f[2], f[3], f[4], f[5]);
        }
        break;
    }
    default:
        what = Format("id 0x%02x, parameters %02x %02x %02x %02x", id, f[2], f[3], f[4], f[5]);
        break;
    }
    // ACKs are left out so that lastCommand_ keeps the command that the camera's next ACK may be
    // answering.
    if (id != CMD_ACK)
        lastCommand_ = id;
    Done(s, what, line);
}

void Annotator::DirectReceived(Stream& s, LineNotes& line) {
    const std::vector<uint8_t> f = s.msg;
    const uint8_t id = f[1];
    std::string what;
    switch (id) {
    case CMD_ACK: {
        std::string of = CommandName(f[2]);
        // The id in the ACK is used when it names a command. For an unknown id, or for ACK or
        // DATA, the last command sent gives the context instead.
        if (!of.empty() && f[2] != CMD_ACK && f[2] != CMD_DATA)
            what = "ACK of " + of;
        else if (!CommandName(lastCommand_).empty())
            what = Format("ACK (p1 0x%02x) after ", f[2]) + CommandName(lastCommand_);
        else
            what = Format("ACK (p1 0x%02x)", f[2]);
        break;
    }
    case CMD_SYNC:
        what = CommandName(id);
        break;
    case CMD_DATA: {
        // A 24-bit length, low byte first: 55 bc 00 is 48213.
        const uint32_t length = f[3] | (f[4] << 8) | (uint32_t(f[5]) << 16);
        what = CommandName(id) + Format(" length %u", length);
        Done(s, what, line);
        // The picture follows: JPEG packets on request, or the raw stream.
        s.announced = length;
        // The counters start again for each DATA frame; left over from an earlier picture, they
        // would end the new transfer at the wrong place.
        s.received = 0;
        s.rawBlocks = 0;
        s.expect = jpeg_ ? Expect::PacketHeader : Expect::Raw;
        return;
    }
    default:
        what = Format("id 0x%02x, parameters %02x %02x %02x %02x: no reply of this protocol", id,
                      f[2], f[3], f[4], f[5]);
        break;
    }
    Done(s, what, line);
}

} // namespace trafficlog
