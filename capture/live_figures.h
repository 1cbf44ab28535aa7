// The figures of a live view (captures one after another while a lens is
// focused), the same for the window and tarvik-snap --live: the latest
// sharpness, the best so far, a trend of the last pictures and the frame
// rate. Plain computation; the caller gives the time of each picture.
//
// Error contract: nothing throws; before the first picture every figure is
// 0 and the texts say "waiting for the first picture".
#pragma once

#include <chrono>
#include <deque>
#include <string>

class LiveFigures {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kTrend = 40;   // pictures in the trend
    static constexpr size_t kRateOver = 8; // pictures the rate is taken over

    // A picture measured at `at`.
    void Add(double sharpness, double brightness, Clock::time_point at);
    // A capture that gave no picture to measure.
    void AddFailure(const std::string& reason);

    long Pictures() const { return pictures_; }
    long Failures() const { return failures_; }
    double Sharpness() const { return last_; }
    double Brightness() const { return brightness_; }
    double Best() const { return best_; }
    // Pictures a second over the last kRateOver pictures; 0 before two.
    double Rate() const;
    const std::deque<double>& Trend() const { return trend_; }
    const std::string& LastFailure() const { return lastFailure_; }

    // The trend as block characters, one a picture, scaled to the trend's
    // own range.
    std::string Sparkline() const;
    // "picture 12 · sharpness 788.8 · best 812.3 · ▁▂▅▇ · 2.4 pictures/s".
    std::string Line() const;

private:
    long pictures_ = 0, failures_ = 0;
    double last_ = 0, brightness_ = 0, best_ = 0;
    std::deque<double> trend_;
    std::deque<Clock::time_point> times_;
    std::string lastFailure_;
};
