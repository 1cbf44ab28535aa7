// The least time a capture's traffic can take on its serial line, and how
// a run's time compares with it: computed here once, for the capture
// report, the production summary (which takes the report's figure) and the
// benchmarks (which read it from the report).
//
// A byte takes a start bit, its data bits, a parity bit when the line has
// parity, and its stop bits (1, 1.5 or 2): 10 bits at 8N1. The pure line
// time is every byte that crossed the line, both ways, at that many bits a
// byte, but for what the run sends after the last byte it receives (its
// last acknowledgement): a run ends once that is written, as a real port's
// write returns before the bytes have left, so their line time is no part
// of the run's. The least time adds the pauses the protocol made (the
// acknowledgement pauses of the direct run, the board run's opening pause).
// The line ratio is a run's measured time over its least time: how much
// longer the run took than its bytes and pauses alone allow, so on a real
// line, or camsim's modelled one, it is never below 1. A pseudo-terminal
// has no baud-rate clock: it passes bytes as fast as both ends take them,
// so against camsim --pace off the ratio may be below 1.
//
// Error contract: nothing here fails or throws. A figure that cannot be
// known (no speed, no bytes, no measured time) is NaN, and the report
// writes it as null.
#pragma once

#include <cstdint>

namespace linetime {

// One sentence on what the line ratio means: the definition, given as it
// is by the capture report (line_ratio_means), report.html, the window's
// status bar tooltip and Capture details, and the README.
extern const char* const kLineRatioMeaning;

// Bits a byte takes: start bit, dataBits, a parity bit when parity is true,
// stopBits (1, 1.5 or 2).
double BitsPerByte(int dataBits, bool parity, double stopBits);

struct LineTime {
    double pureSeconds;  // the bytes alone at the line's pace
    double leastSeconds; // the same plus the protocol's pauses
};

// For lineBytes at speed bit/s, bitsPerByte each, and pausedMs of pauses.
// Both NaN when the speed is 0.
LineTime LeastTime(uint64_t lineBytes, double bitsPerByte, uint32_t speed, uint64_t pausedMs);

// measuredSeconds / baseSeconds, NaN unless both are known and the base is
// above 0.
double Ratio(double measuredSeconds, double baseSeconds);

// The run's own answers: for each acknowledgement the run makes after a
// pause, the time from reading the last byte it answers to its write
// returning, beyond the pause. What the camera sees beyond that is the
// line's and the system's (the driver handing bytes over, the scheduler).
// Kept in 10 us bins up to 20 ms, so a run of any length holds it in a few
// kilobytes; longer answers count in the last bin.
class AnswerTimes {
public:
    static constexpr int kBinUs = 10;
    static constexpr int kBins = 2000;

    void Add(int64_t microseconds);
    uint64_t Count() const { return count_; }
    // The q-quantile (0.5: the median), in ms at the bin's upper edge, so
    // never below the truth; NaN when empty.
    double QuantileMs(double q) const;

private:
    uint32_t bins_[kBins] = {};
    uint64_t count_ = 0;
};

} // namespace linetime
