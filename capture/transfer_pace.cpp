/*
 * Turns a run's progress steps into figures and text. Add keeps only the first step's time and
 * byte count and the latest step whole; everything else is worked out from these on each call.
 * SecondsLeft divides what remains by Rate, and Figures leaves out whatever part is still unknown.
 */
#include "transfer_pace.h"

#include <cmath>
#include <cstdio>

std::string GroupedCount(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 48213 at i =
        // 2, with 3 left, giving 48,213.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

void TransferPace::Add(const Progress& step, Clock::time_point at) {
    if (steps_++ == 0) {
        first_ = at;
        firstBytes_ = step.bytes;
    }
    latest_ = at;
    last_ = step;
}

double TransferPace::Rate() const {
    const double seconds = std::chrono::duration<double>(latest_ - first_).count();
    // Equal times would divide by zero, and since firstBytes_ is unsigned, a byte count that fell
    // back would wrap to a huge rate.
    if (steps_ < 2 || seconds <= 0 || last_.bytes <= firstBytes_)
        return 0;
    return static_cast<double>(last_.bytes - firstBytes_) / seconds;
}

double TransferPace::SecondsLeft() const {
    const double rate = Rate();
    if (last_.total == 0 || rate <= 0)
        return -1;
    return last_.bytes >= last_.total ? 0 : static_cast<double>(last_.total - last_.bytes) / rate;
}

std::string TransferPace::Count() const {
    std::string text = (board_ ? "frame " : "packet ") + GroupedCount(last_.received);
    if (last_.packets > 0)
        text += " of " + GroupedCount(last_.packets);
    return text;
}

std::string TransferPace::Figures() const {
    std::string text = GroupedCount(last_.bytes);
    if (last_.total > 0)
        text += " of " + GroupedCount(last_.total);
    text += " bytes";
    const double rate = Rate();
    if (rate > 0)
        text += " \u00b7 " + GroupedCount(static_cast<uint64_t>(rate + 0.5)) + " bytes/s";
    const double left = SecondsLeft();
    if (left >= 0) {
        // Rounded up before the choice of form, so 0.2 s shows as 1 s and 59.3 s as 1:00, never as
        // 60 s.
        const long s = std::lround(std::ceil(left));
        char buffer[32];
        if (s < 60)
            std::snprintf(buffer, sizeof buffer, " \u00b7 %ld s left", s);
        else
            std::snprintf(buffer, sizeof buffer, " \u00b7 %ld:%02ld left", s / 60, s % 60);
        text += buffer;
    }
    return text;
}
