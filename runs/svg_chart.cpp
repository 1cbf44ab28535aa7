// report.html's charts (svg_chart.h).
#include "svg_chart.h"

#include "html_escape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// The chart's frame in its own units: room on the left for the value
// labels, below for the capture numbers and the axis's name.
constexpr double W = kChartWidth, H = kChartHeight, L = 60, R = 12, T = 26, B = 46;

// A 1, 2 or 5 x 10^n step that cuts `span` into at most `pieces`.
double RoundStep(double span, double pieces) {
    const double raw = span / pieces;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw * (1 - 1e-9))
            return m * p;
    return 10 * p;
}

// The nearest 1, 2 or 5 x 10^n at or above (`up`) or at or below `v` > 0.
double Round125(double v, bool up) {
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    const double m[] = {1, 2, 5, 10};
    if (up) {
        for (double k : m)
            if (k * p >= v * (1 - 1e-9))
                return k * p;
        return 10 * p;
    }
    for (int i = 3; i >= 0; --i)
        if (m[i] * p <= v * (1 + 1e-9))
            return m[i] * p;
    return p;
}

const char* const kKindColours[] = {"#3367d6", "#0f9d58", "#8e24aa", "#00838f",
                                    "#6d4c41", "#5c6bc0", "#827717", "#37474f"};

} // namespace

ValueAxis MakeValueAxis(double lo, double hi, bool mayLog) {
    ValueAxis a;
    if (!(hi > 0))
        hi = 1;
    if (mayLog && lo > 0 && hi / lo > kLogSpan) {
        // Ends on 1, 2, 5 x 10^n with room below the lowest value, so that
        // a limit at the lowest is not drawn on the axis itself.
        a.log = true;
        a.lo = Round125(lo * 0.8, false);
        a.hi = Round125(hi, true);
        const bool fine = a.hi / a.lo <= 1000; // up to 3 decades: 1, 2, 5 in each
        for (double d = std::pow(10.0, std::floor(std::log10(a.lo))); d <= a.hi * 1.001; d *= 10)
            for (double m : {1.0, 2.0, 5.0})
                if ((m == 1 || fine || d * m == a.lo) && d * m >= a.lo * 0.999 &&
                    d * m <= a.hi * 1.001)
                    a.ticks.push_back(d * m);
        return a;
    }
    const double step = RoundStep(hi, 5);
    a.lo = 0;
    a.hi = std::ceil(hi / step - 1e-9) * step;
    for (int i = 0; i * step <= a.hi * (1 + 1e-9); ++i)
        a.ticks.push_back(i * step);
    return a;
}

std::vector<long> CaptureTicks(long last) {
    std::vector<long> ticks{1};
    if (last <= 1)
        return ticks;
    const long step = std::max(1L, std::lround(RoundStep(static_cast<double>(last - 1), 5)));
    // 1 stays labelled unless a multiple would crowd it.
    if (step > 1 && step < 5)
        ticks.clear();
    for (long x = step; x <= last; x += step)
        if (x > 1)
            ticks.push_back(x);
    return ticks;
}

std::string TickText(double value) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(value * std::pow(10.0, decimals) -
                                     std::round(value * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return Figure(value, decimals);
}

const char* KindColour(size_t index) {
    return kKindColours[index % (sizeof kKindColours / sizeof *kKindColours)];
}

namespace {

// The value of a point drawn on the line (those that passed), and of its
// failed captures' mark.
double Good(const ReportSample::Point& p) {
    return p.sum / static_cast<double>(p.values);
}
double Failed(const ReportSample::Point& p) {
    return p.badSum / static_cast<double>(p.badValues);
}

std::string Tip(const ChartHead& head, const std::string& kind, const ReportSample::Point& p) {
    const std::string unit = head.unit.empty() ? "" : " " + head.unit;
    std::string t = kind + ", ";
    if (p.count == 1) {
        t += "capture " + std::to_string(p.first) + ": ";
        if (p.values)
            t += Figure(Good(p), head.decimals) + unit;
        else if (p.badValues)
            t += Figure(Failed(p), head.decimals) + unit + ", failed";
        else
            t += "failed";
        return t;
    }
    t += std::to_string(p.count) + " captures from " + std::to_string(p.first) + " to " +
         std::to_string(p.last);
    if (p.values)
        t += ": mean " + Figure(Good(p), head.decimals) + unit + ", max " +
             Figure(p.max, head.decimals) + unit;
    return t + ", " + std::to_string(p.bad) + " failed";
}

} // namespace

std::string LineChartSvg(const ChartHead& head, const std::vector<ChartLine>& lines) {
    long xmax = 1;
    double lo = HUGE_VAL, hi = 0;
    size_t points = 0;
    const auto see = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    for (const ChartLine& l : lines) {
        for (const ReportSample::Point& p : l.trace->Points()) {
            xmax = std::max(xmax, p.last);
            ++points;
            if (p.values)
                see(Good(p)), see(p.max);
            if (p.badValues)
                see(Failed(p));
        }
        for (const auto& limit : l.limits)
            see(limit.second);
    }
    const ValueAxis axis = MakeValueAxis(lo == HUGE_VAL ? 0 : lo, hi, head.mayLog);
    const auto px = [&](double x) {
        return L + (xmax <= 1 ? 0.5 : (x - 1) / static_cast<double>(xmax - 1)) * (W - L - R);
    };
    const auto py = [&](double y) {
        const double f = axis.log ? (std::log10(std::max(y, axis.lo)) - std::log10(axis.lo)) /
                                        (std::log10(axis.hi) - std::log10(axis.lo))
                                  : (y - axis.lo) / (axis.hi - axis.lo);
        return T + (1 - f) * (H - T - B);
    };
    std::ostringstream o;
    o << "<svg id=\"" << head.id << "\" class=\"chart\" viewBox=\"0 0 " << W << " " << H
      << "\" role=\"img\" aria-label=\"" << HtmlEscape(head.title) << "\""
      << (axis.log ? " data-scale=\"log\"" : "") << ">";
    for (double v : axis.ticks)
        o << "<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << py(v) << "\" y2=\""
          << py(v) << "\" class=\"grid\"/><text x=\"" << L - 5 << "\" y=\"" << py(v) + 5
          << "\" class=\"ylab\">" << TickText(v) << "</text>";
    o << "<text x=\"4\" y=\"16\" class=\"unit\">" << HtmlEscape(head.unit)
      << (axis.log ? std::string(head.unit.empty() ? "" : ", ") + "log scale" : "")
      << "</text>";
    for (long x : CaptureTicks(xmax))
        o << "<text x=\"" << px(static_cast<double>(x)) << "\" y=\"" << H - B + 19
          << "\" class=\"xlab\">" << Figure(static_cast<double>(x), 0) << "</text>";
    o << "<text x=\"" << (L + W - R) / 2 << "\" y=\"" << H - 5
      << "\" class=\"xlab\">capture</text>";
    const bool dots = points <= 2000;
    for (const ChartLine& l : lines) {
        const char* colour = KindColour(l.colour);
        o << "<g class=\"kind\" data-kind=\"" << HtmlEscape(l.kind) << "\">";
        for (const auto& limit : l.limits)
            o << "<line class=\"limit\" data-limit=\"" << HtmlEscape(limit.first)
              << "\" data-value=\"" << limit.second << "\" style=\"stroke:" << colour << "\" x1=\""
              << L << "\" x2=\"" << W - R << "\" y1=\"" << py(limit.second) << "\" y2=\""
              << py(limit.second) << "\"><title>" << HtmlEscape(limit.first) << " "
              << TickText(limit.second) << " (" << HtmlEscape(l.kind) << ")</title></line>";
        // The line in pieces: a point without a passed value ends a piece.
        const std::vector<ReportSample::Point>& pts = l.trace->Points();
        for (size_t i = 0; i < pts.size();) {
            size_t j = i;
            while (j < pts.size() && pts[j].values > 0)
                ++j;
            if (j - i > 1) {
                o << "<polyline class=\"trace\" style=\"stroke:" << colour << "\" points=\"";
                for (size_t k = i; k < j; ++k)
                    o << px(0.5 * static_cast<double>(pts[k].first + pts[k].last)) << ","
                      << py(Good(pts[k])) << " ";
                o << "\"/>";
            }
            i = j == i ? i + 1 : j;
        }
        for (size_t i = 0; i < pts.size(); ++i) {
            const ReportSample::Point& p = pts[i];
            const double x = px(0.5 * static_cast<double>(p.first + p.last));
            const std::string tip = HtmlEscape(Tip(head, l.kind, p));
            // A lone point stays visible however many there are.
            const bool lone = (i == 0 || pts[i - 1].values == 0) &&
                              (i + 1 == pts.size() || pts[i + 1].values == 0);
            if (p.values && (dots || lone))
                o << "<circle cx=\"" << x << "\" cy=\"" << py(Good(p))
                  << "\" r=\"3\" class=\"ok\" style=\"fill:" << colour << "\"><title>" << tip
                  << "</title></circle>";
            if (p.badValues)
                o << "<circle cx=\"" << x << "\" cy=\"" << py(Failed(p))
                  << "\" r=\"4\" class=\"bad\"><title>" << tip << "</title></circle>";
            if (p.bad)
                o << "<line class=\"fail\" data-capture=\"" << p.first << "\" x1=\"" << x
                  << "\" x2=\"" << x << "\" y1=\"" << H - B - 8 << "\" y2=\"" << H - B + 3
                  << "\"><title>" << tip << "</title></line>";
        }
        o << "</g>";
    }
    o << "</svg>";
    return o.str();
}

std::string ChartLegendHtml(const std::vector<ChartLine>& lines, bool withLimits) {
    std::ostringstream o;
    long stride = 1;
    o << "<p class=\"legend kinds\">";
    for (const ChartLine& l : lines) {
        stride = std::max(stride, l.trace->Stride());
        o << "<span><i class=\"key\" style=\"background:" << KindColour(l.colour) << "\"></i>"
          << HtmlEscape(l.kind) << "</span>";
    }
    o << "<span><i class=\"key fail\"></i>failed (a tick on the capture axis; a red dot where "
         "the failed picture was measured)</span>";
    if (withLimits)
        for (const ChartLine& l : lines)
            for (const auto& limit : l.limits)
                o << "<span class=\"limit-key\" data-limit=\"" << HtmlEscape(limit.first)
                  << "\"><i class=\"key dash\" style=\"border-color:" << KindColour(l.colour)
                  << "\"></i>" << HtmlEscape(limit.first) << " " << TickText(limit.second)
                  << " · " << HtmlEscape(l.kind) << "</span>";
    o << "</p>\n";
    if (stride > 1)
        o << "<p class=\"legend\">Each point: the mean of up to " << stride
          << " captures of its kind in turn (of those that passed).</p>\n";
    return o.str();
}
