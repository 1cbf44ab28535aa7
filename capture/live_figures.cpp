#include "live_figures.h"

#include <algorithm>
#include <cstdio>

void LiveFigures::Add(double sharpness, double brightness, Clock::time_point at) {
    ++pictures_;
    last_ = sharpness;
    brightness_ = brightness;
    best_ = pictures_ == 1 ? sharpness : std::max(best_, sharpness);
    trend_.push_back(sharpness);
    if (trend_.size() > kTrend)
        trend_.pop_front();
    times_.push_back(at);
    if (times_.size() > kRateOver)
        times_.pop_front();
    lastFailure_.clear();
}

void LiveFigures::AddFailure(const std::string& reason) {
    ++failures_;
    lastFailure_ = reason;
}

double LiveFigures::Rate() const {
    if (times_.size() < 2)
        return 0;
    const double seconds = std::chrono::duration<double>(times_.back() - times_.front()).count();
    return seconds > 0 ? double(times_.size() - 1) / seconds : 0;
}

std::string LiveFigures::Sparkline() const {
    static const char* const kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                           "\u2585", "\u2586", "\u2587", "\u2588"};
    if (trend_.empty())
        return "";
    const auto [lo, hi] = std::minmax_element(trend_.begin(), trend_.end());
    std::string s;
    for (double v : trend_) {
        const int i = *hi > *lo ? static_cast<int>((v - *lo) / (*hi - *lo) * 7 + 0.5) : 3;
        s += kBlocks[std::min(7, std::max(0, i))];
    }
    return s;
}

std::string LiveFigures::Line() const {
    char text[200];
    if (pictures_ == 0) {
        std::string s = "waiting for the first picture";
        if (!lastFailure_.empty())
            s += " \u00b7 capture failed: " + lastFailure_;
        return s;
    }
    std::snprintf(
        text, sizeof text,
        "picture %ld \u00b7 sharpness %.1f \u00b7 best %.1f \u00b7 brightness %.1f \u00b7 ",
        pictures_, last_, best_, brightness_);
    std::string s = text + Sparkline();
    std::snprintf(text, sizeof text, " \u00b7 %.2f pictures/s", Rate());
    s += text;
    if (!lastFailure_.empty())
        s += " \u00b7 capture failed: " + lastFailure_;
    return s;
}
