// The traffic tap: every byte that Comm writes to the port or hands back
// from it during one capture, with its time, kept in memory so that the
// capture can be explained afterwards (the annotated traffic log in
// capture/traffic_log.h).
//
// What is recorded
// ----------------
// A chunk is one direction's bytes of one port operation:
//  - tx: the bytes one Comm::Write handed to the driver (all of them, or the
//    part that went out before a time-out or error);
//  - rx: the bytes one Comm::Read delivered (also the part of a read that
//    ran out of time), or a run of Comm::ReadByte bytes: a byte joins the
//    chunk before it when that chunk is a ReadByte run, nothing else moved
//    in between, the byte came within kRunGapUs of the run's last byte and
//    the run holds fewer than kMaxRunBytes. A failed ReadByte (time-out,
//    error) ends the run. So a board transfer read byte by byte becomes one
//    chunk per burst the line delivered, not one per byte.
// Times are microseconds on the monotonic clock (std::chrono::steady_clock,
// which is CLOCK_MONOTONIC on Linux, the clock camsim's --log uses) from
// Start(): tx when the write returned (the driver had the bytes), rx when the
// chunk's first byte was delivered to the caller.
//
// Bounds
// ------
// Bytes go into one arena and chunks into a compact index (16 bytes a
// chunk); both grow as needed up to Limits (by default 4 MiB of bytes and
// 256 Ki chunks, some 8 MiB in all). What is kept is always the beginning of
// the capture: once a limit is reached the tap keeps nothing more (the chunk
// that crossed the byte limit keeps the bytes that fit) but goes on counting
// every chunk and byte; Cut() then says so and the totals tell how much was
// left out.
//
// Error contract
// --------------
// Nothing here fails or throws (beyond std::bad_alloc for the arena, as any
// container): recording past the limits only counts. Chunk(i) needs
// i < ChunkCount().
//
// Threads
// -------
// No lock. Start() is called by whoever starts a capture, before the port is
// opened and before the worker thread is started; the recording calls come
// from the thread that uses the port (Comm's own rule: one user at a time:
// the thread that opens and dials, then the capture worker, then the one
// that hangs up and closes); everything else is read after the capture has
// ended (the worker joined, the port closed), never while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class TrafficDirection : uint8_t {
    Tx = 0, // from this system to the camera (written)
    Rx = 1, // from the camera to this system (read)
};

// One recorded chunk. data stays valid until the next Start() or recording
// call.
struct TrafficChunk {
    int64_t timeUs = 0; // from Start()
    TrafficDirection direction = TrafficDirection::Tx;
    const uint8_t* data = nullptr;
    size_t length = 0;
};

class TrafficTap {
public:
    struct Limits {
        size_t maxBytes = size_t(4) << 20;    // bytes kept (at most 2^31 - 1)
        size_t maxChunks = size_t(256) << 10; // chunks kept
    };

    // A ReadByte run ends when a byte comes later than this after the run's
    // last one: the line was quiet in between. 2 ms is longer than a byte's
    // time on the line at 9600 bit/s and up, so a steady stream at those
    // speeds stays one run.
    static constexpr int64_t kRunGapUs = 2000;
    // ...and when it holds this many bytes, so that a long stream (a board
    // transfer, babble) is cut into lines a person can read.
    static constexpr size_t kMaxRunBytes = 256;

    TrafficTap();
    explicit TrafficTap(const Limits& limits);

    // Forgets everything recorded and takes now as the start of the capture.
    void Start();

    // Recording, called by Comm in the thread that uses the port.
    void RecordWrite(const void* data, size_t length);
    void RecordRead(const void* data, size_t length);
    // The result of one ReadByte: 0..255, or -1 for no byte (ends a run).
    void RecordReadByte(int result);

    // Records a chunk at a given time (replays, tests): a new chunk, or with
    // joinRun the same rule as RecordReadByte for each of its bytes.
    void Append(TrafficDirection direction, const void* data, size_t length, int64_t timeUs,
                bool joinRun = false);

    // Reading, after the capture.
    size_t ChunkCount() const { return chunks_.size(); } // kept
    TrafficChunk Chunk(size_t index) const;
    size_t KeptBytes() const { return arena_.size(); }
    // Everything that moved since Start(), kept or not.
    uint64_t TotalBytes(TrafficDirection direction) const;
    uint64_t TotalChunks() const { return totalChunks_; }
    // Bytes written since the last byte read (all written, when none was
    // read): what the other end gets after this side heard the last of it.
    uint64_t TxSinceRx() const { return txSinceRx_; }
    // True when some of the traffic was not kept; CutAtUs() is the time of
    // the first chunk not kept whole.
    bool Cut() const { return cut_; }
    int64_t CutAtUs() const { return cutAtUs_; }
    // The start on the monotonic clock, in microseconds since that clock's
    // origin (on Linux: CLOCK_MONOTONIC, as camsim logs it).
    int64_t StartMonotonicUs() const { return startMonotonicUs_; }
    const Limits& GetLimits() const { return limits_; }

    // Microseconds since Start() now.
    int64_t NowUs() const;

private:
    // 16 bytes a chunk: offset into the arena, length and direction packed.
    struct Entry {
        int64_t timeUs;
        uint32_t offset;
        uint32_t length : 31;
        uint32_t rx : 1;
    };
    static_assert(sizeof(Entry) == 16, "the chunk index stays compact");

    void Begin(TrafficDirection direction, int64_t timeUs);
    void Add(const uint8_t* data, size_t length, int64_t timeUs);
    void AddByte(uint8_t byte, int64_t timeUs);
    void Reserve(size_t extraBytes);

    Limits limits_;
    std::chrono::steady_clock::time_point start_;
    int64_t startMonotonicUs_ = 0;
    std::vector<uint8_t> arena_;
    std::vector<Entry> chunks_;
    uint64_t totalBytes_[2] = {0, 0};
    uint64_t totalChunks_ = 0;
    uint64_t txSinceRx_ = 0;
    bool cut_ = false;
    int64_t cutAtUs_ = -1;
    bool storing_ = false; // the current chunk is being kept
    // The ReadByte run in progress (counted whether kept or not).
    bool runOpen_ = false;
    size_t runBytes_ = 0;
    int64_t runLastUs_ = 0;
};
