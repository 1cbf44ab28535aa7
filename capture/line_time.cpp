/*
 * Works out the least time a transfer can take on a serial line, how a measured time compares with
 * it, and quantiles of answer times. LeastTime takes the bits per byte that BitsPerByte gives, and
 * either of its times can be Ratio's base. Where no figure can be given the result is NAN, which
 * callers must expect.
 */
#include "line_time.h"

#include <cmath>

namespace linetime {

const char* const kLineRatioMeaning =
    "The line ratio is the capture's time over the least time its bytes and the protocol's "
    "pauses take on the line at its speed, so 1.02 means 2 % more than the wire itself needs; "
    "on a pseudo-terminal (camsim --pace off) it may be below 1, since a pseudo-terminal "
    "has no baud-rate clock and passes bytes faster than its speed.";

// The leading 1 is the start bit: 8 data bits, no parity and 1 stop bit make 10.
double BitsPerByte(int dataBits, bool parity, double stopBits) {
    return 1 + dataBits + (parity ? 1 : 0) + stopBits;
}

LineTime LeastTime(uint64_t lineBytes, double bitsPerByte, uint32_t speed, uint64_t pausedMs) {
    if (speed == 0 || !(bitsPerByte > 0))
        return {NAN, NAN};
    const double pure = static_cast<double>(lineBytes) * bitsPerByte / speed;
    return {pure, pure + static_cast<double>(pausedMs) / 1000};
}

double Ratio(double measuredSeconds, double baseSeconds) {
    if (!(baseSeconds > 0) || !(measuredSeconds >= 0))
        return NAN;
    return measuredSeconds / baseSeconds;
}

void AnswerTimes::Add(int64_t microseconds) {
    // Bin b takes times above b * kBinUs up to and including (b + 1) * kBinUs; the last bin also
    // takes everything longer.
    int64_t bin = microseconds <= 0 ? 0 : (microseconds - 1) / kBinUs;
    if (bin >= kBins)
        bin = kBins - 1;
    ++bins_[bin];
    ++count_;
}

double AnswerTimes::QuantileMs(double q) const {
    if (count_ == 0)
        return NAN;
    // The smallest bin whose running count reaches q of all.
    const double want = q * static_cast<double>(count_);
    uint64_t seen = 0;
    for (int b = 0; b < kBins; ++b) {
        seen += bins_[b];
        // Without seen > 0, a q of 0 would stop at an empty first bin.
        if (static_cast<double>(seen) >= want && seen > 0)
            return (b + 1) * kBinUs / 1000.0;
    }
    return kBins * kBinUs / 1000.0;
}

} // namespace linetime
