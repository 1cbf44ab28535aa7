#include "traffic_log.h"

#include "picture.h"

#include "whole_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

// Direct camera protocol.
constexpr uint8_t kPrefix = 0xAA;
constexpr uint8_t kInit = 0x01;
constexpr uint8_t kGetPicture = 0x04;
constexpr uint8_t kSetPacketSize = 0x06;
constexpr uint8_t kData = 0x0A;
constexpr uint8_t kSync = 0x0D;
constexpr uint8_t kAck = 0x0E;
constexpr size_t kFrame = 6;
constexpr size_t kPacketHeader = 4;
constexpr size_t kPacketCheck = 2;
constexpr size_t kMaxPacketData = 510; // what the receiver's packet buffer takes
constexpr size_t kRawBlock = 200;

// Board protocol.
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kOwnAddress = '9';
constexpr uint8_t kBoardEnd = 0x04;
constexpr uint8_t kBoardAck = 0x06;
constexpr uint8_t kBoardData = 0x12;
constexpr size_t kBoardHeader = 5;   // STX, to, from, type, length
constexpr size_t kBoardOverhead = 6; // and ETX
constexpr size_t kMaxBoardPayload = 194;

// Modem text longer than this without a line end is shown as it stands.
constexpr size_t kMaxModemLine = 256;

// Shortening of picture data and noise in the hex column.
constexpr size_t kShortenOver = 16;
constexpr size_t kShownBytes = 8;

enum class Dialogue { None, Modem, Direct, Board };

enum class Unit { None, DirectFrame, PacketHeader, PacketBody, RawBlock, BoardFrame, ModemText };

// What the camera's next bytes are (direct rx).
enum class Expect { Frames, PacketHeader, PacketBody, Raw };

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string CommandName(uint8_t id) {
    switch (id) {
    case kInit:
        return "INIT";
    case kGetPicture:
        return "GET_PICTURE";
    case kSetPacketSize:
        return "SET_PACKET_SIZE";
    case kData:
        return "DATA";
    case kSync:
        return "SYNC";
    case kAck:
        return "ACK";
    default:
        return "";
    }
}

std::string BoardTypeName(uint8_t type) {
    switch (type) {
    case kBoardAck:
        return "ACK";
    case kBoardData:
        return "DATA";
    case kBoardEnd:
        return "END";
    default:
        if (type > 0x20 && type < 0x7F)
            return Format("'%c'", type);
        return Format("type 0x%02x", type);
    }
}

std::string Station(uint8_t address) {
    if (address > 0x20 && address < 0x7F)
        return Format("'%c'", address);
    return Format("0x%02x", address);
}

std::string Text(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        if (b == '"' || b == '\\') {
            s += '\\';
            s += char(b);
        } else if (b == '\r') {
            s += "\\r";
        } else if (b == '\n') {
            s += "\\n";
        } else if (b >= 0x20 && b < 0x7F) {
            s += char(b);
        } else {
            s += Format("\\x%02x", b);
        }
    }
    return s;
}

std::string NumberWithUnit(uint64_t n, const char* unit) {
    return Format("%" PRIu64 " %s%s", n, unit, n == 1 ? "" : "s");
}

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

TrafficLogLine Annotator::Chunk(const TrafficChunk& chunk, size_t index) {
    Stream& s = chunk.direction == TrafficDirection::Tx ? tx_ : rx_;
    LineNotes line;
    line.chunk = index;
    line.bulk.assign(chunk.length, false);
    for (size_t i = 0; i < chunk.length; ++i)
        Feed(s, chunk.data[i], i, line);
    FlushNoise(s, line);
    if (s.unit != Unit::None)
        line.items.push_back((s.startChunk == index ? "" : "... ") + Progress(s) + " ...");

    TrafficLogLine out;
    out.timeUs = chunk.timeUs;
    out.direction = chunk.direction;
    out.length = chunk.length;
    out.bytes = Hex(chunk, line.bulk);
    for (size_t i = 0; i < line.items.size(); ++i) {
        if (i)
            out.meaning += "; ";
        out.meaning += line.items[i];
    }
    return out;
}

void Annotator::Unfinished(std::vector<std::string>& out) {
    for (const Stream* s : {&tx_, &rx_}) {
        if (s->unit == Unit::None)
            continue;
        out.push_back(std::string("the capture ended inside a message ") +
                      (s->direction == TrafficDirection::Tx ? "to" : "from") +
                      " the camera: " + Progress(*s));
    }
    if (rx_.dialogue == Dialogue::Direct && rx_.expect != Expect::Frames)
        out.push_back(TransferEnd(rx_));
}

std::string Annotator::TransferEnd(const Stream& s) const {
    return Format("the picture transfer ended after %" PRIu64 " of %u bytes", s.received,
                  s.announced);
}

void Annotator::Feed(Stream& s, uint8_t b, size_t pos, LineNotes& line) {
    if (s.direction == TrafficDirection::Tx) {
        // Each message this system sends says by its first byte which
        // protocol is being spoken; the camera's answers are read by it.
        if (s.unit == Unit::None) {
            const Dialogue d = b == kPrefix ? Dialogue::Direct
                               : b == kStx  ? Dialogue::Board
                                            : Dialogue::Modem;
            if (d != s.dialogue)
                Switch(s, d, line);
            dialogue_ = d;
        }
    } else if (s.dialogue != dialogue_) {
        Switch(s, dialogue_, line);
    }
    switch (s.dialogue) {
    case Dialogue::None:
        Noise(s, b, pos, line);
        break;
    case Dialogue::Direct:
        FeedDirect(s, b, pos, line);
        break;
    case Dialogue::Board:
        FeedBoard(s, b, pos, line);
        break;
    case Dialogue::Modem:
        FeedModem(s, b, line);
        break;
    }
}

void Annotator::Switch(Stream& s, Dialogue d, LineNotes& line) {
    FlushNoise(s, line);
    if (s.unit != Unit::None)
        line.items.push_back("(" + Progress(s) + ": never completed)");
    if (s.dialogue == Dialogue::Direct && s.expect != Expect::Frames)
        line.items.push_back("(" + TransferEnd(s) + ")");
    s.unit = Unit::None;
    s.msg.clear();
    s.have = s.need = 0;
    s.expect = Expect::Frames;
    s.dialogue = d;
}

void Annotator::Start(Stream& s, Unit unit, size_t need, LineNotes& line) {
    FlushNoise(s, line);
    s.unit = unit;
    s.msg.clear();
    s.have = 0;
    s.need = need;
    s.startChunk = line.chunk;
}

void Annotator::Take(Stream& s, uint8_t b) {
    if (s.unit != Unit::RawBlock)
        s.msg.push_back(b);
    ++s.have;
}

void Annotator::Done(Stream& s, const std::string& what, LineNotes& line) {
    line.items.push_back((s.startChunk == line.chunk ? "" : "... ") + what);
    s.unit = Unit::None;
    s.msg.clear();
    s.have = s.need = 0;
}

void Annotator::Noise(Stream& s, uint8_t, size_t pos, LineNotes& line) {
    ++s.noise;
    line.bulk[pos] = true;
}

void Annotator::FlushNoise(Stream& s, LineNotes& line) {
    if (s.noise == 0)
        return;
    const std::string n = NumberWithUnit(s.noise, "byte");
    switch (s.dialogue) {
    case Dialogue::None:
        line.items.push_back(n + " before anything was sent");
        break;
    case Dialogue::Direct:
        line.items.push_back(n + " outside any frame, skipped");
        break;
    default:
        line.items.push_back("noise " + n + ", dropped");
        break;
    }
    s.noise = 0;
}

std::string Annotator::Progress(const Stream& s) const {
    const std::string sofar = Format("%zu of %zu bytes", s.have, s.need);
    switch (s.unit) {
    case Unit::DirectFrame:
        return "frame, " + sofar;
    case Unit::PacketHeader:
        return "packet header, " + sofar;
    case Unit::PacketBody:
        return Format("packet %u, ", s.packetNumber) + sofar;
    case Unit::RawBlock:
        return Format("raw block %u, ", s.rawBlocks + 1) + sofar;
    case Unit::BoardFrame:
        if (s.have < kBoardHeader)
            return Format("frame header, %zu of %zu bytes", s.have, kBoardHeader);
        return BoardTypeName(s.msg[3]) + " to " + Station(s.msg[1]) + " from " + Station(s.msg[2]) +
               ", " + NumberWithUnit(s.msg[4], "byte") + ": " + sofar;
    case Unit::ModemText:
        return "modem text \"" + Text(s.msg) + "\"";
    case Unit::None:
        break;
    }
    return "";
}

// --- Direct camera protocol ------------------------------------------------

void Annotator::FeedDirect(Stream& s, uint8_t b, size_t pos, LineNotes& line) {
    if (s.unit == Unit::None) {
        switch (s.expect) {
        case Expect::Frames:
            if (b != kPrefix) {
                Noise(s, b, pos, line);
                return;
            }
            Start(s, Unit::DirectFrame, kFrame, line);
            break;
        case Expect::PacketHeader:
            Start(s, Unit::PacketHeader, kPacketHeader, line);
            break;
        case Expect::PacketBody:
            // The data and its check bytes are read as one piece.
            Start(s, Unit::PacketBody, s.packetData + kPacketCheck, line);
            break;
        case Expect::Raw:
            Start(s, Unit::RawBlock, kRawBlock, line);
            break;
        }
    }
    Take(s, b);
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
        const unsigned number = s.msg[0] | (s.msg[1] << 8);
        const size_t size = s.msg[2] | (s.msg[3] << 8);
        if (size > kMaxPacketData) {
            Done(s,
                 Format("packet %u header: %zu bytes announced, more than a packet holds "
                        "(%zu)",
                        number, size, kMaxPacketData),
                 line);
            s.expect = Expect::Frames;
            break;
        }
        Done(s, Format("packet %u header: %zu bytes follow", number, size), line);
        s.packetNumber = number;
        s.packetData = size;
        s.expect = Expect::PacketBody;
        break;
    }
    case Unit::PacketBody: {
        s.received += s.packetData;
        std::string what = Format("packet %u, %zu bytes (%" PRIu64 " of %u)", s.packetNumber,
                                  s.packetData, s.received, s.announced);
        s.expect = Expect::PacketHeader;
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
        s.received += kRawBlock;
        std::string what = Format("raw block %u, %zu bytes (%" PRIu64 " of %u)", s.rawBlocks,
                                  kRawBlock, s.received, s.announced);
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

void Annotator::DirectSent(Stream& s, LineNotes& line) {
    const std::vector<uint8_t>& f = s.msg;
    const uint8_t id = f[1];
    std::string what;
    switch (id) {
    case kSync:
        what = "SYNC";
        break;
    case kInit:
        what = Format("INIT type %u (%s) resolution %u (%s)", f[3], picture::PictureTypeSlug(f[3]),
                      f[5], picture::ResolutionSlug(f[5]));
        jpeg_ = f[3] == 7;
        break;
    case kSetPacketSize:
        what = Format("SET_PACKET_SIZE %u bytes", unsigned(f[3] | (f[4] << 8)));
        break;
    case kGetPicture:
        jpeg_ = f[2] == 0x05;
        what = Format("GET_PICTURE %s (p1 0x%02x)", jpeg_ ? "jpeg" : "raw", f[2]);
        break;
    case kAck: {
        const unsigned n = f[4] | (f[5] << 8);
        if (f[2] == kSync) {
            what = "ACK of SYNC";
        } else if (f[2] == kData) {
            const bool whole =
                rx_.expect == Expect::Frames && rx_.announced > 0 && rx_.received >= rx_.announced;
            what = whole ? "ACK of the last raw block" : "ACK of DATA: start the raw stream";
        } else if (f[2] == 0 && f[3] == 0 && f[4] == 0xF0 && f[5] == 0xF0) {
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
    if (id != kAck)
        lastCommand_ = id;
    Done(s, what, line);
}

void Annotator::DirectReceived(Stream& s, LineNotes& line) {
    const std::vector<uint8_t> f = s.msg;
    const uint8_t id = f[1];
    std::string what;
    switch (id) {
    case kAck: {
        std::string of = CommandName(f[2]);
        if (!of.empty() && f[2] != kAck && f[2] != kData)
            what = "ACK of " + of;
        else if (!CommandName(lastCommand_).empty())
            what = Format("ACK (p1 0x%02x) after ", f[2]) + CommandName(lastCommand_);
        else
            what = Format("ACK (p1 0x%02x)", f[2]);
        break;
    }
    case kSync:
        what = "SYNC";
        break;
    case kData: {
        const uint32_t length = f[3] | (f[4] << 8) | (uint32_t(f[5]) << 16);
        what = Format("DATA length %u", length);
        Done(s, what, line);
        // The picture follows: JPEG packets on request, or the raw stream.
        s.announced = length;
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

// --- Board protocol --------------------------------------------------------

void Annotator::FeedBoard(Stream& s, uint8_t b, size_t pos, LineNotes& line) {
    if (s.unit == Unit::None) {
        // Hunting: everything before an STX is noise.
        if (b != kStx) {
            Noise(s, b, pos, line);
            return;
        }
        Start(s, Unit::BoardFrame, 0, line);
    }
    Take(s, b);
    if (s.have == kBoardHeader) {
        const uint8_t length = s.msg[4];
        if (s.direction == TrafficDirection::Rx && length > kMaxBoardPayload) {
            // The receiver drops it at the length byte and hunts on from the
            // next byte.
            Done(s,
                 "dropped: " + BoardTypeName(s.msg[3]) + " to " + Station(s.msg[1]) + " from " +
                     Station(s.msg[2]) +
                     Format(", length %u, more than %zu", length, kMaxBoardPayload),
                 line);
            return;
        }
        s.need = kBoardOverhead + length;
    } else if (s.have > kBoardHeader && s.have < s.need && s.msg[3] == kBoardData) {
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
        if (f.back() != kEtx)
            what += Format(", last byte 0x%02x, not ETX", f.back());
        Done(s, what, line);
        return;
    }
    if (type == kBoardData || length)
        what += ", " + NumberWithUnit(length, "byte");
    if (f.back() != kEtx)
        what = "dropped: " + what + Format(": last byte 0x%02x, not ETX", f.back());
    else if (f[1] != kOwnAddress)
        what = "dropped: " + what + ": addressed to " + Station(f[1]) + ", not " +
               Station(kOwnAddress);
    else if (type != kBoardAck && type != kBoardData && type != kBoardEnd)
        what += " (neither ACK, DATA nor END)";
    Done(s, what, line);
}

// --- Modem -----------------------------------------------------------------

void Annotator::FeedModem(Stream& s, uint8_t b, LineNotes& line) {
    if (s.unit == Unit::None)
        Start(s, Unit::ModemText, 0, line);
    Take(s, b);
    const std::vector<uint8_t>& m = s.msg;
    const bool escape = s.direction == TrafficDirection::Tx && m.size() == 3 && m[0] == '+' &&
                        m[1] == '+' && m[2] == '+';
    const bool lineEnd = s.direction == TrafficDirection::Tx
                             ? m.size() >= 2 && m[m.size() - 2] == '\r' && m.back() == '\n'
                             : b == '\n';
    if (escape || lineEnd || m.size() >= kMaxModemLine)
        ModemText(s, line);
}

void Annotator::ModemText(Stream& s, LineNotes& line) {
    std::vector<uint8_t> text = s.msg;
    const bool lineEnd = !text.empty() && text.back() == '\n';
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string what;
    if (s.direction == TrafficDirection::Tx) {
        const bool escape = text.size() == 3 && text[0] == '+' && text[1] == '+' && text[2] == '+';
        what = escape ? "modem escape \"+++\"" : "modem command \"" + Text(text) + "\"";
    } else if (!text.empty()) {
        what = "modem reply \"" + Text(text) + "\"";
    }
    if (!lineEnd && !what.empty() && !(s.direction == TrafficDirection::Tx && text.size() == 3))
        what += " (no line end)";
    if (what.empty()) {
        // A blank line between replies: nothing to name.
        s.unit = Unit::None;
        s.msg.clear();
        s.have = 0;
        return;
    }
    Done(s, what, line);
}

std::string Annotator::Hex(const TrafficChunk& chunk, const std::vector<bool>& bulk) const {
    std::string out;
    out.reserve(chunk.length * 3);
    static const char digits[] = "0123456789abcdef";
    auto put = [&](uint8_t b) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    };
    size_t i = 0;
    while (i < chunk.length) {
        if (!bulk[i] || options_.fullData) {
            put(chunk.data[i++]);
            continue;
        }
        size_t end = i;
        while (end < chunk.length && bulk[end])
            ++end;
        if (end - i > kShortenOver) {
            for (size_t k = i; k < i + kShownBytes; ++k)
                put(chunk.data[k]);
            out += " ...";
        } else {
            for (size_t k = i; k < end; ++k)
                put(chunk.data[k]);
        }
        i = end;
    }
    return out;
}

std::string Millis(int64_t us) {
    const bool negative = us < 0;
    const uint64_t a = negative ? uint64_t(-us) : uint64_t(us);
    return Format("%s%" PRIu64 ".%03" PRIu64, negative ? "-" : "", a / 1000, a % 1000);
}

} // namespace

TrafficLog AnnotateTraffic(const TrafficTap& tap, const TrafficLogOptions& options) {
    TrafficLog log;
    log.options = options;
    log.startMonotonicUs = tap.StartMonotonicUs();
    log.header.push_back("tarvik traffic log: one line per chunk, <ms> tx|rx <hex bytes>  # "
                         "meaning; tx to the camera, rx from it");
    log.header.push_back(
        "start " + Millis(tap.StartMonotonicUs()) +
        " ms on CLOCK_MONOTONIC (camsim --log's clock); " +
        (options.monotonicTimes ? "times are on that clock" : "times are ms from the start"));
    if (!options.fullData)
        log.header.push_back("picture data and noise: runs over 16 bytes show their first 8 "
                             "and \"...\"");
    if (tap.Cut())
        log.header.push_back("cut: not all of the traffic was kept (see the end)");

    Annotator annotator(options);
    log.lines.reserve(tap.ChunkCount());
    for (size_t i = 0; i < tap.ChunkCount(); ++i)
        log.lines.push_back(annotator.Chunk(tap.Chunk(i), i));

    const uint64_t tx = tap.TotalBytes(TrafficDirection::Tx);
    const uint64_t rx = tap.TotalBytes(TrafficDirection::Rx);
    log.footer.push_back("end: " + NumberWithUnit(tap.TotalChunks(), "chunk") + ", tx " +
                         NumberWithUnit(tx, "byte") + ", rx " + NumberWithUnit(rx, "byte"));
    if (tap.Cut()) {
        log.footer.push_back(Format(
            "cut: kept the first %zu of %" PRIu64 " chunks and %zu of %" PRIu64
            " bytes (limits %zu chunks, %zu bytes); nothing from %s ms on is in this log",
            tap.ChunkCount(), tap.TotalChunks(), tap.KeptBytes(), tx + rx,
            tap.GetLimits().maxChunks, tap.GetLimits().maxBytes, Millis(tap.CutAtUs()).c_str()));
    } else {
        annotator.Unfinished(log.footer);
    }
    return log;
}

std::string FormatTrafficLogLine(const TrafficLog& log, const TrafficLogLine& line) {
    const int64_t t = log.options.monotonicTimes ? log.startMonotonicUs + line.timeUs : line.timeUs;
    std::string s = Millis(t);
    s += line.direction == TrafficDirection::Tx ? " tx " : " rx ";
    s += line.bytes;
    if (!line.meaning.empty()) {
        s += "  # ";
        s += line.meaning;
    }
    return s;
}

std::string FormatTrafficLog(const TrafficLog& log) {
    std::string out;
    for (const std::string& h : log.header)
        out += "# " + h + "\n";
    for (const TrafficLogLine& line : log.lines) {
        out += FormatTrafficLogLine(log, line);
        out += '\n';
    }
    for (const std::string& f : log.footer)
        out += "# " + f + "\n";
    return out;
}

bool WriteTrafficLog(const std::string& path, const TrafficLog& log, std::string* error) {
    return WriteFileWhole(path, FormatTrafficLog(log), error);
}
