#include "quality_chart.h"

#include "html_escape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

struct Point {
    long capture;
    double value;
    bool bad;
};

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// One chart: the measure per capture, and each limit as a dashed line
// (where it applied: limits can differ between captures only if the run
// changed them, so each limit is drawn at its first value and its range).
std::string Chart(const char* id, const char* title, const std::vector<Point>& points,
                  const std::vector<std::pair<std::string, double>>& limits) {
    const double W = 860, H = 240, L = 64, R = 16, T = 20, B = 34;
    double top = 0;
    long xmax = 1;
    for (const Point& p : points) {
        top = std::max(top, p.value);
        xmax = std::max(xmax, p.capture);
    }
    for (const auto& l : limits)
        top = std::max(top, l.second);
    top = top > 0 ? top * 1.1 : 1;
    const auto px = [&](double x) {
        return L + (xmax > 1 ? (x - 1) / double(xmax - 1) : 0.5) * (W - L - R);
    };
    const auto py = [&](double y) { return T + (1 - y / top) * (H - T - B); };
    std::ostringstream o;
    o << "<svg id=\"" << id << "\" class=\"chart\" viewBox=\"0 0 " << W << " " << H
      << "\" role=\"img\" aria-label=\"" << title << "\">";
    for (int i = 0; i <= 4; ++i) {
        const double v = top * i / 4;
        o << "<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << py(v) << "\" y2=\"" << py(v)
          << "\" class=\"grid\"/><text x=\"" << L - 6 << "\" y=\"" << py(v) + 4
          << "\" class=\"ylab\">" << Num(v) << "</text>";
    }
    o << "<text x=\"" << (L + W - R) / 2 << "\" y=\"" << H - 4
      << "\" class=\"xlab\">capture</text>";
    for (long x : {1L, xmax})
        o << "<text x=\"" << px(double(x)) << "\" y=\"" << H - B + 18 << "\" class=\"xlab\">" << x
          << "</text>";
    for (const auto& l : limits)
        o << "<line class=\"limit\" data-limit=\"" << HtmlEscape(l.first) << "\" x1=\"" << L
          << "\" x2=\"" << W - R << "\" y1=\"" << py(l.second) << "\" y2=\"" << py(l.second)
          << "\"><title>" << HtmlEscape(l.first) << " " << Num(l.second)
          << "</title></line><text x=\"" << W - R - 4 << "\" y=\"" << py(l.second) - 4
          << "\" class=\"ylab\">" << HtmlEscape(l.first) << " " << Num(l.second) << "</text>";
    if (points.size() > 1) {
        o << "<polyline class=\"trace\" points=\"";
        for (const Point& p : points)
            o << px(double(p.capture)) << "," << py(p.value) << " ";
        o << "\"/>";
    }
    const bool dots = points.size() <= 2000;
    for (const Point& p : points) {
        if (!dots && !p.bad)
            continue;
        o << "<circle cx=\"" << px(double(p.capture)) << "\" cy=\"" << py(p.value) << "\" r=\""
          << (p.bad ? 3.5 : 2.5) << "\" class=\"" << (p.bad ? "bad" : "ok") << "\"><title>capture "
          << p.capture << ": " << Num(p.value) << "</title></circle>";
    }
    o << "</svg>";
    return o.str();
}

} // namespace

std::string QualityChartsHtml(const ReportSample& sample) {
    // A point at the middle of the captures it holds, at their mean.
    const auto points = [](const ReportSample::Trace& trace) {
        std::vector<Point> out;
        for (const ReportSample::Point& p : trace.Points())
            if (p.count > 0)
                out.push_back({(p.first + p.last) / 2, p.sum / double(p.count), p.bad > 0});
        return out;
    };
    const std::vector<Point> sharpness = points(sample.Sharpness());
    const std::vector<Point> brightness = points(sample.Brightness());
    const auto& sharpLimits = sample.SharpnessLimits();
    const auto& brightLimits = sample.BrightnessLimits();
    const long missed = sample.QualityMissed();
    if (sharpness.empty())
        return "";
    std::ostringstream o;
    o << "<h2>Picture quality</h2>\n<p class=\"legend\" id=\"quality-legend\">"
      << "<span><i class=\"key\" style=\"background:#3367d6\"></i>each capture's picture</span>"
      << "<span><i class=\"key\" style=\"background:#d21f3c\"></i>failed (" << missed
      << " missed a quality limit)</span><span><i class=\"key\" style=\"background:#e08a00\">"
      << "</i>limit</span></p>\n<h3>Sharpness</h3>\n"
      << Chart("chart-sharpness", "Sharpness of each picture", sharpness, sharpLimits)
      << "\n<h3>Brightness</h3>\n"
      << Chart("chart-brightness", "Brightness of each picture", brightness, brightLimits) << "\n";
    return o.str();
}
