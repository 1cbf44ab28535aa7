/*
 * Plays the camera's end of a serial line over a pseudo-terminal, speaking a direct protocol and a
 * framed board protocol, optionally behind a modem, with faults chosen by options. Run is a
 * single-threaded loop: it sends what is due, sleeps in ppoll and hands what it reads to OnInput,
 * which gathers bytes for Parse to cut into messages. The message handlers do not write to the
 * line; they append to tx_, which Transmit sends at the chosen pace on later turns. Both protocols
 * share picture_, unitsSent_ and hangupPending_, while direct_ and boardActive_ record an
 * unfinished transfer.
 */
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "testcard.h"

namespace camsim {

namespace {

// Direct protocol: a command is six bytes, kPrefix, one of these ids and four parameters.
constexpr uint8_t kPrefix = 0xAA;
constexpr uint8_t kInit = 0x01;
constexpr uint8_t kGetPicture = 0x04;
constexpr uint8_t kSetPacketSize = 0x06;
constexpr uint8_t kData = 0x0A;
constexpr uint8_t kSync = 0x0D;
constexpr uint8_t kAck = 0x0E;
constexpr uint8_t kNak = 0x0F;
constexpr uint8_t kJpegKind = 0x05;

// Board protocol: kStx, receiver, sender, type, payload length, payload, kEtx. The two address
// bytes swap places between a command and its answer.
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kBoardAddress = '1';
constexpr uint8_t kHostAddress = '9';
constexpr uint8_t kBoardAck = 0x06;
constexpr uint8_t kBoardData = 0x12;
constexpr uint8_t kBoardEnd = 0x04;
constexpr uint8_t kBoardNak = 0x15;

// Raw pictures go out as a plain byte stream; the block size only sets how often stopAfter and
// hangupAfter are checked.
constexpr size_t kRawBlock = 200;
constexpr auto kStaleInput = std::chrono::milliseconds(500);
constexpr auto kHangupGrace = std::chrono::seconds(2);

// Parameters left out are sent as zero, because a receiver counts on the fixed length of six
// bytes.
std::vector<uint8_t> Frame(uint8_t id, uint8_t p1, uint8_t p2 = 0, uint8_t p3 = 0, uint8_t p4 = 0) {
    return {kPrefix, id, p1, p2, p3, p4};
}

} // namespace

// Takes ownership of both descriptors: the caller's pair is reset, so that only this object closes
// them.
Simulator::Simulator(const Options& options, PtyPair& pty, FILE* log)
    : opt_(options), pty_(pty), log_(log) {
    pty = PtyPair{};
    // Non-blocking on our own descriptions only: the program under test has
    // its own open file description of the slave.
    fcntl(pty_.master, F_SETFL, fcntl(pty_.master, F_GETFL) | O_NONBLOCK);
    // ResetSession reads the slave until nothing is left; on a blocking descriptor that loop would
    // hang.
    fcntl(pty_.slave, F_SETFL, fcntl(pty_.slave, F_GETFL) | O_NONBLOCK);
    if (opt_.packetSize > 0)
        dataPerPacket_ = static_cast<size_t>(opt_.packetSize);
}

Simulator::~Simulator() {
    ClosePty(pty_);
}

// ---------------------------------------------------------------------------
// Line: transmit queue with pacing, traffic log.

void Simulator::Log(const char* dir, const uint8_t* data, size_t n) {
    if (!log_ || n == 0)
        return;
    // Prints milliseconds with microseconds as the fraction: 12 s and 345678901 ns give 12345.678.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(log_, "%lld.%03ld %s",
                 static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000,
                 (ts.tv_nsec / 1000) % 1000, dir);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(log_, " %02x", data[i]);
    std::fputc('\n', log_);
    std::fflush(log_);
}

void Simulator::Queue(const uint8_t* data, size_t n) {
    // Only an empty queue is restarted. With bytes still waiting, the new ones go behind them and
    // the running deadline stays in force.
    if (TxEmpty()) {
        tx_.clear();
        txPos_ = 0;
        // An idle line starts counting from now, not from the last send.
        auto now = Clock::now();
        if (lineFreeAt_ < now)
            lineFreeAt_ = now;
    }
    tx_.insert(tx_.end(), data, data + n);
}

void Simulator::Queue(const std::string& text) {
    Queue(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Sends as much as the pace and the line allow at this moment. Returns false only when a write
// fails for good; true can still leave bytes queued, with *blocked telling whether the line was
// full or the pace is the reason.
bool Simulator::Transmit(Clock::time_point now, bool* blocked) {
    *blocked = false;
    while (!TxEmpty()) {
        size_t n = tx_.size() - txPos_;
        if (opt_.pace > 0) {
            if (resumeLine_) {
                // The other end stopped reading for a while; the time the
                // line stood still is not owed as a burst afterwards.
                resumeLine_ = false;
                lineFreeAt_ = std::max(lineFreeAt_, now);
            }
            if (now < lineFreeAt_)
                return true;
            // About 10 ms of line time per write keeps the pace smooth
            // without a system call per byte.
            size_t chunk = std::max<size_t>(1, static_cast<size_t>(opt_.pace) / 1000);
            n = std::min(n, chunk);
        } else {
            n = std::min<size_t>(n, 65536);
        }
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
        Log("tx", tx_.data() + txPos_, static_cast<size_t>(w));
        // A write may take fewer bytes than offered, so the position, the log and the deadline all
        // go by w, not n.
        txPos_ += static_cast<size_t>(w);
        if (opt_.pace > 0) {
            // Advance from the previous deadline, not from now, so rounding
            // and scheduling delays do not add up over a long transfer.
            lineFreeAt_ +=
                std::chrono::nanoseconds(static_cast<long long>(w) * 10 * 1000000000LL / opt_.pace);
            // When the deadline is still in the past the loop goes on with the next chunk, which
            // makes up for a late wake-up.
            if (lineFreeAt_ > now)
                return true;
        }
    }
    if (txPos_ > 0 && TxEmpty()) {
        tx_.clear();
        txPos_ = 0;
    }
    return true;
}

// Looks, without waiting, whether bytes written to the master are still unread on the slave side.
// Our own slave descriptor shares that input queue with the program under test.
bool Simulator::SlaveHasInput() const {
    pollfd p{pty_.slave, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---------------------------------------------------------------------------
// Main loop.

int Simulator::Run(const volatile sig_atomic_t* stop, const sigset_t* waitMask) {
    // Returns 0 when told to stop, 1 when the line fails and 3 after a hang-up asked for by the
    // options.
    for (;;) {
        if (*stop)
            return 0;
        auto now = Clock::now();

        // The delayed answer to a dial command. From here on Parse treats input as camera messages
        // instead of modem lines.
        if (connectAt_ && now >= *connectAt_) {
            connectAt_.reset();
            Queue("CONNECT\r\n");
            connected_ = true;
        }

        bool blocked = false;
        if (!Transmit(now, &blocked))
            return 1;

        if (hangupPending_ && TxEmpty()) {
            // The grace period starts once the last byte has left the queue, not when the hang-up
            // was decided, so a slow pace does not use it up.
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
        // A blocked line is left out because POLLOUT wakes the loop for it; its deadline may
        // already have passed and would make the loop spin.
        if (!TxEmpty() && !blocked && opt_.pace > 0)
            earliest(lineFreeAt_);
        if (connectAt_)
            earliest(*connectAt_);
        // The wait for the program to empty the slave's queue is done by looking again every 10
        // ms.
        if (hangupPending_ && TxEmpty())
            earliest(now + std::chrono::milliseconds(10));

        // POLLOUT is asked for only when a write was refused. Between paced blocks the master is
        // usually writable, and ppoll would return at once.
        pollfd p{pty_.master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0};
        timespec ts{};
        timespec* tsp = nullptr;
        if (wake) {
            // The deadline may have passed since it was computed, and ppoll rejects a negative
            // timeout. With no deadline at all, tsp stays null and the wait has no limit.
            auto d = std::max(Clock::duration::zero(), *wake - Clock::now());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            tsp = &ts;
        }
        // waitMask applies only during the wait. If the caller keeps the stop signals blocked
        // elsewhere, one that arrives after the test of *stop still interrupts ppoll, and the loop
        // then sees the flag.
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
    Log("rx", data, n);
    auto now = Clock::now();
    // A fragment that has waited this long will never be completed; keeping
    // it would glue it to the next message.
    if (!in_.empty() && now - lastRx_ > kStaleInput)
        in_.clear();
    lastRx_ = now;
    in_.insert(in_.end(), data, data + n);
    Parse();
}

// Takes complete messages from the front of in_ and leaves an unfinished one for the next read.
// Each break means that more bytes are needed; the erase at the end drops what was used.
void Simulator::Parse() {
    size_t pos = 0;
    while (pos < in_.size()) {
        uint8_t b = in_[pos];
        size_t left = in_.size() - pos;
        // Once connected, only a message start is tested for 'A' or '+'. The same bytes inside a
        // camera frame are skipped along with the frame and cannot be taken for modem commands.
        if (opt_.modem && (!connected_ || b == 'A' || b == '+')) {
            size_t used = ParseModem(pos);
            if (used == 0)
                break;
            pos += used;
        } else if (b == kPrefix) {
            if (left < 6)
                break;
            HandleDirect(&in_[pos]);
            pos += 6;
        } else if (b == kStx) {
            // The length is the fifth byte, so five must be present before it is read. A length of
            // 3 makes a frame of 9 bytes: five in front, the payload and kEtx.
            if (left < 5)
                break;
            size_t len = 6 + in_[pos + 4];
            if (left < len)
                break;
            if (in_[pos + len - 1] != kEtx) {
                // Steps over the false start alone, since a real frame may begin within the bytes
                // it claimed.
                ++pos; // not a frame after all; look for the next start
                continue;
            }
            HandleBoard(&in_[pos], len);
            pos += len;
        } else {
            ++pos; // line noise
        }
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Returns the bytes used, or 0 to wait for more.
size_t Simulator::ParseModem(size_t pos) {
    size_t left = in_.size() - pos;
    if (in_[pos] == '+') {
        size_t plus = 0;
        while (plus < 3 && plus < left && in_[pos + plus] == '+')
            ++plus;
        if (plus == 3) {
            Queue("NO CARRIER\r\n");
            connected_ = false;
            connectAt_.reset();
            return 3;
        }
        // One or two plus signs at the end of the input may still become three, so they wait.
        // Followed by something else they are skipped.
        return plus == left ? 0 : plus;
    }
    auto begin = in_.begin() + static_cast<std::ptrdiff_t>(pos);
    static const uint8_t crlf[] = {'\r', '\n'};
    auto end = std::search(begin, in_.end(), crlf, crlf + 2);
    // An unfinished line waits for its CR LF; past 256 bytes everything held is dropped so that
    // in_ cannot grow without end.
    if (end == in_.end())
        return left > 256 ? left : 0; // no modem takes a line that long
    std::string line(begin, end);
    for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.compare(0, 3, "ATD") == 0) {
        // Only schedules the answer: Run queues CONNECT and sets connected_ when the delay is
        // over. Other lines get OK at once.
        connectAt_ = Clock::now() + std::chrono::milliseconds(opt_.connectDelayMs);
    } else {
        Queue("OK\r\n");
        if (line.compare(0, 3, "ATH") == 0)
            connected_ = false;
    }
    // The two extra bytes are the CR LF, which the search left out of the line.
    return static_cast<size_t>(end - begin) + 2;
}

void Simulator::ResetSession() {
    // With no transfer open, earlier answers are kept: a program that repeats its sync may still
    // have them to read.
    if (direct_ == Direct::Idle && !boardActive_ && !hangupPending_)
        return;
    // A new run while the last one was still going: forget its unsent
    // bytes and whatever of ours the program left unread.
    direct_ = Direct::Idle;
    boardActive_ = false;
    tx_.clear();
    txPos_ = 0;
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
    // An ack is never refused, as it is the program's answer that moves a transfer on and not a
    // command.
    if (id != kAck && opt_.refuse.count(id)) {
        Queue(Frame(kNak, id));
        return;
    }
    switch (id) {
    case kSync:
        ResetSession();
        ++syncsSinceOwn_;
        Queue(Frame(kAck, kSync));
        // With syncLate 3 the first two syncs get only an ack; the third also gets our own sync
        // and the count starts again.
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
        // Low byte first: 0x00 and 0x02 ask for 512. StartDirectPicture applies it to the next
        // JPEG unless the packetSize option overrides it.
        requestedPacketSize_ = f[3] | (f[4] << 8);
        Queue(Frame(kAck, id));
        break;
    case kGetPicture:
        // The ack has to be queued before the picture, whose announcement StartDirectPicture
        // queues itself.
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

// Prepares the picture and announces its length. No picture data is sent here; that waits for the
// program's ack in HandleDirectAck.
void Simulator::StartDirectPicture(uint8_t kind) {
    unitsSent_ = 0;
    size_t announced;
    if (kind == kJpegKind) {
        picture_ = NextJpeg(resolution_);
        if (opt_.packetSize > 0)
            dataPerPacket_ = static_cast<size_t>(opt_.packetSize);
        else
            dataPerPacket_ = requestedPacketSize_ ? requestedPacketSize_ : 200;
        // Rounds up so that a short last packet counts: at 200 bytes each, 1000 bytes make 5
        // packets and 1001 make 6. An empty picture makes none.
        packetCount_ =
            static_cast<unsigned>((picture_.size() + dataPerPacket_ - 1) / dataPerPacket_);
        announced = picture_.size();
        if (opt_.overlongPackets && announced > 2) {
            // Fewer bytes than the packets carry, and never a sum the
            // packets reach exactly.
            size_t last = picture_.size() - (packetCount_ - 1) * dataPerPacket_;
            // For 1000 bytes in packets of 200, 999 is announced and the running sum goes from 800
            // to 1000. For 1001 the last packet holds one byte, and 1000 would be met exactly
            // after the fifth, so 999 is announced again.
            announced -= last >= 2 ? 1 : 2;
        }
        Dump(picture_, "served.jpg");
        direct_ = Direct::WaitJpegAck;
    } else {
        ++counter_;
        picture_ =
            MakeRawPicture(ResolutionSize(resolution_), RawBitsPerPixel(pictureType_), counter_);
        // Cuts the picture or pads it to the length asked for; zero gives an empty picture, a
        // negative option leaves the true size.
        if (opt_.rawLength >= 0)
            picture_.resize(static_cast<size_t>(opt_.rawLength), 0x5A);
        announced = picture_.size();
        Dump(picture_, "served.raw");
        direct_ = Direct::WaitRawStart;
    }
    // The length field has three bytes, low byte first: 76800 is 0x012C00 and goes out as 00 2C
    // 01.
    announced = std::min<size_t>(announced, 0xFFFFFF);
    Queue(Frame(kData, kind, announced & 0xFF, (announced >> 8) & 0xFF, (announced >> 16) & 0xFF));
}

void Simulator::HandleDirectAck(const uint8_t* f) {
    switch (direct_) {
    case Direct::Idle:
        break; // the answer to our own sync
    case Direct::WaitJpegAck: {
        // This pair in place of a packet number ends the transfer, so it is tested before the
        // number is decoded.
        if (f[4] == 0xF0 && f[5] == 0xF0) {
            direct_ = Direct::Idle;
            break;
        }
        unsigned k = f[4] | (f[5] << 8);
        // The program drives the transfer by naming the packet it wants. Asking for the same
        // number twice sends it twice, and both count as data units.
        if (k < packetCount_)
            SendPacket(k);
        break; // past the end: nothing to send, the program's read runs out
    }
    case Direct::WaitRawStart: {
        // Only an ack that names kData starts the stream; one for something else, such as our
        // sync, must not.
        if (f[2] != kData)
            break;
        direct_ = Direct::RawSent;
        // An 80x60 picture of 8 bits has 4800 bytes and makes 24 blocks; with stopAfter at 3 only
        // the first 600 bytes are sent.
        size_t blocks = (picture_.size() + kRawBlock - 1) / kRawBlock;
        for (size_t i = 0; i < blocks; ++i) {
            if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
                break;
            size_t begin = i * kRawBlock;
            Queue(picture_.data() + begin, std::min(kRawBlock, picture_.size() - begin));
            CountDataUnit();
        }
        break;
    }
    case Direct::RawSent:
        if (f[2] == kData)
            direct_ = Direct::Idle;
        break;
    }
}

// Needs k below packetCount_, which the caller checks; otherwise begin could lie past the end of
// picture_ and the size would wrap around.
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
    // The sum covers the header and the data, and only its low byte is sent, followed by a zero.
    // Packet 1 with data 10 20 is 01 00 02 00 10 20 33 00 in hex.
    unsigned sum = 0;
    for (uint8_t b : packet)
        sum += b;
    packet.push_back(sum & 0xFF);
    packet.push_back(0);
    Queue(packet);
    CountDataUnit();
}

// Call it after a unit has been queued. The hang-up is only marked here; Run carries it out when
// the queue is empty, so the last unit counted still goes out. Negative options switch the limits
// off.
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
    // '=' is only acknowledged. '<' is acknowledged and followed by the whole picture, without
    // waiting for an answer between frames.
    switch (type) {
    case '=':
        ResetSession();
        SendBoardFrame(kBoardAck, nullptr, 0);
        break;
    case '<':
        ResetSession();
        SendBoardFrame(kBoardAck, nullptr, 0);
        StartBoardPicture();
        break;
    default:
        SendBoardFrame(kBoardNak, nullptr, 0);
        break;
    }
}

// len has to fit the single length byte, so at most 255. The noise and wrongAddress options add
// their bytes ahead of the real frame, every time one is sent.
void Simulator::SendBoardFrame(uint8_t type, const uint8_t* payload, size_t len) {
    std::vector<uint8_t> frame{kStx, kHostAddress, kBoardAddress, type, static_cast<uint8_t>(len)};
    if (len)
        frame.insert(frame.end(), payload, payload + len);
    frame.push_back(kEtx);
    if (opt_.noise) {
        // None of these bytes is kStx, so a receiver that hunts for a frame start passes over
        // them.
        static const uint8_t junk[] = {0x55, 0xFF, 0x03, 0x39, 0x00, 0xAA};
        Queue(junk, sizeof junk);
    }
    if (opt_.wrongAddress) {
        std::vector<uint8_t> copy = frame;
        // Complete and well formed except for the receiver's address, so only a check of that
        // address keeps the payload from being taken twice.
        copy[1] = kBoardAddress;
        Queue(copy);
    }
    Queue(frame);
}

void Simulator::StartBoardPicture() {
    picture_ = NextJpeg(5);
    unitsSent_ = 0;
    // Stays set when the function returns early, which lets ResetSession clean up at the next
    // command. It is cleared once the end frame is queued.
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
    // boardChunk must be 1 to 255: zero would never advance the loop, and more does not fit the
    // length byte.
    size_t chunk = static_cast<size_t>(opt_.boardChunk);
    for (size_t begin = 0; begin < picture_.size(); begin += chunk) {
        if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
            return;
        SendBoardFrame(kBoardData, picture_.data() + begin,
                       std::min(chunk, picture_.size() - begin));
        CountDataUnit();
    }
    // Catches a limit reached exactly on the last chunk. With three chunks and stopAfter at 3 the
    // loop ends normally, and without this test the end frame would follow.
    if (hangupPending_ || (opt_.stopAfter >= 0 && unitsSent_ >= opt_.stopAfter))
        return; // fell silent: no end frame
    SendBoardFrame(kBoardEnd, nullptr, 0);
    boardActive_ = false;
}

// ---------------------------------------------------------------------------
// Pictures.

std::vector<uint8_t> Simulator::NextJpeg(int resolution) {
    // Counted for a supplied picture too. Such a picture is served as it is, whatever resolution
    // was asked for.
    ++counter_;
    if (opt_.havePicture)
        return opt_.picture;
    bool known = true;
    Size size = ResolutionSize(resolution, &known);
    if (!known)
        std::fprintf(stderr, "camsim: unknown resolution code %d, serving %dx%d\n", resolution,
                     size.width, size.height);
    std::string error;
    std::vector<uint8_t> jpeg = MakeTestCard(size, counter_, opt_.jpegSize, error);
    // On failure the empty picture is still returned: the direct run then announces length 0, and
    // the board run sends its end frame without data.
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
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may reach the disk only at the close, so a failed close counts as a failed
    // write and the rename is not done.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "camsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
    }
}

} // namespace camsim
