// What a production run's report needs of each capture, kept as the
// capture ends in a bounded form, so that a run of millions of captures
// gets a report of bounded size: each chart has a line per picture kind,
// each with at most kChartPoints points (past that, each point is the mean
// of a run of 2, 4, 8, ... captures of its kind, marked when any of them
// failed), the failed captures are kept one by one up to the first and the
// last kFailureRows (and so are those that missed each quality limit), and
// the picture grid keeps at most kReportMaxTiles tiles. report.html (run_report.h) and its quality charts
// (quality_chart.h) are drawn from it.
//
// Error contract: plain computation; nothing throws.
#pragma once

#include "run_records.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// At most this many tiles (pictures that failed their check first).
constexpr size_t kReportMaxTiles = 400;

class ReportSample {
public:
    static constexpr size_t kChartPoints = 1000;
    static constexpr size_t kFailureRows = 250;

    void Add(const CaptureRow& row);

    // One point of a chart: the captures first..last (one, or a power of
    // two of them). Its value is the mean of those that passed and have
    // one (values, sum, max); a failed capture is counted in `bad` and, when
    // it has a value (a picture measured that missed a limit), in
    // badValues and badSum, so that a failure is never drawn as a value of
    // the line: a capture that failed before it had one (refused, timed
    // out) has no value to draw at all.
    struct Point {
        long first = 0, last = 0, count = 0, bad = 0;
        long values = 0, badValues = 0;
        double sum = 0, max = 0, badSum = 0;
    };
    class Trace {
    public:
        // `has` false: the capture has no value (its failure is marked only).
        void Add(long number, bool bad, bool has, double y);
        const std::vector<Point>& Points() const { return points_; }
        long Stride() const { return stride_; }
        bool Empty() const { return points_.empty(); }

    private:
        std::vector<Point> points_;
        long stride_ = 1; // captures a point holds
    };

    // The picture quality measures charted, one trace each per kind.
    enum Measure {
        kSharpness,
        kBrightness,
        kMtf50Centre, // then the corners in chart::Place order
        kMtf50TopLeft,
        kMtf50TopRight,
        kMtf50BottomLeft,
        kMtf50BottomRight,
        kCornerRatio,
        kMeanDeltaE,
        kMaxDeltaE,
        kMeasures
    };
    // The limits of a kind (key and value, each distinct pair once, the
    // first kQualityLimits of them: limits change only between runs).
    static constexpr size_t kQualityLimits = 16;
    using Limits = std::vector<std::pair<std::string, double>>;

    // Each picture kind's traces (CaptureRow::kind, in the order first
    // taken): its own line on every chart, since a line across kinds of
    // very different sizes only zig-zags, and its own limits, since a kind's
    // section may set them apart. At most kChartKinds kinds; captures of any
    // further kind join the last, named kOtherKinds.
    static constexpr size_t kChartKinds = 26; // every resolution and type, and the board
    static constexpr const char* kOtherKinds = "other kinds";
    struct KindTraces {
        std::string kind;
        Trace times, rates;
        std::vector<Trace> quality; // kMeasures once a picture was measured
        Limits limits;
        double lineLimit = 0; // bytes a second the line allows (the largest seen)
    };
    const std::vector<KindTraces>& ByKind() const { return byKind_; }
    // Whether any capture's picture was measured, and the chart found.
    bool AnyMeasured() const { return measured_; }
    bool AnyChart() const { return chart_; }
    // Measured captures that failed their picture check.
    long QualityMissed() const { return qualityMissed_; }

    // The captures that missed one limit (its key), the first kFailureRows
    // of them, and how many in all.
    struct Missed {
        long number = 0;
        std::string kind;
        double value = 0; // the limit
        std::string reason;
    };
    const std::vector<Missed>& MissedOf(const std::string& key) const;
    long MissedCount(const std::string& key) const;

    // The first and the last kFailureRows failed captures, in order, and
    // how many failed in all.
    std::vector<const CaptureRow*> FailureRows() const;
    long Failures() const { return failures_; }
    // The tiles of the picture grid (at most kReportMaxTiles, those whose
    // check failed first, in order) and how many pictures were kept.
    std::vector<const CaptureRow*> Tiles() const;
    long Pictures() const { return pictures_; }

private:
    KindTraces& KindOf(const std::string& kind);
    void AddQuality(KindTraces& k, const CaptureRow& r);

    std::vector<KindTraces> byKind_;
    bool measured_ = false, chart_ = false;
    long qualityMissed_ = 0;
    struct MissedList {
        std::string key;
        long count = 0;
        std::vector<Missed> first;
    };
    std::vector<MissedList> missed_; // one per limit key missed
    std::vector<CaptureRow> firstFailures_;
    std::vector<CaptureRow> lastFailures_; // a ring of kFailureRows
    size_t lastAt_ = 0;                    // where the next one goes in the ring
    long failures_ = 0;
    std::vector<CaptureRow> checkFailedTiles_, tiles_;
    long pictures_ = 0;
};
