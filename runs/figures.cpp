// A figure for a person (figures.h).
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string Thousands(double value) {
    return Figure(value, 0);
}

std::string Figure(double value, int decimals) {
    if (!std::isfinite(value))
        return "\u2013";
    // Halves away from zero, as the records' figures are rounded (printf
    // alone would take 6,634.5 to 6,634 and 6,635.5 to 6,636).
    decimals = std::max(0, std::min(decimals, 9));
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(std::fabs(value) * scale) / scale;
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
    const std::string s = text;
    const size_t dot = std::min(s.find('.'), s.size());
    std::string out;
    for (size_t i = 0; i < dot; ++i) {
        if (i && (dot - i) % 3 == 0)
            out += ',';
        out += s[i];
    }
    out += s.substr(dot);
    // No "-0.0": a value that rounds to zero has no sign.
    const bool zero = s.find_first_of("123456789") == std::string::npos;
    return value < 0 && !zero ? "-" + out : out;
}
