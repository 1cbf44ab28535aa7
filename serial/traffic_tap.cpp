/*
 * Keeps the first part of a capture in two growing vectors, one of raw bytes and one of entries
 * that point into it by offset, and goes on counting once a limit is hit. Recorded bytes all pass
 * through Append, which updates the totals, opens a chunk with Begin and fills it through Add or
 * AddByte. Begin tells those two through storing_ whether the current chunk is kept, while cut_
 * stays set until the next Start.
 */
#include "traffic_tap.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kLengthLimit = (size_t(1) << 31) - 1; // what an Entry's length and offset hold

} // namespace

TrafficTap::TrafficTap() : TrafficTap(Limits{}) {}

TrafficTap::TrafficTap(const Limits& limits) : limits_(limits) {
    // Entry::length has 31 bits and one chunk may fill the whole arena, so a larger limit could
    // make a length wrap.
    limits_.maxBytes = std::min(limits_.maxBytes, kLengthLimit);
    Start();
}

void TrafficTap::Start() {
    start_ = std::chrono::steady_clock::now();
    startMonotonicUs_ =
        std::chrono::duration_cast<std::chrono::microseconds>(start_.time_since_epoch()).count();
    // Released, not just emptied: a big capture's memory is not kept for the
    // next one.
    std::vector<uint8_t>().swap(arena_);
    std::vector<Entry>().swap(chunks_);
    totalBytes_[0] = totalBytes_[1] = 0;
    totalChunks_ = 0;
    txSinceRx_ = 0;
    cut_ = false;
    cutAtUs_ = -1;
    storing_ = false;
    runOpen_ = false;
    runBytes_ = 0;
    runLastUs_ = 0;
}

int64_t TrafficTap::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

void TrafficTap::RecordWrite(const void* data, size_t length) {
    Append(TrafficDirection::Tx, data, length, NowUs());
}

void TrafficTap::RecordRead(const void* data, size_t length) {
    Append(TrafficDirection::Rx, data, length, NowUs());
}

void TrafficTap::RecordReadByte(int result) {
    if (result < 0) {
        runOpen_ = false;
        return;
    }
    const uint8_t byte = static_cast<uint8_t>(result);
    Append(TrafficDirection::Rx, &byte, 1, NowUs(), true);
}

void TrafficTap::Append(TrafficDirection direction, const void* data, size_t length, int64_t timeUs,
                        bool joinRun) {
    // An empty operation makes no chunk and, unlike a failed ReadByte, leaves an open run open.
    if (length == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    totalBytes_[static_cast<int>(direction)] += length;
    txSinceRx_ = direction == TrafficDirection::Rx ? 0 : txSinceRx_ + length;
    if (!joinRun) {
        runOpen_ = false;
        Begin(direction, timeUs);
        Add(bytes, length, timeUs);
        return;
    }
    // Byte by byte: each may join the run or start the next chunk. Runs are
    // rx only; a joined tx chunk still ends the rx run before it.
    for (size_t i = 0; i < length; ++i) {
        // The gap counts from the run's last byte, not its first: after a byte at 5000, one at
        // 7000 joins and one at 7001 does not. Bytes of one call share a time, so 600 of them
        // after a closed run split by size alone into 256, 256 and 88.
        const bool joins = runOpen_ && direction == TrafficDirection::Rx &&
                           runBytes_ < kMaxRunBytes && timeUs - runLastUs_ <= kRunGapUs;
        if (!joins) {
            Begin(direction, timeUs);
            runOpen_ = direction == TrafficDirection::Rx;
            runBytes_ = 0;
        }
        AddByte(bytes[i], timeUs);
        // Counted even when nothing is stored, so runs split the same way after a cut and
        // totalChunks_ stays comparable.
        ++runBytes_;
        runLastUs_ = timeUs;
    }
}

void TrafficTap::Begin(TrafficDirection direction, int64_t timeUs) {
    ++totalChunks_;
    // Cleared before the early returns; otherwise a refused chunk's bytes would be added to the
    // previous entry.
    storing_ = false;
    if (cut_)
        return;
    // An arena filled exactly to maxBytes is no cut until another chunk or byte comes.
    if (chunks_.size() >= limits_.maxChunks || arena_.size() >= limits_.maxBytes) {
        cut_ = true;
        cutAtUs_ = timeUs;
        return;
    }
    if (chunks_.size() == chunks_.capacity()) {
        // Geometric growth, but never past the limit.
        size_t want = std::max<size_t>(1024, chunks_.capacity() * 2);
        chunks_.reserve(std::min(want, limits_.maxChunks));
    }
    Entry e{};
    e.timeUs = timeUs;
    e.offset = static_cast<uint32_t>(arena_.size());
    e.length = 0;
    e.rx = direction == TrafficDirection::Rx ? 1u : 0u;
    chunks_.push_back(e);
    storing_ = true;
}

void TrafficTap::Reserve(size_t extraBytes) {
    const size_t need = arena_.size() + extraBytes;
    if (need <= arena_.capacity())
        return;
    // Callers ask for no more than the room left, so the cap never falls below need.
    size_t want = std::max({size_t(64) << 10, arena_.capacity() * 2, need});
    arena_.reserve(std::min(want, limits_.maxBytes));
}

void TrafficTap::Add(const uint8_t* data, size_t length, int64_t timeUs) {
    if (!storing_)
        return;
    // With maxBytes 100 and 90 held, a chunk of 25 keeps 10; the other 15 show only in the totals.
    const size_t room = limits_.maxBytes - arena_.size();
    const size_t take = std::min(length, room);
    if (take < length) {
        cut_ = true;
        cutAtUs_ = timeUs;
        storing_ = false;
    }
    if (take == 0)
        return;
    Reserve(take);
    arena_.insert(arena_.end(), data, data + take);
    chunks_.back().length += static_cast<uint32_t>(take);
}

void TrafficTap::AddByte(uint8_t byte, int64_t timeUs) {
    if (!storing_)
        return;
    // A run can fill the arena midway, so the cut takes this byte's time, not its chunk's start.
    if (arena_.size() >= limits_.maxBytes) {
        cut_ = true;
        cutAtUs_ = timeUs;
        storing_ = false;
        return;
    }
    if (arena_.size() == arena_.capacity())
        Reserve(1);
    arena_.push_back(byte);
    chunks_.back().length += 1;
}

TrafficChunk TrafficTap::Chunk(size_t index) const {
    const Entry& e = chunks_[index];
    TrafficChunk c;
    c.timeUs = e.timeUs;
    c.direction = e.rx ? TrafficDirection::Rx : TrafficDirection::Tx;
    // Entries hold offsets because arena growth moves the bytes; the pointer is formed only here.
    c.data = arena_.data() + e.offset;
    c.length = e.length;
    return c;
}

uint64_t TrafficTap::TotalBytes(TrafficDirection direction) const {
    return totalBytes_[static_cast<int>(direction)];
}
