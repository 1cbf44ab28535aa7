// The line: the transmit queue with its pacing (the modelled wire), and the
// traffic log with its time stamps.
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
        // An idle line starts counting from now, not from the last send;
        // an answer from the end of the message it answers, as an instant
        // camera's would: when camsim got round to it is its own delay,
        // not the wire's, and its bytes still go no sooner than they fall due.
        const auto from = answerFrom_ ? *answerFrom_ : Clock::now();
        if (lineFreeAt_ < from)
            lineFreeAt_ = from;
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

} // namespace camsim
