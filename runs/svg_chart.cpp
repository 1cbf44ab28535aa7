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
    // The span must be above zero, since its logarithm is taken. A span of 12 in 5 pieces gives
    // raw 2.4 and so a step of 5; a span of 37 gives 7.4, which is above 1, 2 and 5, and so 10.
    const double raw = span / pieces;
    // The largest power of ten not above raw, which leaves a factor from 1 up to 10 for the loop
    // to cover.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    // The small tolerance lets a raw step that rounding left a hair above a candidate still take
    // it, instead of jumping to the next one up.
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw * (1 - 1e-9))
            return m * p;
    return 10 * p;
}

// The nearest 1, 2 or 5 x 10^n at or above (`up`) or at or below `v` > 0.
double Round125(double v, bool up) {
    // For example, 0.4 rounds down to 0.2 and 700 rounds up to 1000. The 10 in the list is what
    // lets a value above 5 x 10^n round up into the next decade.
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    const double m[] = {1, 2, 5, 10};
    if (up) {
        for (double k : m)
            if (k * p >= v * (1 - 1e-9))
                return k * p;
        return 10 * p;
    }
    // Tried from the largest down, so the first one that fits is the nearest from below.
    for (int i = 3; i >= 0; --i)
        if (m[i] * p <= v * (1 + 1e-9))
            return m[i] * p;
    return p;
}

// Kinds take these in turn by index. The red of the failure marks is not among them, so a kind is
// not mistaken for a failure.
const char* const kKindColours[] = {"#3367d6", "#0f9d58", "#8e24aa", "#00838f",
                                    "#6d4c41", "#5c6bc0", "#827717", "#37474f"};

} // namespace

ValueAxis MakeValueAxis(double lo, double hi, bool mayLog) {
    ValueAxis a;
    // Catches zero, negative and NaN alike: the axis needs some height, because positions are
    // divided by it.
    if (!(hi > 0))
        hi = 1;
    // A logarithmic axis needs a lowest value above zero, and is taken only when the caller allows
    // it and the values spread over more than kLogSpan.
    if (mayLog && lo > 0 && hi / lo > kLogSpan) {
        // Ends on 1, 2, 5 x 10^n with room below the lowest value, so that
        // a limit at the lowest is not drawn on the axis itself.
        a.log = true;
        a.lo = Round125(lo * 0.8, false);
        a.hi = Round125(hi, true);
        const bool fine = a.hi / a.lo <= 1000; // up to 3 decades: 1, 2, 5 in each
        // Over more than three decades the 2s and 5s are left out, but the low end keeps its
        // label. On a logarithmic axis, 0.5 to 700 becomes 0.2 to 1000 with ticks at 0.2, 1, 10,
        // 100 and 1000. The 0.1 % margins keep end ticks that repeated multiplying has moved
        // slightly.
        for (double d = std::pow(10.0, std::floor(std::log10(a.lo))); d <= a.hi * 1.001; d *= 10)
            for (double m : {1.0, 2.0, 5.0})
                if ((m == 1 || fine || d * m == a.lo) && d * m >= a.lo * 0.999 &&
                    d * m <= a.hi * 1.001)
                    a.ticks.push_back(d * m);
        return a;
    }
    // The linear axis starts at zero whatever lo is. A highest value of 37 gives a step of 10, a
    // top of 40 and ticks 0, 10, 20, 30, 40.
    const double step = RoundStep(hi, 5);
    a.lo = 0;
    // The small subtraction keeps a value that is already a multiple of the step from gaining an
    // empty step above it.
    a.hi = std::ceil(hi / step - 1e-9) * step;
    for (int i = 0; i * step <= a.hi * (1 + 1e-9); ++i)
        a.ticks.push_back(i * step);
    return a;
}

// The first capture and round multiples after it: 37 captures give 1, 10, 20, 30. For 10 captures
// the step is 2, so the 1 gives way and the labels are 2, 4, 6, 8, 10.
std::vector<long> CaptureTicks(long last) {
    std::vector<long> ticks{1};
    if (last <= 1)
        return ticks;
    // Captures are whole, so a step that would round to 0, as for 2 captures, is raised to 1.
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

// Wraps round at the end of the list, so the ninth kind has the colour of the first.
const char* KindColour(size_t index) {
    return kKindColours[index % (sizeof kKindColours / sizeof *kKindColours)];
}

namespace {

// The value of a point drawn on the line (those that passed), and of its
// failed captures' mark.
double Good(const ReportSample::Point& p) {
    // Callers check p.values first; a point with none would divide by zero. Failed needs the same
    // check on badValues.
    return p.sum / static_cast<double>(p.values);
}
double Failed(const ReportSample::Point& p) {
    return p.badSum / static_cast<double>(p.badValues);
}

// The hover text of a point, returned unescaped; LineChartSvg escapes it as a whole. A point of
// one capture names its value or its failure, while one of several gives the range, the mean and
// maximum of the passed ones and the number failed.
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

// Goes over the lines twice: first to find the range of captures and values, which fixes the axes,
// then to draw. Later elements lie on top in SVG, so the grid comes first, then for each kind its
// limits, its trace and its marks.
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
            // The maximum is counted although just the mean is drawn, so the axis covers the
            // highest value the hover text names.
            if (p.values)
                see(Good(p)), see(p.max);
            if (p.badValues)
                see(Failed(p));
        }
        // Limits count towards the range too; otherwise a limit far above the values would be
        // drawn outside the frame.
        for (const auto& limit : l.limits)
            see(limit.second);
    }
    // With no values at all lo is still infinite and is passed as 0; hi is then 0 as well, which
    // MakeValueAxis turns into an axis from 0 to 1.
    const ValueAxis axis = MakeValueAxis(lo == HUGE_VAL ? 0 : lo, hi, head.mayLog);
    // Capture 1 lies on the left edge and the last on the right. A chart with a single capture
    // puts it in the middle, which also avoids dividing by xmax - 1 = 0.
    const auto px = [&](double x) {
        return L + (xmax <= 1 ? 0.5 : (x - 1) / static_cast<double>(xmax - 1)) * (W - L - R);
    };
    // SVG's y grows downwards, hence 1 - f. On a logarithmic axis from 1 to 100 the value 10 gives
    // f = 0.5, half way up; values under the axis are held at its low end.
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
    // The count is over all kinds together. Beyond 2000 points the dots of passed values are
    // dropped to keep the file small and the lines readable, but lone points and failure marks
    // stay.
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
        // i is the start of a piece and j the first point after it without a passed value. When j
        // == i the point itself is a gap and is stepped over, so the loop always moves on.
        for (size_t i = 0; i < pts.size();) {
            size_t j = i;
            while (j < pts.size() && pts[j].values > 0)
                ++j;
            // A polyline of one point draws nothing, so such a piece is left to the dot below.
            if (j - i > 1) {
                o << "<polyline class=\"trace\" style=\"stroke:" << colour << "\" points=\"";
                // A point that stands for several captures sits in the middle of them: 17 to 24 is
                // drawn at 20.5.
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
            // Drawn for any failure in the point, measured or not, across the capture axis. The
            // data attribute holds the point's first capture, although the mark stands in its
            // middle.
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
        // Kinds can be thinned differently, so the note below gives the largest stride, as "up
        // to".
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

// ---- the production line's charts of counts -----------------------------------

namespace {

// A label cut to `n` characters (not bytes: a UTF-8 character is never split).
std::string Cut(const std::string& text, size_t n) {
    size_t chars = 0, i = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The loop stops on the
    // first byte of character n + 1, so the cut falls between characters; reaching the end means
    // nothing was cut.
    for (; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > n)
            break;
    return i < text.size() ? text.substr(0, i) + "\u2026" : text;
}

// The count axis: whole numbers from zero.
ValueAxis CountAxis(long most) {
    // At least 5, because a smaller top would give fractions: a highest count of 2 would have a
    // step of 0.5, whereas 5 has a step of 1.
    return MakeValueAxis(0, static_cast<double>(std::max(most, 5L)), false);
}

// The multiples of a 1, 2 or 5 x 10^n step between lo and hi.
std::vector<double> RangeTicks(double lo, double hi) {
    // hi must be above lo. From 12 to 37 the step is 5 and the ticks are 15, 20, 25, 30 and 35;
    // the ends get a label just when they are multiples themselves.
    const double step = RoundStep(hi - lo, 5);
    std::vector<double> ticks;
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k)
        ticks.push_back(k * step);
    return ticks;
}

// The axis must start at zero, since v / axis.hi is taken as the share of the height. Bottom and
// height are passed in because the Pareto chart has a taller frame.
void CountGrid(std::ostringstream& o, const ValueAxis& axis, double bottom, double height) {
    for (double v : axis.ticks) {
        const double y = bottom - v / axis.hi * height;
        o << "<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << y << "\" y2=\"" << y
          << "\" class=\"grid\"/><text x=\"" << L - 5 << "\" y=\"" << y + 5 << "\" class=\"ylab\">"
          << TickText(v) << "</text>";
    }
}

// Leaves the svg element open; the caller adds the content and the closing tag.
std::string SvgOpen(const ChartHead& head, double height) {
    std::ostringstream o;
    o << "<svg id=\"" << head.id << "\" class=\"chart\" viewBox=\"0 0 " << W << " " << height
      << "\" role=\"img\" aria-label=\"" << HtmlEscape(head.title) << "\">"
      << "<text x=\"4\" y=\"16\" class=\"unit\">" << HtmlEscape(head.unit) << "</text>";
    return o.str();
}

} // namespace

// Nothing here sorts: the bars are drawn in the order given, so the caller has to pass the largest
// first for the curve to flatten and for the smallest to end up in "others".
std::string ParetoChartSvg(const ChartHead& head, const std::vector<ParetoBar>& all) {
    std::vector<ParetoBar> bars(all.begin(), all.begin() + std::min(all.size(), kParetoBars));
    if (all.size() > kParetoBars) {
        // The last kept bar is merged as well, hence the + 1: with room for 10 bars and 12 given,
        // the tenth becomes "3 others" and its count takes in the eleventh and twelfth.
        bars.back().label = std::to_string(all.size() - kParetoBars + 1) + " others";
        for (size_t i = kParetoBars; i < all.size(); ++i)
            bars.back().count += all[i].count;
    }
    long total = 0, most = 0;
    for (const ParetoBar& b : bars)
        total += b.count, most = std::max(most, b.count);
    // Room below for the slanted category names, on the right for the share.
    const double height = H + 50, right = 44, bottom = height - B - 50, top = T;
    const ValueAxis axis = CountAxis(most);
    std::ostringstream o;
    o << SvgOpen(head, height);
    CountGrid(o, axis, bottom, bottom - top);
    for (int share = 0; share <= 100; share += 20)
        o << "<text x=\"" << W - right + 4 << "\" y=\"" << bottom - share / 100.0 * (bottom - top) + 5
          << "\" class=\"ylab share\">" << share << "%</text>";
    // At least one slot, so an empty list gives an empty frame instead of a division by zero.
    const double slot = (W - L - right) / static_cast<double>(std::max<size_t>(bars.size(), 1));
    std::ostringstream line;
    long running = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
        const ParetoBar& b = bars[i];
        running += b.count;
        const double x = L + slot * (static_cast<double>(i) + 0.5);
        const double y = bottom - static_cast<double>(b.count) / axis.hi * (bottom - top);
        // The share of everything up to and including this bar: counts of 6, 3 and 1 give 60, 90
        // and 100 %. When every count is zero it stays 0.
        const double share = total ? 100.0 * static_cast<double>(running) / total : 0;
        const std::string tip = HtmlEscape(b.label) + ": " + Figure(static_cast<double>(b.count), 0) +
                                ", " + Figure(share, 1) + "% of all by here";
        o << "<rect class=\"bar\" data-label=\"" << HtmlEscape(b.label) << "\" data-count=\""
          << b.count << "\" x=\"" << x - slot * 0.35 << "\" y=\"" << y << "\" width=\""
          << slot * 0.7 << "\" height=\"" << bottom - y << "\"><title>" << tip
          << "</title></rect><text class=\"xlab cat\" transform=\"translate(" << x << ","
          << bottom + 14 << ") rotate(-35)\">" << HtmlEscape(Cut(b.label, 16)) << "</text>";
        // The curve uses the percent scale on the right, not the count scale of the bars; 100 % is
        // the top of the plot.
        const double cy = bottom - share / 100.0 * (bottom - top);
        line << x << "," << cy << " ";
        o << "<circle class=\"cum\" cx=\"" << x << "\" cy=\"" << cy << "\" r=\"3\"><title>" << tip
          << "</title></circle>";
    }
    if (bars.size() > 1)
        o << "<polyline class=\"cum\" points=\"" << line.str() << "\"/>";
    o << "</svg>";
    return o.str();
}

// The marks widen the range so that limits fall inside the chart, but they are not counted in any
// bin. Values that are not finite are skipped.
Histogram MakeHistogram(const std::vector<double>& values, const std::vector<double>& marks) {
    Histogram h;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const std::vector<double>* list : {&values, &marks})
        for (double v : *list)
            if (std::isfinite(v))
                lo = std::min(lo, v), hi = std::max(hi, v);
    if (lo > hi)
        return h;
    double span = hi - lo;
    // All values equal: the range is set to a tenth of the value, or to 1 at zero, so that the
    // bins have a width.
    if (!(span > 0))
        span = lo != 0 ? std::fabs(lo) / 10 : 1;
    const double n = static_cast<double>(values.size());
    // About the square root of the number of values, held between 5 and 30: 100 values aim at 10
    // bins. Rounding the width to 1, 2 or 5 x 10^n then usually leaves fewer.
    const double bins = std::max(5.0, std::min(30.0, std::round(std::sqrt(n))));
    h.width = RoundStep(span, bins);
    // The first edge is moved down to a multiple of the width. For 100 values from 12 to 37 the
    // width is 5, the first edge 10, and six bins reach up to 40.
    h.lo = std::floor(lo / h.width + 1e-9) * h.width;
    const size_t count = static_cast<size_t>(std::floor((hi - h.lo) / h.width + 1e-9)) + 1;
    h.counts.assign(std::min<size_t>(count, 64), 0);
    for (double v : values)
        if (std::isfinite(v)) {
            // A bin holds its lower edge but not its upper one, so in that example 15 falls in the
            // second bin. The index is then clamped, which puts values beyond the capped number of
            // bins into the last.
            const double at = std::floor((v - h.lo) / h.width + 1e-9);
            ++h.counts[static_cast<size_t>(
                std::max(0.0, std::min(at, static_cast<double>(h.counts.size() - 1))))];
        }
    return h;
}

std::string HistogramSvg(const ChartHead& head, const Histogram& h,
                         const std::vector<std::pair<std::string, double>>& limits, double mean) {
    // A histogram without bins gives no chart at all; this also keeps hi above lo for the division
    // in px.
    if (h.counts.empty() || !(h.width > 0))
        return std::string();
    long most = 0;
    for (long c : h.counts)
        most = std::max(most, c);
    const double lo = h.lo, hi = h.lo + h.width * static_cast<double>(h.counts.size());
    const ValueAxis axis = CountAxis(most);
    const double bottom = H - B, top = T;
    const auto px = [&](double x) { return L + (x - lo) / (hi - lo) * (W - L - R); };
    std::ostringstream o;
    o << SvgOpen(head, H);
    CountGrid(o, axis, bottom, bottom - top);
    for (double x : RangeTicks(lo, hi))
        o << "<text x=\"" << px(x) << "\" y=\"" << bottom + 19 << "\" class=\"xlab\">"
          << TickText(x) << "</text>";
    for (size_t i = 0; i < h.counts.size(); ++i) {
        if (!h.counts[i])
            continue;
        const double from = lo + h.width * static_cast<double>(i);
        const double y = bottom - static_cast<double>(h.counts[i]) / axis.hi * (bottom - top);
        o << "<rect class=\"bar\" data-count=\"" << h.counts[i] << "\" x=\"" << px(from)
          << "\" y=\"" << y << "\" width=\"" << px(from + h.width) - px(from) << "\" height=\""
          << bottom - y << "\"><title>" << TickText(from) << " to " << TickText(from + h.width)
          << ": " << h.counts[i] << "</title></rect>";
    }
    // Positions are not clamped, so a limit drawn here should also have been among the marks given
    // to MakeHistogram; otherwise it can fall outside the frame.
    for (const auto& limit : limits)
        o << "<line class=\"limit-at\" data-limit=\"" << HtmlEscape(limit.first) << "\" data-value=\""
          << limit.second << "\" x1=\"" << px(limit.second) << "\" x2=\"" << px(limit.second)
          << "\" y1=\"" << top - 6 << "\" y2=\"" << bottom << "\"><title>" << HtmlEscape(limit.first)
          << " " << TickText(limit.second) << "</title></line>";
    // A mean that is not finite leaves the line out.
    if (std::isfinite(mean))
        o << "<line class=\"mean\" x1=\"" << px(mean) << "\" x2=\"" << px(mean) << "\" y1=\""
          << top << "\" y2=\"" << bottom << "\"><title>mean " << Figure(mean, 4)
          << "</title></line>";
    o << "<text x=\"" << (L + W - R) / 2 << "\" y=\"" << H - 5 << "\" class=\"xlab\">"
      << HtmlEscape(head.title) << "</text></svg>";
    return o.str();
}
