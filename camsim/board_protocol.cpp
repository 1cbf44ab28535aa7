// The board protocol: STX ... ETX frames, the '<' command and the picture's
// data frames, and the babble fault (bytes without end after '<').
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

} // namespace camsim
