#include "run_report.h"

#include "html_escape.h"
#include "quality_chart.h"

#include "line_time.h"
#include "picture.h"

#include "read_file.h"
#include "whole_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

std::string Fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A picture of the run to embed: empty when it cannot be read (a tile that
// links to the file stands in for it).
std::string ReadAll(const std::string& path) {
    std::string bytes, why;
    if (files::ReadFileBounded(path, files::kMaxPictureFileBytes, path, &bytes, &why) !=
        files::ReadOutcome::Read)
        bytes.clear();
    return bytes;
}

std::string Num(const Json& v, const char* format, const char* unit = "") {
    return v.is_number() ? Fmt(format, v.get<double>()) + unit : std::string("–");
}

// A chart of one value per capture, as inline SVG: points (red for a capture
// that did not pass), and optionally a dashed line of a limit per capture.
// A point may stand for a run of captures (ReportSample): it is drawn at
// their middle with their mean.
struct Series {
    std::string name; // the picture kind: its line's legend
    std::vector<double> x, y;
    std::vector<bool> bad;
    std::vector<double> limit; // per point; empty: none
    std::vector<std::string> tip;
};

Series SeriesOf(const std::string& name, const ReportSample::Trace& trace, bool withLimit,
                const char* unit) {
    Series s;
    s.name = name;
    for (const ReportSample::Point& p : trace.Points()) {
        const double mean = p.sum / static_cast<double>(std::max(1L, p.count));
        s.x.push_back(static_cast<double>(p.first + p.last) / 2);
        s.y.push_back(mean);
        s.bad.push_back(p.bad > 0);
        if (withLimit)
            s.limit.push_back(p.limit);
        char tip[200];
        if (p.count == 1)
            std::snprintf(tip, sizeof tip, "capture %ld: %.3f %s", p.first, mean, unit);
        else
            std::snprintf(tip, sizeof tip,
                          "%ld captures from %ld to %ld: mean %.3f %s, max %.3f %s, %ld failed",
                          p.count, p.first, p.last, mean, unit, p.max, unit, p.bad);
        s.tip.push_back(name + ", " + tip);
    }
    return s;
}

// The colour of each kind's line, in turn (the failed captures' points are
// red whatever their kind).
const char* const kKindColours[] = {"#3367d6", "#0f9d58", "#8e24aa", "#00838f",
                                    "#6d4c41", "#5c6bc0", "#827717", "#37474f"};

const char* KindColour(size_t index) {
    return kKindColours[index % (sizeof kKindColours / sizeof *kKindColours)];
}

std::string Chart(const std::string& id, const std::string& title, const std::string& unit,
                  const std::vector<Series>& lines) {
    const double W = 860, H = 270, L = 70, R = 16, T = 26, B = 36;
    double xmax = 1, ymax = 0;
    size_t points = 0;
    for (const Series& s : lines) {
        points += s.x.size();
        for (size_t i = 0; i < s.x.size(); ++i) {
            xmax = std::max(xmax, s.x[i]);
            ymax = std::max(ymax, s.y[i]);
            if (i < s.limit.size())
                ymax = std::max(ymax, s.limit[i]);
        }
    }
    if (ymax <= 0)
        ymax = 1;
    // A round top for the axis: 1, 2 or 5 times a power of ten.
    double step = std::pow(10.0, std::floor(std::log10(ymax / 4)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (ymax / (step * m) <= 5) {
            step *= m;
            break;
        }
    const double top = std::ceil(ymax / step) * step;
    auto px = [&](double x) {
        return L + (xmax <= 1 ? (W - L - R) / 2 : (x - 1) / std::max(1.0, xmax - 1) * (W - L - R));
    };
    auto py = [&](double y) { return T + (1 - y / top) * (H - T - B); };
    std::ostringstream o;
    o << "<svg id=\"" << id << "\" class=\"chart\" viewBox=\"0 0 " << W << " " << H
      << "\" role=\"img\" aria-label=\"" << HtmlEscape(title) << "\">";
    for (double v = 0; v <= top + step / 2; v += step) {
        o << "<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << py(v) << "\" y2=\"" << py(v)
          << "\" class=\"grid\"/>";
        o << "<text x=\"" << L - 6 << "\" y=\"" << py(v) + 4 << "\" class=\"ylab\">"
          << (top >= 1000 ? Fmt("%.0f", v)
              : top >= 10 ? Fmt("%.1f", v)
                          : Fmt("%.2f", v))
          << "</text>";
    }
    o << "<text x=\"" << 8 << "\" y=\"" << 14 << "\" class=\"unit\">" << HtmlEscape(unit)
      << "</text>";
    // Capture numbers on the axis: 1 and every multiple of a round step.
    const long xstep = std::max(1L, static_cast<long>(std::ceil(xmax / 10)));
    for (long x = 1; x <= static_cast<long>(xmax) && xmax > 1;
         x = x == 1 && xstep > 1 ? xstep : x + xstep)
        o << "<text x=\"" << px(static_cast<double>(x)) << "\" y=\"" << H - B + 18
          << "\" class=\"xlab\">" << x << "</text>";
    o << "<text x=\"" << (L + W - R) / 2 << "\" y=\"" << H - 4
      << "\" class=\"xlab\">capture</text>";
    for (const Series& s : lines) {
        if (s.limit.empty())
            continue;
        o << "<polyline class=\"limit\" points=\"";
        for (size_t i = 0; i < s.limit.size(); ++i)
            if (s.limit[i] > 0)
                o << px(s.x[i]) << "," << py(s.limit[i]) << " ";
        o << "\"/>";
    }
    const bool dots = points <= 2000;
    for (size_t k = 0; k < lines.size(); ++k) {
        const Series& s = lines[k];
        o << "<g class=\"kind\" data-kind=\"" << HtmlEscape(s.name) << "\">";
        if (s.x.size() > 1) {
            o << "<polyline class=\"trace\" style=\"stroke:" << KindColour(k) << "\" points=\"";
            for (size_t i = 0; i < s.x.size(); ++i)
                o << px(s.x[i]) << "," << py(s.y[i]) << " ";
            o << "\"/>";
        }
        for (size_t i = 0; i < s.x.size(); ++i) {
            if (!dots && !s.bad[i])
                continue;
            o << "<circle cx=\"" << px(s.x[i]) << "\" cy=\"" << py(s.y[i]) << "\" r=\""
              << (s.bad[i] ? 3.5 : 2.5) << "\" class=\"" << (s.bad[i] ? "bad" : "ok") << "\"";
            if (!s.bad[i])
                o << " style=\"fill:" << KindColour(k) << "\"";
            o << "><title>" << HtmlEscape(s.tip[i]) << "</title></circle>";
        }
        o << "</g>";
    }
    o << "</svg>";
    return o.str();
}

const char kStyle[] = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:22px;margin:0 0 4px} h2{font-size:17px;margin:28px 0 8px}
.meta{color:#555;margin:0 0 16px}
table{border-collapse:collapse;display:block;max-width:100%;overflow-x:auto}
.banner{font-size:18px;font-weight:700;padding:10px 14px;margin:8px 0 16px;border-radius:4px}
.banner.passed{background:#e3f4e8;color:#17703a} .banner.failed{background:#fbe3e6;color:#b00020}
.note{color:#555;max-width:860px} th,td{padding:3px 10px;border-bottom:1px solid #ddd;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.pass{color:#17703a;font-weight:600} .fail{color:#b00020;font-weight:600}
.chart{width:100%;max-width:860px;height:auto;background:#fafafa;border:1px solid #e4e4e4}
.chart .grid{stroke:#e2e2e2} .chart text{font-size:11px;fill:#555}
.chart .ylab{text-anchor:end} .chart .xlab{text-anchor:middle}
.chart .trace{fill:none;stroke:#3367d6;stroke-width:1} .chart .ok{fill:#3367d6} .chart .bad{fill:#d21f3c}
.chart .limit{fill:none;stroke:#e08a00;stroke-width:1.5;stroke-dasharray:6 4}
.legend span{margin-right:16px} .key{display:inline-block;width:18px;height:3px;vertical-align:middle;margin-right:4px}
.grid-tiles{display:flex;flex-wrap:wrap;gap:8px}
.tile{width:132px;margin:0;border:2px solid #ddd;padding:4px;font-size:12px;background:#fafafa}
.tile img{width:120px;height:90px;object-fit:contain;display:block;background:#eee;image-rendering:auto}
.tile .ph{width:120px;height:90px;display:flex;align-items:center;justify-content:center;background:#eee;color:#666;text-align:center}
.tile.bad{border-color:#d21f3c;background:#fde8ec}
.tile figcaption{margin-top:3px;overflow-wrap:anywhere}
)";

} // namespace

// A raw picture decoded in its type's usual layout, as a PNG; empty when it
// does not decode (a short picture: the tile then says what the file is).
std::string RawThumbnailDataUri(const std::string& path, int resolutionCode, int pictureType) {
    picture::RgbImage image;
    std::string error;
    if (!picture::DecodeRawFile(path, resolutionCode, pictureType, nullptr, &image, &error))
        return std::string();
    const std::vector<uint8_t> png = picture::EncodePng(image, &error);
    if (png.empty())
        return std::string();
    return "data:image/png;base64," + Base64(std::string(png.begin(), png.end()));
}

namespace {

// A summary value as text: a string as it is, a number as JSON writes it,
// null as nothing.
std::string Str(const Json& v) {
    return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump();
}

// The page's head, its title, and the verdict in words and colour before any
// figure, then who ran it and how it ended.
void HeadHtml(std::ostream& o, const Json& s) {
    const std::string station = Str(s["station"]);
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      << "<title>Production run" << (station.empty() ? "" : " · " + HtmlEscape(station))
      << "</title><style>" << kStyle << "</style></head><body>\n";
    o << "<h1>Production run"
      << (station.empty() ? ""
                          : " · station <span id=\"s-station\">" + HtmlEscape(station) + "</span>")
      << "</h1>\n";
    const long captures = s["captures"].get<long>(), failed = s["failed"].get<long>();
    const bool passed = failed == 0 && captures > 0;
    o << "<div id=\"verdict\" class=\"banner " << (passed ? "passed" : "failed") << "\">"
      << (captures == 0 ? std::string("FAILED: no capture was taken")
          : passed      ? (captures == 1 ? std::string("PASSED: the capture passed")
                                         : "PASSED: all " + std::to_string(captures) +
                                               " captures passed")
                   : "FAILED: " + std::to_string(failed) + " of " + std::to_string(captures) +
                         " captures failed")
      << "</div>\n";
    o << "<p class=\"meta\">" << HtmlEscape(Str(s["tool"])) << " " << HtmlEscape(Str(s["version"]))
      << " · " << HtmlEscape(Str(s["run"])) << " run · " << HtmlEscape(Str(s["started"])) << " to "
      << HtmlEscape(Str(s["ended"])) << " · stopped by " << HtmlEscape(Str(s["stopped_by"]))
      << " · exit status " << HtmlEscape(Str(s["exit"])) << "</p>\n";
}

// The summary table; each figure carries an id so that a program can read
// it back. Then the throughput of each resolution.
void SummaryHtml(std::ostream& o, const Json& s) {
    const Json& sec = s["seconds_per_capture"];
    const Json& run = s["throughput"]["run"];
    auto row = [&](const char* label, const char* id, const std::string& value,
                   const char* cls = "n") {
        o << "<tr><th>" << label << "</th><td class=\"" << cls << "\" id=\"" << id << "\">" << value
          << "</td></tr>\n";
    };
    o << "<h2>Summary</h2>\n<table id=\"summary\">\n";
    row("captures", "s-captures", Str(s["captures"]));
    row("passed", "s-passed", Str(s["passed"]), "n pass");
    row("failed", "s-failed", Str(s["failed"]), s["failed"].get<long>() ? "n fail" : "n");
    if (s["cancelled"].get<long>() > 0)
        row("cancelled", "s-cancelled", Str(s["cancelled"]));
    row("pass rate", "s-pass-rate", Num(s["pass_rate"], "%.2f", " %"));
    row("time per capture, min", "s-min", Num(sec["min"], "%.3f", " s"));
    row("median", "s-median", Num(sec["median"], "%.3f", " s"));
    row("95th percentile", "s-p95", Num(sec["p95"], "%.3f", " s"));
    row("max", "s-max", Num(sec["max"], "%.3f", " s"));
    row("throughput", "s-throughput", Num(run["bytes_per_second"], "%.1f", " B/s"));
    row("line limit", "s-line-limit", Num(run["line_limit_bytes_per_second"], "%.1f", " B/s"));
    row("mean line ratio", "s-ratio", Num(run["mean_line_ratio"], "%.4f"));
    o << "</table>\n";
    // What the line figure means, where it is shown.
    o << "<p class=\"note\" id=\"line-ratio-means\">Line ratio: "
      << HtmlEscape(linetime::kLineRatioMeaning) << "</p>\n";

    o << "<h2>Throughput by resolution</h2>\n<table id=\"by-resolution\"><tr><th>resolution</th>"
      << "<th>captures</th><th>passed</th><th>bytes</th><th>seconds</th><th>B/s</th>"
      << "<th>line limit B/s</th><th>mean ratio</th></tr>\n";
    for (const Json& r : s["throughput"]["by_resolution"])
        o << "<tr><td>" << HtmlEscape(Str(r["resolution"])) << "</td><td class=\"n\">"
          << Str(r["captures"]) << "</td><td class=\"n\">" << Str(r["passed"])
          << "</td><td class=\"n\">" << Thousands(r["bytes"].get<double>())
          << "</td><td class=\"n\">" << Num(r["seconds"], "%.3f") << "</td><td class=\"n\">"
          << Num(r["bytes_per_second"], "%.1f") << "</td><td class=\"n\">"
          << Num(r["line_limit_bytes_per_second"], "%.1f") << "</td><td class=\"n\">"
          << Num(r["mean_line_ratio"], "%.4f") << "</td></tr>\n";
    o << "</table>\n";
}

// The time and the throughput of each capture: one line per picture kind,
// each in its colour, and failures in red.
void TimeChartsHtml(std::ostream& o, const ReportSample& sample) {
    std::vector<Series> times, rates;
    long stride = 1;
    std::string kinds;
    for (size_t k = 0; k < sample.ByKind().size(); ++k) {
        const ReportSample::KindTraces& t = sample.ByKind()[k];
        times.push_back(SeriesOf(t.kind, t.times, false, "s"));
        rates.push_back(SeriesOf(t.kind, t.rates, true, "B/s"));
        stride = std::max({stride, t.times.Stride(), t.rates.Stride()});
        kinds += std::string("<span><i class=\"key\" style=\"background:") + KindColour(k) +
                 "\"></i>" + HtmlEscape(t.kind) + "</span>";
    }
    const std::string legend =
        "<p class=\"legend kinds\">" + kinds +
        "<span><i class=\"key\" style=\"background:#d21f3c\"></i>failed</span></p>\n" +
        (stride > 1 ? "<p class=\"legend\">Each point: the mean of up to " +
                          std::to_string(stride) + " captures of its kind in turn.</p>\n"
                    : std::string());
    o << "<h2>Time of each capture</h2>\n"
      << "<p class=\"legend\">One line per picture kind.</p>\n"
      << legend << Chart("chart-time", "Time of each capture", "s", times) << "\n";
    o << "<h2>Throughput against the line's limit</h2>\n"
      << "<p class=\"legend\"><span>picture bytes over the capture's time (captures that "
         "passed), one line per picture kind</span><span><i class=\"key\" "
      << "style=\"background:#e08a00\"></i>the line's limit (speed over the bits of a "
         "byte)</span></p>\n"
      << legend << Chart("chart-throughput", "Throughput against the line's limit", "B/s", rates)
      << "\n";
}

// The failures grouped by reason, then each failed capture the sample kept
// with its traffic log.
void FailuresHtml(std::ostream& o, const Json& s, const ReportSample& sample) {
    o << "<h2>Failures</h2>\n";
    if (s["failures_by_reason"].empty()) {
        o << "<p id=\"no-failures\">None.</p>\n";
        return;
    }
    o << "<table id=\"failure-groups\"><tr><th>count</th><th>step</th><th>reason</th></tr>\n";
    for (const Json& f : s["failures_by_reason"])
        o << "<tr><td class=\"n\">" << Str(f["count"]) << "</td><td>" << HtmlEscape(Str(f["step"]))
          << "</td><td>" << HtmlEscape(Str(f["reason"])) << "</td></tr>\n";
    o << "</table>\n<h3>Each failed capture</h3>\n<table id=\"failures\"><tr><th>capture</th>"
      << "<th>picture</th><th>step</th><th>reason</th><th>traffic log</th></tr>\n";
    const std::vector<const CaptureRow*> failed = sample.FailureRows();
    for (size_t i = 0; i < failed.size(); ++i) {
        const CaptureRow& r = *failed[i];
        if (i == ReportSample::kFailureRows && sample.Failures() > static_cast<long>(failed.size()))
            o << "<tr><td colspan=\"5\" id=\"failures-left-out\">"
              << sample.Failures() - static_cast<long>(failed.size())
              << " failed captures between these are in captures.jsonl</td></tr>\n";
        o << "<tr><td class=\"n\">" << r.number << "</td><td>" << HtmlEscape(r.kind) << "</td><td>"
          << HtmlEscape(r.step) << "</td><td>" << HtmlEscape(r.error) << "</td><td>";
        if (!r.trafficLog.empty())
            o << "<a href=\"" << HtmlEscape(r.trafficLog) << "\">" << HtmlEscape(r.trafficLog)
              << "</a>";
        o << "</td></tr>\n";
    }
    o << "</table>\n";
}

// The picture of one tile as a data URI, while the budget lasts: a raw
// picture's thumbnail, a JPEG's own bytes. "" past the budget, or when the
// picture cannot be read; *spent grows by what was embedded.
std::string TileUri(const std::string& dir, const CaptureRow& r, size_t* spent) {
    std::string uri;
    if (r.pictureFormat == "raw" && *spent < kReportPictureBudget) {
        uri = RawThumbnailDataUri(dir + "/" + r.pictureFile, r.resolutionCode, r.pictureType);
        if (*spent + uri.size() > kReportPictureBudget)
            uri.clear();
        *spent += uri.size();
    } else if (r.pictureFormat != "raw" && *spent < kReportPictureBudget) {
        const std::string bytes = ReadAll(dir + "/" + r.pictureFile);
        if (!bytes.empty() && *spent + bytes.size() <= kReportPictureBudget) {
            *spent += bytes.size();
            uri = "data:image/jpeg;base64," + Base64(bytes);
        }
    }
    return uri;
}

// The picture grid: those that failed their check first, then in order.
void PicturesHtml(std::ostream& o, const std::string& dir, const ReportSample& sample) {
    const std::vector<const CaptureRow*> pictures = sample.Tiles();
    const size_t total = static_cast<size_t>(sample.Pictures());
    o << "<h2>Pictures</h2>\n";
    if (total > pictures.size())
        o << "<p>" << pictures.size() << " of " << total
          << " pictures shown (those that failed their check first); all are in the folder.</p>\n";
    o << "<div class=\"grid-tiles\" id=\"pictures\">\n";
    size_t spent = 0;
    for (const CaptureRow* r : pictures) {
        const bool bad = r->checkOk == 0;
        const std::string href = HtmlEscape(r->pictureFile);
        o << "<figure class=\"tile" << (bad ? " bad" : "") << "\"><a href=\"" << href << "\">";
        const std::string uri = TileUri(dir, *r, &spent);
        if (!uri.empty())
            o << "<img src=\"" << uri << "\" alt=\"capture " << r->number << "\">";
        else
            o << "<span class=\"ph\">"
              << (r->pictureFormat == "raw" ? "raw picture" : "not embedded") << "</span>";
        o << "</a><figcaption>" << r->number << " · " << HtmlEscape(r->kind)
          << (bad ? "<br>check failed: " + HtmlEscape(r->checkReason) : std::string())
          << "</figcaption></figure>\n";
    }
    o << "</div>\n";
}

} // namespace

bool WriteRunReport(const std::string& dir, const Json& summary, const ReportSample& sample,
                    std::string* error) {
    std::ostringstream o;
    HeadHtml(o, summary);
    SummaryHtml(o, summary);
    TimeChartsHtml(o, sample);
    o << QualityChartsHtml(sample);
    FailuresHtml(o, summary, sample);
    PicturesHtml(o, dir, sample);
    o << "</body></html>\n";
    return WriteFileWhole(dir + "/report.html", o.str(), error);
}
