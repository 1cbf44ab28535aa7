// The simulator's loop (poll with deadlines), what comes in (the modem's
// dialogue and the split into each protocol's messages), and the end (the
// summary and the stats file). The line (wire.cpp), the direct camera
// protocol (direct_protocol.cpp) and the board protocol with its babble
// (board_protocol.cpp) are files of their own.
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "protocol.h"
#include "testcard.h"

namespace camsim {

namespace {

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
    answerFrom_.reset();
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
        answerFrom_ = last.end;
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
        MakeTestCard(size, counter_, opt_.jpegSize, error, &opt_.pictureFaults, nullptr, opt_.scene);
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
