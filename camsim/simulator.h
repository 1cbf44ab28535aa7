// The camera simulator's engine: one pseudo-terminal, one thread, a poll()
// loop with deadlines. It answers the direct camera protocol (6-byte frames
// starting 0xAA), the board protocol (STX ... ETX frames) and, when asked,
// a modem's AT dialogue, told apart by the first byte of each message.
//
// One class in four files along its seams: the loop, the input and the end
// (simulator.cpp), the line with its pacing and log (wire.cpp), the direct
// camera protocol (direct_protocol.cpp) and the board protocol with its
// babble (board_protocol.cpp). The protocols' ids and bytes are camsim's own
// copy (protocol.h), kept apart from the program's on purpose.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "line.h"
#include "picture_faults.h"
#include "pty.h"

namespace camsim {

struct Options {
    std::vector<uint8_t> picture; // served as the JPEG picture when set
    bool havePicture = false;
    Scene scene = Scene::Card; // what a generated picture shows (--chart)
    std::string dumpDir;
    bool modem = false;
    int connectDelayMs = 200;
    // What the modem answers to ATD...: CONNECT connects; any other result
    // word (NO CARRIER, BUSY, ...) leaves the line unconnected.
    std::string modemResult = "CONNECT";
    // The modelled wire (README "The modelled wire"): pace at this many
    // bit/s, or, with paceLine, at the speed the program gave its port; the
    // frame (bits a byte) is always the port's. Neither: as fast as the
    // pseudo-terminal takes the bytes, and the program's bytes count as
    // arrived when they are read.
    long pace = 0;
    bool paceLine = false;
    std::string logPath;
    std::string statsPath; // JSON summary written when camsim ends
    int boardChunk = 190;
    // Messages that arrive while the line is set otherwise go unanswered.
    std::optional<LineExpectation> expectLine;
    // Acknowledgements that come sooner than this after the message they
    // answer are ignored, as a camera still busy with it would.
    int minAckGapMs = 0;

    // Faults.
    bool silent = false;
    bool syncNoOwn = false;
    int syncLate = 0;
    std::set<int> refuse;
    long stopAfter = -1;
    bool noise = false;
    bool wrongAddress = false;
    bool oversizeLength = false;
    bool overlongPackets = false;
    long packetSize = 0;
    long rawLength = -1;
    // Raw layouts to serve (testcard.h names), at most one per picture type;
    // a type without one gets its usual layout.
    std::vector<std::string> rawLayouts;
    long hangupAfter = -1;
    size_t jpegSize = 0;
    // Every failEvery-th picture asked for (direct GET_PICTURE, board '<')
    // is refused; 0: never.
    // The first SYNC of each sync is answered only together with the next
    // one, as a camera slower than the tool's sync wait would answer it.
    bool slowSync = false;
    bool splitSync = false;
    long failEvery = 0;
    enum class Babble { None, Noise, Frames };
    Babble babble = Babble::None;
    // Faults played on the pictures camsim makes (not on --picture).
    PictureFaults pictureFaults;
};

class Simulator {
public:
    using Clock = std::chrono::steady_clock;

    // Takes over the pair (closes it when done). log may be null.
    Simulator(const Options& options, PtyPair& pty, FILE* log);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Serves until *stop becomes non-zero (0), a hang-up fault ends the
    // program (3) or the line fails (1). SIGTERM and SIGINT must be blocked
    // by the caller; they are let through only while waiting in ppoll.
    int Run(const volatile sig_atomic_t* stop, const sigset_t* waitMask);

    // After Run: closes what is still going in the log (babble), logs the
    // acknowledgement summary and writes the --stats file, if asked for.
    // False when the stats file cannot be written.
    bool Finish();

private:
    enum class Direct { Idle, WaitJpegAck, WaitRawStart, RawSent };
    // The system's acknowledgements during a direct transfer, by the
    // message they answer.
    enum AckKind { kJpegFirst, kJpegPacket, kRawStart, kRawEnd, kAckKinds };
    struct AckStats {
        long count = 0;
        long tooSoon = 0;
        long ignored = 0;
        double minGapMs = -1;     // below 0: none yet
        std::vector<double> gaps; // every gap, for the median and the 95th percentile
    };
    // When a byte's stop bit ended on the modelled wire, and how long the
    // byte took there (0 when unpaced: then `end` is when it was read).
    struct WireTime {
        Clock::time_point end;
        Clock::duration length{};
    };
    // Bytes of the program's that camsim has read but that have not yet
    // arrived on the modelled wire: byte i arrives at start + (i+1) x byte.
    struct RxChunk {
        std::vector<uint8_t> bytes;
        size_t delivered = 0;
        Clock::time_point start;
        Clock::duration byte{};
        std::optional<LineState> line;
    };
    // A message of camsim's (one Queue), for the wire lines of the log.
    struct TxMessage {
        uint64_t end = 0; // one past its last byte's place in everything ever sent
        size_t length = 0;
        Clock::time_point firstEnd{};
    };
    // The message that the next acknowledgement answers.
    struct Awaited {
        bool active = false;
        AckKind kind = kJpegFirst;
        uint64_t end = 0;                        // its last byte's place in everything ever sent
        std::optional<Clock::time_point> sentAt; // just before its last byte was written
    };

    void OnInput(const uint8_t* data, size_t n);
    // Hands the bytes whose stop bit has ended by `now` to the parser.
    void DeliverInput(Clock::time_point now);
    std::optional<Clock::time_point> NextDelivery() const;
    void Accept(const uint8_t* data, size_t n, const std::vector<WireTime>& times,
                const std::optional<LineState>& line);
    // The modelled wire's speed in bit/s (0: not paced) and one byte's time
    // on it in the frame the port is set to.
    uint32_t PaceSpeed() const;
    Clock::duration ByteTime() const;
    size_t BytesPerMs() const;
    void LogWire(const char* dir, size_t n, Clock::time_point firstEnd, Clock::time_point lastEnd,
                 Clock::duration byte);
    void DropUnsentMessages();
    void Parse();
    size_t ParseModem(size_t pos);
    void HandleDirect(const uint8_t* f);
    void HandleDirectAck(const uint8_t* f);
    void StartDirectPicture(uint8_t kind);
    void SendPacket(unsigned k);
    void HandleBoard(const uint8_t* f, size_t len);
    void StartBoardPicture();
    void SendBoardFrame(uint8_t type, const uint8_t* payload, size_t len);
    void CountDataUnit();
    std::vector<uint8_t> NextJpeg(int resolution);
    void Dump(const std::vector<uint8_t>& bytes, const char* name);
    void ResetSession();
    void Await(AckKind kind);
    bool MeasureAck(); // false: the acknowledgement is to be ignored
    void CheckLine();
    bool LineAccepted(size_t pos);
    void StartBabble();
    void StopBabble();
    void RefillBabble();
    uint8_t Random();
    bool WriteStats() const;

    void Queue(const uint8_t* data, size_t n, bool babble = false);
    void Queue(const std::vector<uint8_t>& data) { Queue(data.data(), data.size()); }
    void Queue(const std::string& text);
    bool TxEmpty() const { return txPos_ >= tx_.size(); }
    bool Transmit(Clock::time_point now, bool* blocked); // false on a line error
    void Log(const char* dir, const uint8_t* data, size_t n, Clock::time_point at);
    void LogText(const std::string& text); // "<ms> text"
    bool SlaveHasInput() const;

    Options opt_;
    PtyPair pty_;
    FILE* log_;

    std::vector<uint8_t> in_;
    std::vector<WireTime> inTimes_; // one for each byte of in_
    std::deque<RxChunk> rxWire_;    // read, not yet arrived on the modelled wire
    Clock::time_point lastRx_{};
    Clock::time_point rxAt_{}; // when the message being handled began to arrive
    // While a message is handled: when its last stop bit ended, where an
    // answer to it starts on the wire.
    std::optional<Clock::time_point> answerFrom_;
    std::vector<uint8_t> tx_;
    size_t txPos_ = 0;
    uint64_t sentTotal_ = 0; // bytes written to the line since the start
    // When the last byte on the modelled wire, in either direction, ended:
    // the line is half duplex, so the next byte starts no sooner.
    Clock::time_point lineFreeAt_{};
    bool resumeLine_ = false;
    std::deque<TxMessage> txMessages_;
    long wireTxMessages_ = 0, wireRxMessages_ = 0;
    double wireLateMaxMs_ = 0; // the latest a byte was written after its stop bit ended
    // camsim's own lateness on the modelled wire, ms: each message's last
    // write after its last stop bit (tx), and each of the program's messages
    // acted on after its last stop bit (rx).
    std::vector<double> txLateMs_, rxLateMs_;

    bool connected_ = false;
    std::optional<Clock::time_point> connectAt_;
    bool hangupPending_ = false;
    Clock::time_point hangupDeadline_{};

    // Direct camera state.
    Direct direct_ = Direct::Idle;
    int pictureType_ = 7;
    int resolution_ = 5;
    unsigned requestedPacketSize_ = 200;
    unsigned syncsSinceOwn_ = 0;
    std::vector<uint8_t> picture_;
    size_t dataPerPacket_ = 200;
    unsigned packetCount_ = 0;

    // Line settings: the latest read, the latest logged, and the settings
    // in force when each stretch of in_ arrived (offset into in_, state).
    std::optional<LineState> line_;
    std::optional<LineState> loggedLine_;
    std::vector<std::pair<size_t, std::optional<LineState>>> inLines_;
    long lineChanges_ = 0;
    long lineRefusals_ = 0;
    bool lineReadFailed_ = false;
    std::optional<LineState> lastRefusedLine_; // told on stderr once per setting

    Awaited awaited_;
    AckStats acks_[kAckKinds];

    // Babble faults: an endless stream after acknowledging '<'.
    bool babbling_ = false;
    bool txIsBabble_ = false;       // what is queued is babble, not logged byte by byte
    uint64_t babbleBytes_ = 0;      // this stream
    uint64_t babbleBytesTotal_ = 0; // all streams
    uint32_t random_ = 0x2545F491;
    bool babbleNoEtxNext_ = false;

    // Data units (JPEG packets, board data frames, raw blocks) of the
    // current picture, for stop-after and hangup-after.
    long unitsSent_ = 0;
    bool boardActive_ = false;
    unsigned counter_ = 0;
    // Pictures asked for so far, refused ones included (fail-every).
    long picturesAsked_ = 0;
    bool lastWasSync_ = false; // the last direct frame handled was a SYNC (slow-sync)
    bool syncHeld_ = false;    // a SYNC whose answer waits for the next one (slow-sync)
    bool syncSplit_ = false;   // half an ACK sent, its rest waits for the next SYNC (split-sync)
    bool RefuseThisPicture();
};

} // namespace camsim
