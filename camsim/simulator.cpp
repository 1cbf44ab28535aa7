#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "testcard.h"

namespace camsim {

namespace {

constexpr uint8_t kPrefix = 0xAA;
constexpr uint8_t kInit = 0x01;
constexpr uint8_t kGetPicture = 0x04;
constexpr uint8_t kSetPacketSize = 0x06;
constexpr uint8_t kData = 0x0A;
constexpr uint8_t kSync = 0x0D;
constexpr uint8_t kAck = 0x0E;
constexpr uint8_t kNak = 0x0F;
constexpr uint8_t kJpegKind = 0x05;

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kBoardAddress = '1';
constexpr uint8_t kHostAddress = '9';
constexpr uint8_t kBoardAck = 0x06;
constexpr uint8_t kBoardData = 0x12;
constexpr uint8_t kBoardEnd = 0x04;
constexpr uint8_t kBoardNak = 0x15;

constexpr size_t kRawBlock = 200;
constexpr size_t kMaxPacketData = 510;
constexpr auto kStaleInput = std::chrono::milliseconds(500);
constexpr auto kHangupGrace = std::chrono::seconds(2);

std::vector<uint8_t> Frame(uint8_t id, uint8_t p1, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0) {
    return {kPrefix, id, p1, p2, p3, p4};
}

// The pause the system makes before each kind of acknowledgement, and the
// names the kinds go by in the log and in the stats file.
struct AckKindInfo {
    const char* logName;
    const char* statsName;
    int pauseMs;
};
const AckKindInfo kAckInfo[] = {
    {"jpeg-first", "jpeg_first", 100},  // after CMD_DATA
    {"jpeg-packet", "jpeg_packet", 50}, // after each packet
    {"raw-start", "raw_start", 50},     // after CMD_DATA
    {"raw-end", "raw_end", 50},         // after the last block
};

constexpr size_t kBabbleChunk = 4096;

// The q-quantile (0..1) of the values, the nearest rank; -1 when there are none.
double Quantile(std::vector<double> values, double q) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

std::string MsOrNull(double ms) {
    if (ms < 0)
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string JsonString(const std::string& text) {
    std::string r = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            r += '\\';
        r += c;
    }
    return r + "\"";
}

} // namespace

Simulator::Simulator(const Options& options, PtyPair& pty, FILE* log)
    : opt_(options), pty_(pty), log_(log) {
    pty = PtyPair{};
    // Non-blocking on our own descriptions only: the program under test has
    // its own open file description of the slave.
    fcntl(pty_.master, F_SETFL, fcntl(pty_.master, F_GETFL) | O_NONBLOCK);
    fcntl(pty_.slave, F_SETFL, fcntl(pty_.slave, F_GETFL) | O_NONBLOCK);
    if (opt_.packetSize > 0)
        dataPerPacket_ = static_cast<size_t>(opt_.packetSize);
}

Simulator::~Simulator() {
    ClosePty(pty_);
}

// ---------------------------------------------------------------------------
// Line: transmit queue with pacing, traffic log.

namespace {

// A time on CLOCK_MONOTONIC (steady_clock's clock here) in milliseconds
// with three decimals, as the log writes every time.
std::string Stamp(std::chrono::steady_clock::time_point t) {
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", ns / 1000000, (ns / 1000) % 1000);
    return text;
}

} // namespace

void Simulator::Log(const char* dir, const uint8_t* data, size_t n, Clock::time_point at) {
    if (!log_ || n == 0)
        return;
    std::fputs(Stamp(at).c_str(), log_);
    std::fputc(' ', log_);
    std::fputs(dir, log_);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(log_, " %02x", data[i]);
    std::fputc('\n', log_);
    std::fflush(log_);
}

void Simulator::LogText(const std::string& text) {
    if (!log_)
        return;
    std::fputs((Stamp(Clock::now()) + " " + text + "\n").c_str(), log_);
    std::fflush(log_);
}

// One message on the modelled wire: its bytes, when the first one's stop bit
// ended and when the last one's did.
void Simulator::LogWire(const char* dir, size_t n, Clock::time_point firstEnd,
                        Clock::time_point lastEnd, Clock::duration byte) {
    if (byte == Clock::duration::zero())
        return; // not paced: there is no wire to speak of
    if (dir[0] == 't')
        ++wireTxMessages_;
    else
        ++wireRxMessages_;
    char text[64];
    std::snprintf(text, sizeof text, "wire %s %zu first ", dir, n);
    LogText(text + Stamp(firstEnd) + " last " + Stamp(lastEnd));
}

uint32_t Simulator::PaceSpeed() const {
    if (opt_.pace > 0)
        return static_cast<uint32_t>(opt_.pace);
    return opt_.paceLine && line_ ? line_->speed : 0;
}

// A start bit, the data bits, a parity bit and the stop bits. A
// pseudo-terminal reports 8 data bits and hides the parity enable, but it
// keeps the odd and stick parity flags and the stop bits.
Simulator::Clock::duration Simulator::ByteTime() const {
    const uint32_t speed = PaceSpeed();
    if (speed == 0)
        return Clock::duration::zero();
    long long bits = 10;
    if (line_)
        bits = 1 + line_->dataBits + (line_->parity != 'N' || line_->parodd || line_->cmspar) +
               line_->stopBits;
    // Rounded up: a byte never takes less time here than on the wire.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds((bits * 1000000000LL + speed - 1) / speed));
}

// About a millisecond of line time per write (and per wake-up for input)
// keeps the pace smooth without a system call per byte.
size_t Simulator::BytesPerMs() const {
    const auto byte = ByteTime();
    if (byte <= Clock::duration::zero())
        return 65536;
    return std::max<size_t>(1, static_cast<size_t>(std::chrono::milliseconds(1) / byte));
}

void Simulator::Queue(const uint8_t* data, size_t n, bool babble) {
    if (txIsBabble_) {
        // A real message takes the line: the babble not yet sent goes.
        tx_.clear();
        txPos_ = 0;
        txIsBabble_ = false;
    }
    if (TxEmpty()) {
        tx_.clear();
        txPos_ = 0;
        // An idle line starts counting from now, not from the last send.
        auto now = Clock::now();
        if (lineFreeAt_ < now)
            lineFreeAt_ = now;
    }
    if (!babble && n > 0)
        txMessages_.push_back({sentTotal_ + (tx_.size() - txPos_) + n, n, {}});
    tx_.insert(tx_.end(), data, data + n);
}

void Simulator::Queue(const std::string& text) {
    Queue(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// What was queued and not sent is gone: its messages never reach the wire.
void Simulator::DropUnsentMessages() {
    while (!txMessages_.empty() && txMessages_.back().end > sentTotal_)
        txMessages_.pop_back();
}

bool Simulator::Transmit(Clock::time_point now, bool* blocked) {
    *blocked = false;
    while (!TxEmpty()) {
        size_t n = tx_.size() - txPos_;
        const Clock::duration byte = ByteTime();
        const bool paced = byte > Clock::duration::zero();
        if (paced) {
            if (resumeLine_) {
                // The other end stopped reading for a while; the time the
                // line stood still is not owed as a burst afterwards.
                resumeLine_ = false;
                lineFreeAt_ = std::max(lineFreeAt_, now);
            }
            // Only bytes whose stop bit has ended by now: a byte is never
            // handed over before it would have arrived on the wire. Bytes
            // that fell due while camsim was late go together, each of them
            // still after its time.
            if (now < lineFreeAt_ + byte)
                return true;
            n = std::min(n, static_cast<size_t>((now - lineFreeAt_) / byte));
        } else {
            n = std::min<size_t>(n, 65536);
        }
        const Clock::time_point free0 = lineFreeAt_;
        // Taken before the write: the other end cannot have the bytes any
        // sooner, so this is the earliest time they were delivered.
        const auto before = Clock::now();
        ssize_t w = write(pty_.master, tx_.data() + txPos_, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                *blocked = true;
                resumeLine_ = true;
                return true;
            }
            std::fprintf(stderr, "camsim: write to the line failed: %s\n", std::strerror(errno));
            return false;
        }
        if (txIsBabble_) {
            babbleBytes_ += static_cast<uint64_t>(w);
            babbleBytesTotal_ += static_cast<uint64_t>(w);
        } else {
            Log("tx", tx_.data() + txPos_, static_cast<size_t>(w), before);
        }
        // The stop bit's end of the i-th byte of this write (from 0).
        auto endOf = [&](uint64_t i) {
            return paced ? Clock::time_point(free0 + byte * static_cast<Clock::rep>(i + 1))
                         : before;
        };
        const uint64_t from = sentTotal_;
        txPos_ += static_cast<size_t>(w);
        sentTotal_ += static_cast<uint64_t>(w);
        if (paced) {
            lineFreeAt_ = endOf(static_cast<uint64_t>(w) - 1);
            wireLateMaxMs_ = std::max(wireLateMaxMs_, Ms(before - lineFreeAt_));
        }
        while (!txMessages_.empty()) {
            TxMessage& m = txMessages_.front();
            const uint64_t first = m.end - m.length;
            if (first >= sentTotal_)
                break;
            if (first >= from)
                m.firstEnd = endOf(first - from);
            if (m.end > sentTotal_)
                break;
            const Clock::time_point lastEnd = endOf(m.end - 1 - from);
            LogWire("tx", m.length, m.firstEnd, lastEnd, paced ? byte : Clock::duration::zero());
            if (paced)
                txLateMs_.push_back(Ms(before - lastEnd));
            txMessages_.pop_front();
        }
        if (awaited_.active && !awaited_.sentAt && sentTotal_ >= awaited_.end)
            awaited_.sentAt = endOf(awaited_.end - 1 - from);
        if (paced)
            return true; // the next bytes are not due yet
    }
    if (txPos_ > 0 && TxEmpty()) {
        tx_.clear();
        txPos_ = 0;
    }
    return true;
}

bool Simulator::SlaveHasInput() const {
    pollfd p{pty_.slave, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---------------------------------------------------------------------------
// Main loop.

int Simulator::Run(const volatile sig_atomic_t* stop, const sigset_t* waitMask) {
    for (;;) {
        if (*stop)
            return 0;
        auto now = Clock::now();

        if (connectAt_ && now >= *connectAt_) {
            connectAt_.reset();
            Queue(opt_.modemResult + "\r\n");
            connected_ = opt_.modemResult == "CONNECT";
        }

        DeliverInput(now);

        if (babbling_ && TxEmpty())
            RefillBabble();

        bool blocked = false;
        if (!Transmit(now, &blocked))
            return 1;

        if (hangupPending_ && TxEmpty()) {
            if (hangupDeadline_ == Clock::time_point{})
                hangupDeadline_ = now + kHangupGrace;
            // Give the program time to read what was sent before it sees
            // the hang-up: the slave's input queue drains as it reads.
            if (!SlaveHasInput() || now >= hangupDeadline_) {
                std::fprintf(stderr, "camsim: hanging up the line as asked\n");
                ClosePty(pty_);
                return 3;
            }
        }

        // Sleep until something is due: input, room to write, the next
        // paced block, the modem's delayed answer or the hang-up check.
        std::optional<Clock::time_point> wake;
        auto earliest = [&](Clock::time_point t) {
            if (!wake || t < *wake)
                wake = t;
        };
        if (!TxEmpty() && !blocked && ByteTime() > Clock::duration::zero())
            earliest(lineFreeAt_ + ByteTime() * static_cast<Clock::rep>(
                                                    std::min(tx_.size() - txPos_, BytesPerMs())));
        if (auto due = NextDelivery())
            earliest(*due);
        if (connectAt_)
            earliest(*connectAt_);
        if (hangupPending_ && TxEmpty())
            earliest(now + std::chrono::milliseconds(10));
        if (babbling_ && TxEmpty() && !blocked)
            earliest(now); // the line took it all: more at once

        pollfd p{pty_.master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0};
        timespec ts{};
        timespec* tsp = nullptr;
        if (wake) {
            auto d = std::max(Clock::duration::zero(), *wake - Clock::now());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            tsp = &ts;
        }
        int r = ppoll(&p, 1, tsp, waitMask);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "camsim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (r == 0)
            continue;
        if (p.revents & POLLIN) {
            uint8_t buf[4096];
            ssize_t n = read(pty_.master, buf, sizeof buf);
            if (n > 0) {
                OnInput(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                std::fprintf(stderr, "camsim: read from the line failed: %s\n",
                             std::strerror(errno));
                return 1;
            }
        } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // We hold the slave open, so this should not happen; never spin on it.
            std::fprintf(stderr, "camsim: the line went away\n");
            return 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Input: messages can arrive split across reads, so bytes are kept until a
// whole message is there.

void Simulator::OnInput(const uint8_t* data, size_t n) {
    CheckLine();
    const auto now = Clock::now();
    Log("rx", data, n, now);
    const Clock::duration byte = ByteTime();
    if (byte == Clock::duration::zero()) {
        Accept(data, n, std::vector<WireTime>(n, WireTime{now, {}}), line_);
        return;
    }
    // On the modelled wire the program's bytes start no sooner than they
    // were read (the pseudo-terminal gave them over at once, so when they
    // were written is not known any better) and no sooner than the line is
    // free; each one arrives when its stop bit ends, and camsim acts on a
    // message only then.
    RxChunk chunk;
    chunk.bytes.assign(data, data + n);
    chunk.start = std::max(now, lineFreeAt_);
    chunk.byte = byte;
    chunk.line = line_;
    lineFreeAt_ = chunk.start + byte * static_cast<Clock::rep>(n);
    rxWire_.push_back(std::move(chunk));
    DeliverInput(now);
}

void Simulator::DeliverInput(Clock::time_point now) {
    while (!rxWire_.empty()) {
        RxChunk& c = rxWire_.front();
        std::vector<WireTime> times;
        size_t i = c.delivered;
        for (; i < c.bytes.size(); ++i) {
            const auto end = c.start + c.byte * static_cast<Clock::rep>(i + 1);
            if (end > now)
                break;
            times.push_back({end, c.byte});
        }
        if (!times.empty())
            Accept(c.bytes.data() + c.delivered, times.size(), times, c.line);
        c.delivered = i;
        if (c.delivered < c.bytes.size())
            return;
        rxWire_.pop_front();
    }
}

// When input is next due: in steps of about a millisecond of line time, the
// last step at the chunk's end.
std::optional<Simulator::Clock::time_point> Simulator::NextDelivery() const {
    if (rxWire_.empty())
        return std::nullopt;
    const RxChunk& c = rxWire_.front();
    const size_t step =
        std::max<size_t>(1, static_cast<size_t>(std::chrono::milliseconds(1) /
                                                std::max(c.byte, Clock::duration(1))));
    const size_t upTo = std::min(c.bytes.size(), c.delivered + step);
    return c.start + c.byte * static_cast<Clock::rep>(upTo);
}

void Simulator::Accept(const uint8_t* data, size_t n, const std::vector<WireTime>& times,
                       const std::optional<LineState>& line) {
    const auto now = times.back().end;
    // A fragment that has waited this long will never be completed; keeping
    // it would glue it to the next message.
    if (!in_.empty() && now - lastRx_ > kStaleInput) {
        in_.clear();
        inTimes_.clear();
        inLines_.clear();
    }
    lastRx_ = now;
    if (inLines_.empty() || inLines_.back().second != line)
        inLines_.emplace_back(in_.size(), line);
    in_.insert(in_.end(), data, data + n);
    inTimes_.insert(inTimes_.end(), times.begin(), times.end());
    Parse();
}

// The settings are read as input arrives: the program sets its port up
// before it sends, so they are in force for the bytes that came.
void Simulator::CheckLine() {
    LineState state;
    if (!ReadLineState(pty_.slave, &state)) {
        if (!lineReadFailed_)
            std::fprintf(stderr, "camsim: cannot read the line settings: %s\n",
                         std::strerror(errno));
        lineReadFailed_ = true;
        line_.reset();
        return;
    }
    line_ = state;
    if (loggedLine_ != line_) {
        loggedLine_ = line_;
        ++lineChanges_;
        LogText("line " + state.Text());
    }
}

// Whether the message starting at in_[pos] may be answered: always, unless
// --expect-line asks for settings that were not in force when it began.
bool Simulator::LineAccepted(size_t pos) {
    if (!opt_.expectLine)
        return true;
    std::optional<LineState> state = line_;
    for (const auto& stretch : inLines_)
        if (stretch.first <= pos)
            state = stretch.second;
    if (state && opt_.expectLine->Matches(*state))
        return true;
    ++lineRefusals_;
    std::string actual = state ? state->Text() : "unknown";
    LogText("refused line " + actual + " expected " + opt_.expectLine->Text());
    // Once per setting on stderr: a run that keeps trying would flood it.
    if (!lastRefusedLine_ || lastRefusedLine_ != state) {
        lastRefusedLine_ = state;
        std::fprintf(stderr,
                     "camsim: not answering: the line is set to %s, expected %s (further "
                     "messages on this setting are refused in the log only)\n",
                     actual.c_str(), opt_.expectLine->Text().c_str());
    }
    return false;
}

void Simulator::Parse() {
    size_t pos = 0;
    // The message at pos, len bytes, is about to be handled: when it began
    // to arrive (acknowledgement gaps count from there), and its wire line.
    auto arrived = [this](size_t at, size_t len) {
        const WireTime& first = inTimes_[at];
        const WireTime& last = inTimes_[at + len - 1];
        rxAt_ = first.end - first.length;
        LogWire("rx", len, first.end, last.end, first.length);
        if (first.length > Clock::duration::zero())
            rxLateMs_.push_back(Ms(Clock::now() - last.end));
    };
    while (pos < in_.size()) {
        uint8_t b = in_[pos];
        size_t left = in_.size() - pos;
        if (opt_.modem && (!connected_ || b == 'A' || b == '+')) {
            const size_t at = pos;
            size_t used = ParseModem(pos);
            if (used == 0)
                break;
            arrived(at, used);
            pos += used;
        } else if (b == kPrefix) {
            if (left < 6)
                break;
            arrived(pos, 6);
            if (LineAccepted(pos))
                HandleDirect(&in_[pos]);
            pos += 6;
        } else if (b == kStx) {
            if (left < 5)
                break;
            size_t len = 6 + in_[pos + 4];
            if (left < len)
                break;
            if (in_[pos + len - 1] != kEtx) {
                ++pos; // not a frame after all; look for the next start
                continue;
            }
            arrived(pos, len);
            if (LineAccepted(pos))
                HandleBoard(&in_[pos], len);
            pos += len;
        } else {
            ++pos; // line noise
        }
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
    inTimes_.erase(inTimes_.begin(), inTimes_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Keep the settings of the stretches still in in_: the latest that began
    // at or before the new start, and every later one.
    if (in_.empty()) {
        inLines_.clear();
        return;
    }
    decltype(inLines_) kept;
    for (auto& stretch : inLines_) {
        size_t at = stretch.first > pos ? stretch.first - pos : 0;
        if (at == 0 && !kept.empty())
            kept.clear();
        kept.emplace_back(at, stretch.second);
    }
    inLines_ = std::move(kept);
}

// Returns the bytes used, or 0 to wait for more.
size_t Simulator::ParseModem(size_t pos) {
    size_t left = in_.size() - pos;
    if (in_[pos] == '+') {
        size_t plus = 0;
        while (plus < 3 && plus < left && in_[pos + plus] == '+')
            ++plus;
        if (plus == 3) {
            if (LineAccepted(pos)) {
                Queue("NO CARRIER\r\n");
                connected_ = false;
                connectAt_.reset();
            }
            return 3;
        }
        return plus == left ? 0 : plus;
    }
    auto begin = in_.begin() + static_cast<std::ptrdiff_t>(pos);
    static const uint8_t crlf[] = {'\r', '\n'};
    auto end = std::search(begin, in_.end(), crlf, crlf + 2);
    if (end == in_.end())
        return left > 256 ? left : 0; // no modem takes a line that long
    std::string line(begin, end);
    for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t used = static_cast<size_t>(end - begin) + 2;
    if (!LineAccepted(pos))
        return used;
    if (line.compare(0, 3, "ATD") == 0) {
        connectAt_ = Clock::now() + std::chrono::milliseconds(opt_.connectDelayMs);
    } else {
        Queue("OK\r\n");
        if (line.compare(0, 3, "ATH") == 0)
            connected_ = false;
    }
    return used;
}

void Simulator::ResetSession() {
    if (direct_ == Direct::Idle && !boardActive_ && !hangupPending_ && !babbling_)
        return;
    // A new run while the last one was still going: forget its unsent
    // bytes and whatever of ours the program left unread.
    StopBabble();
    direct_ = Direct::Idle;
    boardActive_ = false;
    awaited_ = Awaited{};
    tx_.clear();
    txPos_ = 0;
    DropUnsentMessages();
    uint8_t junk[4096];
    while (read(pty_.slave, junk, sizeof junk) > 0) {
    }
}

// ---------------------------------------------------------------------------
// Direct camera protocol.

void Simulator::HandleDirect(const uint8_t* f) {
    if (opt_.silent)
        return;
    uint8_t id = f[1];
    const bool afterSync = lastWasSync_;
    lastWasSync_ = id == kSync;
    if (id != kAck && opt_.refuse.count(id)) {
        Queue(Frame(kNak, id));
        return;
    }
    switch (id) {
    case kSync:
        if (opt_.slowSync && !syncHeld_ && !afterSync) {
            syncHeld_ = true; // the answer comes with the next SYNC
            break;
        }
        if (opt_.splitSync && !syncSplit_ && !afterSync) {
            // Half of the ACK now, the rest with the next SYNC's answer: the
            // program's wait for this answer ends inside the frame.
            syncSplit_ = true;
            const std::vector<uint8_t> ack = Frame(kAck, kSync);
            Queue(ack.data(), 3);
            break;
        }
        if (syncSplit_) {
            syncSplit_ = false;
            const std::vector<uint8_t> ack = Frame(kAck, kSync);
            Queue(ack.data() + 3, ack.size() - 3);
            Queue(Frame(kSync, 0));
        }
        if (syncHeld_) {
            syncHeld_ = false;
            Queue(Frame(kAck, kSync));
            Queue(Frame(kSync, 0));
        }
        ResetSession();
        ++syncsSinceOwn_;
        Queue(Frame(kAck, kSync));
        if (!opt_.syncNoOwn &&
            (opt_.syncLate <= 0 || syncsSinceOwn_ >= static_cast<unsigned>(opt_.syncLate))) {
            Queue(Frame(kSync, 0));
            syncsSinceOwn_ = 0;
        }
        break;
    case kInit:
        pictureType_ = f[3];
        resolution_ = f[5];
        Queue(Frame(kAck, id));
        break;
    case kSetPacketSize:
        requestedPacketSize_ = f[3] | (f[4] << 8);
        Queue(Frame(kAck, id));
        break;
    case kGetPicture:
        if (RefuseThisPicture()) {
            Queue(Frame(kNak, id));
            break;
        }
        Queue(Frame(kAck, id));
        StartDirectPicture(f[2]);
        break;
    case kAck:
        HandleDirectAck(f);
        break;
    case kData:
    case kNak:
        break; // only the camera sends these
    default:
        Queue(Frame(kAck, id)); // other camera commands need nothing from us
        break;
    }
}

void Simulator::StartDirectPicture(uint8_t kind) {
    unitsSent_ = 0;
    size_t announced;
    if (kind == kJpegKind) {
        picture_ = NextJpeg(resolution_);
        if (opt_.packetSize > 0)
            dataPerPacket_ = static_cast<size_t>(opt_.packetSize);
        else if (requestedPacketSize_ == 0)
            dataPerPacket_ = 200;
        else // data and 2 verification bytes fill at most a 512-byte packet buffer
            dataPerPacket_ = std::min<size_t>(requestedPacketSize_, kMaxPacketData);
        packetCount_ =
            static_cast<unsigned>((picture_.size() + dataPerPacket_ - 1) / dataPerPacket_);
        announced = picture_.size();
        if (opt_.overlongPackets && announced > 2) {
            // Fewer bytes than the packets carry, and never a sum the
            // packets reach exactly.
            size_t last = picture_.size() - (packetCount_ - 1) * dataPerPacket_;
            announced -= last >= 2 ? 1 : 2;
        }
        Dump(picture_, "served.jpg");
        direct_ = Direct::WaitJpegAck;
    } else {
        ++counter_;
        std::string layout;
        for (const std::string& l : opt_.rawLayouts) {
            int type = 0;
            if (RawLayoutType(l, &type) && type == pictureType_)
                layout = l;
        }
        picture_ = MakeRawPicture(ResolutionSize(resolution_), pictureType_, layout,
                                  &opt_.pictureFaults, counter_);
        if (opt_.rawLength >= 0)
            picture_.resize(static_cast<size_t>(opt_.rawLength), 0x5A);
        announced = picture_.size();
        Dump(picture_, "served.raw");
        direct_ = Direct::WaitRawStart;
    }
    announced = std::min<size_t>(announced, 0xFFFFFF);
    Queue(Frame(kData, kind, announced & 0xFF, (announced >> 8) & 0xFF, (announced >> 16) & 0xFF));
    Await(kind == kJpegKind ? kJpegFirst : kRawStart);
}

// The message just queued is the one the next acknowledgement answers.
void Simulator::Await(AckKind kind) {
    awaited_ = Awaited{};
    awaited_.active = true;
    awaited_.kind = kind;
    awaited_.end = sentTotal_ + (tx_.size() - txPos_);
}

// Logs and counts an acknowledgement of the awaited message, with the time
// since that message's last byte went out (0 when it was not all out yet).
bool Simulator::MeasureAck() {
    if (!awaited_.active)
        return true;
    const AckKindInfo& info = kAckInfo[awaited_.kind];
    double gap = awaited_.sentAt ? std::max(0.0, Ms(rxAt_ - *awaited_.sentAt)) : 0.0;
    bool tooSoon = gap < info.pauseMs;
    bool ignore = opt_.minAckGapMs > 0 && gap < opt_.minAckGapMs;
    AckStats& s = acks_[awaited_.kind];
    ++s.count;
    if (tooSoon)
        ++s.tooSoon;
    if (ignore)
        ++s.ignored;
    if (s.minGapMs < 0 || gap < s.minGapMs)
        s.minGapMs = gap;
    s.gaps.push_back(gap);
    char text[128];
    std::snprintf(text, sizeof text, "ack %s gap %.3f pause %d%s%s", info.logName, gap,
                  info.pauseMs, tooSoon ? " too-soon" : "", ignore ? " ignored" : "");
    LogText(text);
    return !ignore;
}

void Simulator::HandleDirectAck(const uint8_t* f) {
    switch (direct_) {
    case Direct::Idle:
        break; // the answer to our own sync
    case Direct::WaitJpegAck: {
        if (!MeasureAck())
            break; // not ready for it yet: as if it never came
        if (f[4] == 0xF0 && f[5] == 0xF0) {
            direct_ = Direct::Idle;
            awaited_ = Awaited{};
            break;
        }
        unsigned k = f[4] | (f[5] << 8);
        if (k < packetCount_)
            SendPacket(k);
        break; // past the end: nothing to send, the program's read runs out
    }
    case Direct::WaitRawStart: {
        if (f[2] != kData || !MeasureAck())
            break;
        direct_ = Direct::RawSent;
        size_t blocks = (picture_.size() + kRawBlock - 1) / kRawBlock;
        for (size_t i = 0; i < blocks; ++i) {
            if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
                break;
            size_t begin = i * kRawBlock;
            Queue(picture_.data() + begin, std::min(kRawBlock, picture_.size() - begin));
            CountDataUnit();
        }
        Await(kRawEnd);
        break;
    }
    case Direct::RawSent:
        if (f[2] == kData && MeasureAck()) {
            direct_ = Direct::Idle;
            awaited_ = Awaited{};
        }
        break;
    }
}

void Simulator::SendPacket(unsigned k) {
    if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
        return;
    size_t begin = static_cast<size_t>(k) * dataPerPacket_;
    size_t size = std::min(dataPerPacket_, picture_.size() - begin);
    std::vector<uint8_t> packet;
    packet.reserve(size + 6);
    packet.push_back(k & 0xFF);
    packet.push_back((k >> 8) & 0xFF);
    packet.push_back(size & 0xFF);
    packet.push_back((size >> 8) & 0xFF);
    packet.insert(packet.end(), picture_.begin() + static_cast<std::ptrdiff_t>(begin),
                  picture_.begin() + static_cast<std::ptrdiff_t>(begin + size));
    unsigned sum = 0;
    for (uint8_t b : packet)
        sum += b;
    packet.push_back(sum & 0xFF);
    packet.push_back(0);
    Queue(packet);
    Await(kJpegPacket);
    CountDataUnit();
}

// A camera that turns down a share of the pictures asked of it, for runs of
// many captures: the failure comes at once, so a test of a long run stays
// short, and it is the same every time, so the runs' grouping by reason
// can be checked.
bool Simulator::RefuseThisPicture() {
    ++picturesAsked_;
    return opt_.failEvery > 0 && picturesAsked_ % opt_.failEvery == 0;
}

void Simulator::CountDataUnit() {
    ++unitsSent_;
    if (opt_.hangupAfter >= 0 && unitsSent_ >= opt_.hangupAfter)
        hangupPending_ = true;
}

// ---------------------------------------------------------------------------
// Board protocol.

void Simulator::HandleBoard(const uint8_t* f, size_t len) {
    (void)len;
    if (opt_.silent || f[1] != kBoardAddress)
        return; // frames to other stations are none of our business
    uint8_t type = f[3];
    if (opt_.refuse.count(type)) {
        SendBoardFrame(kBoardNak, nullptr, 0);
        return;
    }
    switch (type) {
    case '=':
        ResetSession();
        SendBoardFrame(kBoardAck, nullptr, 0);
        break;
    case '<':
        ResetSession();
        if (RefuseThisPicture()) {
            SendBoardFrame(kBoardNak, nullptr, 0);
            break;
        }
        SendBoardFrame(kBoardAck, nullptr, 0);
        if (opt_.babble != Options::Babble::None)
            StartBabble();
        else
            StartBoardPicture();
        break;
    default:
        SendBoardFrame(kBoardNak, nullptr, 0);
        break;
    }
}

void Simulator::SendBoardFrame(uint8_t type, const uint8_t* payload, size_t len) {
    std::vector<uint8_t> frame{kStx, kHostAddress, kBoardAddress, type, static_cast<uint8_t>(len)};
    if (len)
        frame.insert(frame.end(), payload, payload + len);
    frame.push_back(kEtx);
    if (opt_.noise) {
        static const uint8_t junk[] = {0x55, 0xFF, 0x03, 0x39, 0x00, 0xAA};
        Queue(junk, sizeof junk);
    }
    if (opt_.wrongAddress) {
        std::vector<uint8_t> copy = frame;
        copy[1] = kBoardAddress;
        Queue(copy);
    }
    Queue(frame);
}

void Simulator::StartBoardPicture() {
    picture_ = NextJpeg(5);
    unitsSent_ = 0;
    boardActive_ = true;
    Dump(picture_, "served.jpg");
    if (opt_.oversizeLength) {
        // Valid in every other respect, so only the length check keeps its
        // payload out of the picture.
        std::vector<uint8_t> frame{kStx, kHostAddress, kBoardAddress, kBoardData, 250};
        frame.insert(frame.end(), 250, 0x55);
        frame.push_back(kEtx);
        Queue(frame);
    }
    size_t chunk = static_cast<size_t>(opt_.boardChunk);
    for (size_t begin = 0; begin < picture_.size(); begin += chunk) {
        if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
            return;
        SendBoardFrame(kBoardData, picture_.data() + begin,
                       std::min(chunk, picture_.size() - begin));
        CountDataUnit();
    }
    if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
        return; // fell silent: no end frame
    SendBoardFrame(kBoardEnd, nullptr, 0);
    boardActive_ = false;
}

// ---------------------------------------------------------------------------
// Babble: after acknowledging '<', bytes without end that never make a
// valid frame, sent as fast as the line takes them (or at --pace).

void Simulator::StartBabble() {
    babbling_ = true;
    babbleBytes_ = 0;
    LogText(opt_.babble == Options::Babble::Noise ? "babble on noise" : "babble on frames");
}

void Simulator::StopBabble() {
    if (!babbling_)
        return;
    babbling_ = false;
    if (txIsBabble_) {
        tx_.clear();
        txPos_ = 0;
        txIsBabble_ = false;
    }
    LogText("babble off " + std::to_string(babbleBytes_) + " bytes");
}

uint8_t Simulator::Random() {
    // xorshift32: the same stream every run.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return static_cast<uint8_t>(random_ >> 24);
}

void Simulator::RefillBabble() {
    // STX appears only where a frame starts (babble-stx) or not at all
    // (babble), so however a receiver hunts for the next frame start, it
    // never finds a valid frame.
    auto noStx = [this] {
        uint8_t b = Random();
        return b == kStx ? uint8_t(0x55) : b;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(kBabbleChunk + 200);
    if (opt_.babble == Options::Babble::Noise) {
        while (bytes.size() < kBabbleChunk)
            bytes.push_back(noStx());
    } else {
        while (bytes.size() < kBabbleChunk) {
            // Alternately a data frame for another station (valid in every
            // other respect) and one for us whose last byte is not ETX.
            bool noEtx = babbleNoEtxNext_;
            babbleNoEtxNext_ = !babbleNoEtxNext_;
            uint8_t len = static_cast<uint8_t>(Random() % 195);
            if (len == kStx)
                len = 3;
            bytes.insert(bytes.end(), {kStx, noEtx ? kHostAddress : kBoardAddress,
                                       noEtx ? kBoardAddress : kHostAddress, kBoardData, len});
            for (unsigned i = 0; i < len; ++i)
                bytes.push_back(noStx());
            uint8_t last = kEtx;
            if (noEtx) {
                last = noStx();
                if (last == kEtx)
                    last = 0x04;
            }
            bytes.push_back(last);
        }
    }
    Queue(bytes.data(), bytes.size(), true);
    txIsBabble_ = true;
}

// ---------------------------------------------------------------------------
// The end: summary and stats.

bool Simulator::Finish() {
    StopBabble();
    for (int k = 0; k < kAckKinds; ++k) {
        const AckStats& s = acks_[k];
        if (s.count == 0)
            continue;
        char text[224];
        std::snprintf(text, sizeof text,
                      "acks %s count %ld too-soon %ld ignored %ld min-gap %.3f pause %d median-gap "
                      "%.3f p95-gap %.3f",
                      kAckInfo[k].logName, s.count, s.tooSoon, s.ignored, s.minGapMs,
                      kAckInfo[k].pauseMs, Quantile(s.gaps, 0.5), Quantile(s.gaps, 0.95));
        LogText(text);
    }
    return opt_.statsPath.empty() || WriteStats();
}

bool Simulator::WriteStats() const {
    long count = 0, tooSoon = 0, ignored = 0;
    for (const AckStats& s : acks_) {
        count += s.count;
        tooSoon += s.tooSoon;
        ignored += s.ignored;
    }
    std::string json = "{\n";
    auto field = [&json](const std::string& key, const std::string& value) {
        json += "  " + JsonString(key) + ": " + value + ",\n";
    };
    field("acks", std::to_string(count));
    field("too_soon", std::to_string(tooSoon));
    field("ignored", std::to_string(ignored));
    for (int k = 0; k < kAckKinds; ++k) {
        const AckStats& s = acks_[k];
        std::string name = kAckInfo[k].statsName;
        field(name + "_acks", std::to_string(s.count));
        field(name + "_too_soon", std::to_string(s.tooSoon));
        field(name + "_ignored", std::to_string(s.ignored));
        field(name + "_min_gap_ms", MsOrNull(s.minGapMs));
        field(name + "_median_gap_ms", MsOrNull(Quantile(s.gaps, 0.5)));
        field(name + "_p95_gap_ms", MsOrNull(Quantile(s.gaps, 0.95)));
        field(name + "_pause_ms", std::to_string(kAckInfo[k].pauseMs));
    }
    field("line", loggedLine_ ? JsonString(loggedLine_->Text()) : "null");
    field("line_changes", std::to_string(lineChanges_));
    field("line_refusals", std::to_string(lineRefusals_));
    field("pace", opt_.pace > 0 ? std::to_string(opt_.pace) : opt_.paceLine ? "\"line\"" : "null");
    field("wire_tx_messages", std::to_string(wireTxMessages_));
    field("wire_rx_messages", std::to_string(wireRxMessages_));
    field("wire_late_max_ms", MsOrNull(PaceSpeed() > 0 || wireTxMessages_ ? wireLateMaxMs_ : -1));
    field("wire_tx_late_median_ms", MsOrNull(Quantile(txLateMs_, 0.5)));
    field("wire_tx_late_p95_ms", MsOrNull(Quantile(txLateMs_, 0.95)));
    field("wire_rx_late_median_ms", MsOrNull(Quantile(rxLateMs_, 0.5)));
    field("wire_rx_late_p95_ms", MsOrNull(Quantile(rxLateMs_, 0.95)));
    json += "  \"babble_bytes\": " + std::to_string(babbleBytesTotal_) + "\n}\n";

    // Whole under a temporary name, then renamed: a reader never sees half.
    std::string tmp = opt_.statsPath + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    bool ok = f && std::fwrite(json.data(), 1, json.size(), f) == json.size();
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok || std::rename(tmp.c_str(), opt_.statsPath.c_str()) != 0) {
        std::fprintf(stderr, "camsim: cannot write %s: %s\n", opt_.statsPath.c_str(),
                     std::strerror(errno));
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Pictures.

std::vector<uint8_t> Simulator::NextJpeg(int resolution) {
    ++counter_;
    if (opt_.havePicture)
        return opt_.picture;
    bool known = true;
    Size size = ResolutionSize(resolution, &known);
    if (!known)
        std::fprintf(stderr, "camsim: unknown resolution code %d, serving %dx%d\n", resolution,
                     size.width, size.height);
    std::string error;
    std::vector<uint8_t> jpeg =
        MakeTestCard(size, counter_, opt_.jpegSize, error, &opt_.pictureFaults);
    if (jpeg.empty())
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
    return jpeg;
}

void Simulator::Dump(const std::vector<uint8_t>& bytes, const char* name) {
    if (opt_.dumpDir.empty())
        return;
    // Written whole under a temporary name and renamed, so a reader never
    // sees a half-written file.
    std::string path = opt_.dumpDir + "/" + name;
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    // An empty picture (raw-length=0) has no data to hand fwrite at all.
    bool ok = f && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "camsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
    }
}

} // namespace camsim
