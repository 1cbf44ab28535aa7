// The direct camera protocol: SYNC, INIT, SET_PACKET_SIZE, GET_PICTURE and
// the picture's packets with their acknowledgements, and the faults played
// on them.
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
                                  &opt_.pictureFaults, counter_, nullptr, opt_.scene);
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

} // namespace camsim
