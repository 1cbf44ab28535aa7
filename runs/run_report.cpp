/*
 * Builds a production run's page as one string and writes it to report.html in the run's folder.
 * The section writers append to a shared stream in page order, so the head, which opens the body,
 * has to come first and the closing tags last. Verdict, figures and failure groups come from the
 * JSON summary; the charts, the failed captures and the tiles come from the sample, whose rows and
 * traces are used by pointer and must stay unchanged meanwhile. The summary is read through the
 * const operator[] of the JSON library, which does not check keys, so it must hold the keys named
 * here.
 */
#include "run_report.h"

#include "html_escape.h"
#include "quality_chart.h"
#include "svg_chart.h"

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

// Padded Base64: three bytes make 24 bits, which are read off as four 6-bit indexes into the
// table. "Man" is 0x4D616E, giving indexes 19, 22, 5 and 46, so "TWFu".
std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, four characters for each started group of three bytes: 4 bytes give
    // (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap round to a huge
    // number for an input of 0 or 1 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would be widened as a
        // negative number, set the high bits of v and push v >> 18 past the end of the table.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over. The missing ones count as zero bits and their characters
    // become "=": "M" gives "TQ==" and "Ma" gives "TWE=".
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
    // The outcome alone decides: after anything but Read the buffer is emptied, so a partly read
    // picture is never embedded. The reason in why is dropped, and an empty file looks the same to
    // the caller as a failed read.
    if (files::ReadFileBounded(path, files::kMaxPictureFileBytes, path, &bytes, &why) !=
        files::ReadOutcome::Read)
        bytes.clear();
    return bytes;
}

// A figure of the summary as the summary's text gives it (Figure).
std::string Num(const Json& v, int decimals, const char* unit = "") {
    // A null, or any other value that is not a number, becomes a bare dash without its unit, so a
    // figure that could not be worked out does not read as zero.
    return v.is_number() ? Figure(v.get<double>(), decimals) + unit : std::string("\u2013");
}

// The class names here are shared with the markup below and with the SVG charts, which rely on the
// sheet for their look: without fill:none a trace would be painted as a filled shape. On screens
// up to 640px the "rows" tables lose their header and each cell takes its column name from its
// data-label attribute, so a new column needs one too.
const char kStyle[] = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:22px;margin:0 0 4px} h2{font-size:17px;margin:28px 0 8px} h4{margin:14px 0 4px}
.meta{color:#555;margin:0 0 16px}
table{border-collapse:collapse;max-width:100%}
.banner{font-size:18px;font-weight:700;padding:10px 14px;margin:8px 0 16px;border-radius:4px}
.banner.passed{background:#e3f4e8;color:#17703a} .banner.failed{background:#fbe3e6;color:#b00020}
.note{color:#555;max-width:860px} th,td{padding:3px 10px;border-bottom:1px solid #ddd;text-align:left;vertical-align:top}
td{overflow-wrap:anywhere} td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.pass{color:#17703a;font-weight:600} .fail{color:#b00020;font-weight:600}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,380px),1fr));gap:12px;max-width:1300px}
.chart-box{margin:0;min-width:0} .chart-box figcaption{font-weight:600;margin:0 0 2px}
.chart{display:block;width:100%;height:auto;background:#fafafa;border:1px solid #e4e4e4;box-sizing:border-box}
.chart .grid{stroke:#e2e2e2} .chart text{font-size:14px;fill:#555}
.chart .ylab{text-anchor:end} .chart .xlab{text-anchor:middle}
.chart .trace{fill:none;stroke-width:1.5} .chart .bad{fill:#d21f3c}
.chart .fail{stroke:#d21f3c;stroke-width:2}
.chart .limit{fill:none;stroke-width:1.5;stroke-dasharray:6 4}
.chart .bar{fill:#3367d6} .chart .cat{text-anchor:end} .chart .ylab.share{text-anchor:start}
.chart polyline.cum{fill:none;stroke:#b00020;stroke-width:1.5} .chart circle.cum{fill:#b00020}
.chart .limit-at{stroke:#d21f3c;stroke-width:2;stroke-dasharray:6 4} .chart .mean{stroke:#222;stroke-width:1.5}
.legend span{margin-right:16px;display:inline-block} .key{display:inline-block;width:18px;height:3px;vertical-align:middle;margin-right:4px}
.key.fail{background:#d21f3c;width:3px;height:12px} .key.dash{height:0;border-top:2px dashed}
.grid-tiles{display:flex;flex-wrap:wrap;gap:8px}
.tile{width:132px;margin:0;border:2px solid #ddd;padding:4px;font-size:12px;background:#fafafa}
.tile img{width:120px;height:90px;object-fit:contain;display:block;background:#eee;image-rendering:auto}
.tile .ph{width:120px;height:90px;display:flex;align-items:center;justify-content:center;background:#eee;color:#666;text-align:center}
.tile.bad{border-color:#d21f3c;background:#fde8ec}
.tile figcaption{margin-top:3px;overflow-wrap:anywhere}
@media (max-width:640px){
body{margin:10px}
table.rows,table.rows tbody,table.rows tr,table.rows td{display:block}
table.rows thead{display:none}
table.rows tr{border-bottom:1px solid #ccc;padding:4px 0}
table.rows td{border:0;padding:1px 4px;text-align:left;white-space:normal}
table.rows td[data-label]::before{content:attr(data-label) ": ";color:#666}
}
)";

} // namespace

// Points to static text, valid for the whole program; the caller must not free it.
const char* ReportStyle() { return kStyle; }

// A raw picture decoded in its type's usual layout, as a PNG; empty when it
// does not decode (a short picture: the tile then says what the file is).
std::string RawThumbnailDataUri(const std::string& path, int resolutionCode, int pictureType) {
    picture::RgbImage image;
    std::string error;
    // A failed decode and a failed encoding both end in an empty string; the text in error goes no
    // further.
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
    // A string is taken out with get because dump() would put JSON quotes round it. Nothing is
    // escaped here, so text that came from the run has to go through HtmlEscape at the call.
    return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump();
}

// The page's head, its title, and the verdict in words and colour before any
// figure, then who ran it and how it ended.
void HeadHtml(std::ostream& o, const Json& s) {
    // A null or empty station drops out of both the title and the heading, separator included.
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
    // No failures is not enough to pass: a run that took no captures also has failed == 0, and it
    // must not show a green banner.
    const bool passed = failed == 0 && captures > 0;
    // Zero captures is tested first, so the banner never says "0 of 0". With 12 captures and 3
    // failed it reads "FAILED: 3 of 12 captures failed"; a lone passed capture gets its own
    // singular wording.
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
    // Writes one row. The value goes into the page as it stands, which suits figures; a text value
    // would need HtmlEscape before it is passed.
    auto row = [&](const char* label, const char* id, const std::string& value,
                   const char* cls = "n") {
        o << "<tr><th>" << label << "</th><td class=\"" << cls << "\" id=\"" << id << "\">" << value
          << "</td></tr>\n";
    };
    o << "<h2>Summary</h2>\n<table id=\"summary\">\n";
    row("captures", "s-captures", Str(s["captures"]));
    row("passed", "s-passed", Str(s["passed"]), "n pass");
    // The red class is added for a count above zero, so that a 0 does not look like an alarm.
    row("failed", "s-failed", Str(s["failed"]), s["failed"].get<long>() ? "n fail" : "n");
    // This row exists just for runs with cancelled captures, so a program looking for s-cancelled
    // has to take its absence as none.
    if (s["cancelled"].get<long>() > 0)
        row("cancelled", "s-cancelled", Str(s["cancelled"]));
    row("pass rate", "s-pass-rate", Num(s["pass_rate"], 2, " %"));
    row("time per capture, min", "s-min", Num(sec["min"], 3, " s"));
    row("median", "s-median", Num(sec["median"], 3, " s"));
    row("95th percentile", "s-p95", Num(sec["p95"], 3, " s"));
    row("max", "s-max", Num(sec["max"], 3, " s"));
    row("throughput", "s-throughput", Num(run["bytes_per_second"], 0, " B/s"));
    row("line limit", "s-line-limit", Num(run["line_limit_bytes_per_second"], 0, " B/s"));
    row("mean line ratio", "s-ratio", Num(run["mean_line_ratio"], 3));
    o << "</table>\n";
    // What the line figure means, where it is shown.
    o << "<p class=\"note\" id=\"line-ratio-means\">Line ratio: "
      << HtmlEscape(linetime::kLineRatioMeaning) << "</p>\n";

    o << "<h2>Throughput by resolution</h2>\n<table id=\"by-resolution\" class=\"rows\"><thead><tr>"
      << "<th>resolution</th><th>captures</th><th>passed</th><th>bytes</th><th>seconds</th>"
      << "<th>B/s</th><th>line limit B/s</th><th>mean ratio</th></tr></thead><tbody>\n";
    // Figures that are null here show as dashes through Num; the counts go through Str, which
    // would leave their cells blank.
    for (const Json& r : s["throughput"]["by_resolution"])
        o << "<tr><td data-label=\"resolution\">" << HtmlEscape(Str(r["resolution"]))
          << "</td><td class=\"n\" data-label=\"captures\">" << Str(r["captures"])
          << "</td><td class=\"n\" data-label=\"passed\">" << Str(r["passed"])
          << "</td><td class=\"n\" data-label=\"bytes\">" << Num(r["bytes"], 0)
          << "</td><td class=\"n\" data-label=\"seconds\">" << Num(r["seconds"], 3)
          << "</td><td class=\"n\" data-label=\"B/s\">" << Num(r["bytes_per_second"], 0)
          << "</td><td class=\"n\" data-label=\"line limit B/s\">"
          << Num(r["line_limit_bytes_per_second"], 0)
          << "</td><td class=\"n\" data-label=\"mean ratio\">" << Num(r["mean_line_ratio"], 3)
          << "</td></tr>\n";
    o << "</tbody></table>\n";
}

// The time and the throughput of each capture: one line per picture kind,
// each in its colour, the failed captures marked on the axis; the line's
// limit drawn at its level for each kind.
void TimeChartsHtml(std::ostream& o, const ReportSample& sample) {
    // Three lists are filled side by side: times and rates feed the two charts, and legend holds
    // one entry per kind for both of them.
    std::vector<ChartLine> times, rates, legend;
    for (size_t k = 0; k < sample.ByKind().size(); ++k) {
        const ReportSample::KindTraces& t = sample.ByKind()[k];
        // The kind's index k is its colour number in both charts. A kind skipped in the second
        // chart therefore does not shift the colours of those after it.
        times.push_back(ChartLine{t.kind, k, &t.times, {}});
        // Every kind in the legend, a kind none of whose captures passed too.
        legend.push_back(times.back());
        // Without rates the kind has no line in the throughput chart and, as its limit is added
        // further down, no limit in the legend either.
        if (t.rates.Empty())
            continue;
        rates.push_back(ChartLine{t.kind, k, &t.rates, {}});
        // A limit of zero or less is left undrawn. A real one goes to the legend as well, so the
        // dashed line and its key show the same figure.
        if (t.lineLimit > 0) {
            rates.back().limits.emplace_back("line limit", t.lineLimit);
            legend.back().limits = rates.back().limits;
        }
    }
    o << "<h2>Time and throughput of each capture</h2>\n"
      << "<p class=\"legend\">One line per picture kind. Throughput: the picture's bytes over "
         "the capture's time, for the captures that passed, against the line's limit (its "
         "speed over the bits of a byte).</p>\n"
      << ChartLegendHtml(legend, true) << "<div class=\"charts\">\n"
      << "<figure class=\"chart-box\"><figcaption>Time of each capture</figcaption>"
      << LineChartSvg({"chart-time", "Time of each capture", "s", 3, false}, times)
      << "</figure>\n<figure class=\"chart-box\"><figcaption>Throughput against the line's "
         "limit</figcaption>"
      << LineChartSvg({"chart-throughput", "Throughput against the line's limit", "B/s", 0, false},
                      rates)
      << "</figure>\n</div>\n";
}

// The failures grouped by reason, then each failed capture the sample kept
// with its traffic log.
void FailuresHtml(std::ostream& o, const Json& s, const ReportSample& sample) {
    o << "<h2>Failures</h2>\n";
    // The summary decides whether there is anything to list. With no groups the section ends here,
    // and neither failure table is in the page.
    if (s["failures_by_reason"].empty()) {
        o << "<p id=\"no-failures\">None.</p>\n";
        return;
    }
    o << "<table id=\"failure-groups\" class=\"rows\"><thead><tr><th>count</th><th>step</th>"
      << "<th>reason</th></tr></thead><tbody>\n";
    for (const Json& f : s["failures_by_reason"])
        o << "<tr><td class=\"n\" data-label=\"count\">" << Str(f["count"])
          << "</td><td data-label=\"step\">" << HtmlEscape(Str(f["step"]))
          << "</td><td data-label=\"reason\">" << HtmlEscape(Str(f["reason"])) << "</td></tr>\n";
    o << "</tbody></table>\n<h3>Each failed capture</h3>\n<table id=\"failures\" class=\"rows\">"
      << "<thead><tr><th>capture</th><th>picture</th><th>step</th><th>reason</th>"
      << "<th>traffic log</th></tr></thead><tbody>\n";
    const std::vector<const CaptureRow*> failed = sample.FailureRows();
    for (size_t i = 0; i < failed.size(); ++i) {
        const CaptureRow& r = *failed[i];
        // The gap row goes in just before the row with index kFailureRows, and only when the
        // sample dropped some failures. With 500 failures and 40 rows kept it says 460. A sample
        // that kept no more than kFailureRows rows never gets to this index and shows no gap row.
        if (i == ReportSample::kFailureRows && sample.Failures() > static_cast<long>(failed.size()))
            o << "<tr><td colspan=\"5\" id=\"failures-left-out\">"
              << sample.Failures() - static_cast<long>(failed.size())
              << " failed captures between these are in captures.jsonl</td></tr>\n";
        o << "<tr><td class=\"n\" data-label=\"capture\">" << r.number
          << "</td><td data-label=\"picture\">" << HtmlEscape(r.kind)
          << "</td><td data-label=\"step\">" << HtmlEscape(r.step)
          << "</td><td data-label=\"reason\">" << HtmlEscape(r.error)
          << "</td><td data-label=\"traffic log\">";
        // A capture without a traffic log keeps an empty cell, so that the columns still line up.
        if (!r.trafficLog.empty())
            o << "<a href=\"" << HtmlEscape(r.trafficLog) << "\">" << HtmlEscape(r.trafficLog)
              << "</a>";
        o << "</td></tr>\n";
    }
    o << "</tbody></table>\n";
}

// The picture of one tile as a data URI, while the budget lasts: a raw
// picture's thumbnail, a JPEG's own bytes. "" past the budget, or when the
// picture cannot be read; *spent grows by what was embedded.
std::string TileUri(const std::string& dir, const CaptureRow& r, size_t* spent) {
    // The budget counts different things for the two formats: the whole data URI for a raw
    // picture, but the file's bytes for the others, whose Base64 text is a third longer. The
    // embedded text can thus exceed kReportPictureBudget.
    std::string uri;
    if (r.pictureFormat == "raw" && *spent < kReportPictureBudget) {
        uri = RawThumbnailDataUri(dir + "/" + r.pictureFile, r.resolutionCode, r.pictureType);
        // The size of a thumbnail is known only after it is made. One that does not fit is cleared
        // before its size is added, so it costs nothing and a smaller picture later on can still
        // be embedded.
        if (*spent + uri.size() > kReportPictureBudget)
            uri.clear();
        *spent += uri.size();
    } else if (r.pictureFormat != "raw" && *spent < kReportPictureBudget) {
        // Every format other than "raw" takes this branch and is labelled as JPEG, so a new
        // picture format needs its own case.
        const std::string bytes = ReadAll(dir + "/" + r.pictureFile);
        // With 4,000,000 of the 4,194,304 bytes spent, a file of 300,000 bytes is passed over,
        // while a later one of 150,000 still fits.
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
    // One running total for the whole grid. Tiles are served in the order the sample gives them,
    // so the failed pictures, which come first, have first call on the budget.
    size_t spent = 0;
    for (const CaptureRow* r : pictures) {
        // Only 0 marks a tile as bad; any other value of checkOk leaves it plain.
        const bool bad = r->checkOk == 0;
        const std::string href = HtmlEscape(r->pictureFile);
        o << "<figure class=\"tile" << (bad ? " bad" : "") << "\"><a href=\"" << href << "\">";
        const std::string uri = TileUri(dir, *r, &spent);
        // Without an image the tile shows a placeholder inside the same link, so the picture can
        // still be opened from the folder.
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
    // The page is put together in memory before the disk is touched, so report.html is written in
    // one call from finished text.
    std::ostringstream o;
    HeadHtml(o, summary);
    SummaryHtml(o, summary);
    TimeChartsHtml(o, sample);
    o << QualityChartsHtml(sample);
    FailuresHtml(o, summary, sample);
    PicturesHtml(o, dir, sample);
    o << "</body></html>\n";
    // The result and the sentence in *error are those of WriteFileWhole; pictures that could not
    // be embedded do not make the report fail.
    return WriteFileWhole(dir + "/report.html", o.str(), error);
}
