// The annotated traffic log (traffic_log.h): each direction's stream
// re-framed as its protocol frames it, the modem's dialogue, and the log's
// header, lines and summary. The two camera protocols are read in
// traffic_log_direct.cpp and traffic_log_board.cpp.
#include "traffic_annotator.h"

#include "whole_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace trafficlog {

// Gives an empty string for an id without a name, so callers can test with empty() instead of
// handling a null pointer.
std::string CommandName(uint8_t id) {
    const char* name = direct::CommandName(id);
    return name ? name : "";
}

// Falls back in two steps: the known name, then the character itself, then hex. The bounds leave
// out space and DEL, so 0x41 gives 'A' but 0x20 gives "type 0x20".
std::string BoardTypeName(uint8_t type) {
    if (const char* name = board::TypeName(type))
        return name;
    if (type > 0x20 && type < 0x7F)
        return Format("'%c'", type);
    return Format("type 0x%02x", type);
}

std::string Station(uint8_t address) {
    if (address > 0x20 && address < 0x7F)
        return Format("'%c'", address);
    return Format("0x%02x", address);
}

// Escapes the backslash as well as the quote, so a literal \x07 in the text cannot be mistaken for
// the byte 0x07. The result stays on one line whatever bytes come in.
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

// The streams keep their state between calls, so chunks must come in capture order, each with its
// own index. That index, compared with startChunk, decides whether a message began on an earlier
// line.
TrafficLogLine Annotator::Chunk(const TrafficChunk& chunk, size_t index) {
    Stream& s = chunk.direction == TrafficDirection::Tx ? tx_ : rx_;
    LineNotes line;
    line.chunk = index;
    line.bulk.assign(chunk.length, false);
    for (size_t i = 0; i < chunk.length; ++i)
        Feed(s, chunk.data[i], i, line);
    // Noise is counted up to the end of the chunk at most, so a run across two chunks is reported
    // on both lines, each with its own count.
    FlushNoise(s, line);
    // A message still open here is named with its progress. After 4 bytes of a 6-byte frame the
    // line ends in "frame, 4 of 6 bytes ...", and the line that completes it starts with "... ".
    if (s.unit != Unit::None)
        line.items.push_back((s.startChunk == index ? "" : "... ") + Progress(s) + " ...");

    TrafficLogLine out;
    out.timeUs = chunk.timeUs;
    out.direction = chunk.direction;
    out.length = chunk.length;
    // Must come after the feeding loop, which sets the bulk flags that Hex shortens by.
    out.bytes = Hex(chunk, line.bulk);
    for (size_t i = 0; i < line.items.size(); ++i) {
        if (i)
            out.meaning += "; ";
        out.meaning += line.items[i];
    }
    return out;
}

// Meant for after the last chunk: it reads the state that the final Chunk call left and changes
// nothing.
void Annotator::Unfinished(std::vector<std::string>& out) {
    for (const Stream* s : {&tx_, &rx_}) {
        if (s->unit == Unit::None)
            continue;
        out.push_back(std::string("the capture ended inside a message ") +
                      (s->direction == TrafficDirection::Tx ? "to" : "from") +
                      " the camera: " + Progress(*s));
    }
    // Only the receiving stream ever expects picture data. A capture that stops inside a packet
    // gets both sentences, one for the packet and one for the transfer.
    if (rx_.dialogue == Dialogue::Direct && rx_.expect != Expect::Frames)
        out.push_back(TransferEnd(rx_));
}

// The received count grows only when a whole packet or block is in. If raw block 3 breaks off
// after 150 of its 200 bytes, this still says 400.
std::string Annotator::TransferEnd(const Stream& s) const {
    return Format("the picture transfer ended after %" PRIu64 " of %u bytes", s.received,
                  s.announced);
}

// Picks the dialogue before the byte is framed. For tx that happens only between messages, so a
// prefix value inside a frame is plain data; rx follows dialogue_ even in the middle of a message.
void Annotator::Feed(Stream& s, uint8_t b, size_t pos, LineNotes& line) {
    if (s.direction == TrafficDirection::Tx) {
        // Each message this system sends says by its first byte which
        // protocol is being spoken; the camera's answers are read by it.
        if (s.unit == Unit::None) {
            const Dialogue d = b == direct::kPrefix ? Dialogue::Direct
                               : b == board::kStx   ? Dialogue::Board
                                                    : Dialogue::Modem;
            if (d != s.dialogue)
                Switch(s, d, line);
            dialogue_ = d;
        }
    } else if (s.dialogue != dialogue_) {
        // The change reaches rx with its next byte, not at the moment of sending, so the notes
        // about what was left incomplete land on an rx line.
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

// Reports whatever the old dialogue left open, then resets the framing. The order matters:
// FlushNoise words its note by the old s.dialogue, and both notes read state that is cleared
// below.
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

// Flushing first puts the noise note ahead of the message that follows it. A need of 0 means the
// length is not known yet: FeedBoard fills it in once the header is complete, and modem text ends
// by its content instead.
void Annotator::Start(Stream& s, Unit unit, size_t need, LineNotes& line) {
    FlushNoise(s, line);
    s.unit = unit;
    s.msg.clear();
    s.have = 0;
    s.need = need;
    s.startChunk = line.chunk;
}

// Raw block bytes are counted but not kept, so s.msg stays empty for that unit and only s.have can
// be relied on.
void Annotator::Take(Stream& s, uint8_t b) {
    if (s.unit != Unit::RawBlock)
        s.msg.push_back(b);
    ++s.have;
}

// Clears s.msg, so the description must be built before the call and references into the message
// must not be used after it. It leaves s.expect alone; the caller sets what comes next.
void Annotator::Done(Stream& s, const std::string& what, LineNotes& line) {
    line.items.push_back((s.startChunk == line.chunk ? "" : "... ") + what);
    s.unit = Unit::None;
    s.msg.clear();
    s.have = s.need = 0;
}

// The byte's value does not matter here. Marking it as bulk lets Hex shorten long runs of noise
// like picture data.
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
        // rawBlocks counts finished blocks, so the one in progress is the next number.
        return Format("raw block %u, ", s.rawBlocks + 1) + sofar;
    case Unit::BoardFrame:
        // Until the header is complete, the type, address and length bytes may not be in s.msg yet
        // and s.need is still 0, so only the header's own progress can be given.
        if (s.have < board::kHeader)
            return Format("frame header, %zu of %zu bytes", s.have, board::kHeader);
        return BoardTypeName(s.msg[3]) + " to " + Station(s.msg[1]) + " from " + Station(s.msg[2]) +
               ", " + NumberWithUnit(s.msg[4], "byte") + ": " + sofar;
    case Unit::ModemText:
        return "modem text \"" + Text(s.msg) + "\"";
    case Unit::None:
        break;
    }
    return "";
}

// --- Modem -----------------------------------------------------------------

void Annotator::FeedModem(Stream& s, uint8_t b, LineNotes& line) {
    if (s.unit == Unit::None)
        Start(s, Unit::ModemText, 0, line);
    Take(s, b);
    const std::vector<uint8_t>& m = s.msg;
    // The escape has no line end after it, so it is recognised as soon as three plus signs stand
    // alone at the start of a message.
    const bool escape = s.direction == TrafficDirection::Tx && m.size() == 3 && m[0] == '+' &&
                        m[1] == '+' && m[2] == '+';
    // A command ends only with CR LF, while a reply ends at LF alone.
    const bool lineEnd = s.direction == TrafficDirection::Tx
                             ? m.size() >= 2 && m[m.size() - 2] == '\r' && m.back() == '\n'
                             : b == '\n';
    // The length limit closes text that brings no line end, which keeps s.msg from growing without
    // bound.
    if (escape || lineEnd || m.size() >= kMaxModemLine)
        ModemText(s, line);
}

// Works on a copy, since the line end is stripped for display: a reply of "OK\r\n" is shown as
// "OK", and a bare "\r\n" leaves nothing to name.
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
    // Three bytes sent without a line end are the escape, which needs no such remark.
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

// Writes the chunk as hex pairs. Only runs flagged as bulk are shortened, so frame and header
// bytes around them stay readable.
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
        // Finds the end of the bulk run within this chunk. A run of 40 bytes shows 8 and "...",
        // one of 16 is shown whole; either way output resumes with the byte after the run.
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

} // namespace trafficlog

namespace {

using trafficlog::Format;
using trafficlog::NumberWithUnit;

// The sign is handled apart from the digits, because the whole part of a small negative time is 0
// and would lose it: -500 us gives "-0.500".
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

    // One annotator serves the whole tap, since messages and transfers run on from chunk to chunk.
    trafficlog::Annotator annotator(options);
    log.lines.reserve(tap.ChunkCount());
    for (size_t i = 0; i < tap.ChunkCount(); ++i)
        log.lines.push_back(annotator.Chunk(tap.Chunk(i), i));

    const uint64_t tx = tap.TotalBytes(TrafficDirection::Tx);
    const uint64_t rx = tap.TotalBytes(TrafficDirection::Rx);
    log.footer.push_back("end: " + NumberWithUnit(tap.TotalChunks(), "chunk") + ", tx " +
                         NumberWithUnit(tx, "byte") + ", rx " + NumberWithUnit(rx, "byte"));
    // After a cut, a message left open shows only where recording stopped, so Unfinished is called
    // just for a complete log.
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

// Line times are stored from the start and shifted only here. With a start of 5000000 us, a line
// at 1234 us prints as "1.234", or as "5001.234" with monotonicTimes.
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
