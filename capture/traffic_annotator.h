// The traffic annotator's inner parts (see traffic_log.h), shared by the
// files that read each protocol: traffic_log.cpp (the streams, the modem's
// dialogue and the log itself), traffic_log_direct.cpp (the direct camera
// protocol) and traffic_log_board.cpp (the board protocol). Each protocol's
// ids, names and sizes come from its own header (direct_protocol.h,
// board_protocol.h). Not for use outside the annotator.
#pragma once

#include "board_protocol.h"
#include "direct_protocol.h"
#include "text_format.h"
#include "traffic_log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trafficlog {

// Modem text longer than this without a line end is shown as it stands.
constexpr size_t kMaxModemLine = 256;

// Shortening of picture data and noise in the hex column.
constexpr size_t kShortenOver = 16;
constexpr size_t kShownBytes = 8;

enum class Dialogue { None, Modem, Direct, Board };

enum class Unit { None, DirectFrame, PacketHeader, PacketBody, RawBlock, BoardFrame, ModemText };

// What the camera's next bytes are (direct rx).
enum class Expect { Frames, PacketHeader, PacketBody, Raw };

using textformat::Format;
// A direct command's name, or "" for an id that is none.
std::string CommandName(uint8_t id);
// A board frame's type by name: "ACK", "'='", "type 0x41".
std::string BoardTypeName(uint8_t type);
// A board station: "'9'", or "0x01" for an address that is no letter.
std::string Station(uint8_t address);
// Bytes as a quoted text shows them: AT\r\n with its escapes.
std::string Text(const std::vector<uint8_t>& bytes);
// "1 byte", "3 bytes".
std::string NumberWithUnit(uint64_t n, const char* unit);

// What one chunk's line gathers while its bytes are read.
struct LineNotes {
    size_t chunk = 0;
    std::vector<std::string> items;
    std::vector<bool> bulk; // per byte: picture data or noise
};

// One direction's stream and the message in progress in it.
struct Stream {
    TrafficDirection direction = TrafficDirection::Tx;
    Dialogue dialogue = Dialogue::None;
    Unit unit = Unit::None;
    std::vector<uint8_t> msg; // the message's bytes (a raw block's are only counted)
    size_t have = 0;          // bytes of the message so far
    size_t need = 0;          // its length once known (0: not yet)
    size_t startChunk = 0;
    size_t noise = 0; // bytes outside any message in the current chunk

    // Direct, from the camera: the transfer under way.
    Expect expect = Expect::Frames;
    uint32_t announced = 0;
    uint64_t received = 0;
    unsigned packetNumber = 0;
    size_t packetData = 0;
    unsigned rawBlocks = 0;
};

class Annotator {
public:
    explicit Annotator(const TrafficLogOptions& options) : options_(options) {
        tx_.direction = TrafficDirection::Tx;
        rx_.direction = TrafficDirection::Rx;
    }

    TrafficLogLine Chunk(const TrafficChunk& chunk, size_t index);
    void Unfinished(std::vector<std::string>& out);

private:
    void Feed(Stream& s, uint8_t b, size_t pos, LineNotes& line);
    void Switch(Stream& s, Dialogue d, LineNotes& line);
    void Start(Stream& s, Unit unit, size_t need, LineNotes& line);
    void Take(Stream& s, uint8_t b);
    void Done(Stream& s, const std::string& what, LineNotes& line);
    void Noise(Stream& s, uint8_t b, size_t pos, LineNotes& line);
    void FlushNoise(Stream& s, LineNotes& line);
    std::string Progress(const Stream& s) const;
    std::string TransferEnd(const Stream& s) const;

    void FeedDirect(Stream& s, uint8_t b, size_t pos, LineNotes& line);
    void DirectSent(Stream& s, LineNotes& line);
    void DirectReceived(Stream& s, LineNotes& line);
    void FeedBoard(Stream& s, uint8_t b, size_t pos, LineNotes& line);
    void BoardFrame(Stream& s, LineNotes& line);
    void FeedModem(Stream& s, uint8_t b, LineNotes& line);
    void ModemText(Stream& s, LineNotes& line);

    std::string Hex(const TrafficChunk& chunk, const std::vector<bool>& bulk) const;

    TrafficLogOptions options_;
    Stream tx_, rx_;
    // What this system last sent decides how the camera's bytes are read.
    Dialogue dialogue_ = Dialogue::None;
    bool jpeg_ = true;        // the picture asked for is a JPEG one
    uint8_t lastCommand_ = 0; // the last direct command sent
};

} // namespace trafficlog
