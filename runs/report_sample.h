// What a production run's report needs of each capture, kept as the
// capture ends in a bounded form, so that a run of millions of captures
// gets a report of bounded size: each chart has a line per picture kind,
// each with at most kChartPoints points (past that, each point is the mean
// of a run of 2, 4, 8, ... captures of its kind, red when any of them
// failed), the failed captures are kept one by one up to the first and the
// last kFailureRows, and the picture grid keeps at most kReportMaxTiles
// tiles. report.html (run_report.h) and its quality charts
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
    // two of them).
    struct Point {
        long first = 0, last = 0, count = 0, bad = 0;
        double sum = 0, max = 0, limit = 0;
    };
    class Trace {
    public:
        void Add(long number, double y, bool bad, double limit);
        const std::vector<Point>& Points() const { return points_; }
        long Stride() const { return stride_; }

    private:
        std::vector<Point> points_;
        long stride_ = 1; // captures a point holds
    };

    // The time and the throughput of each capture, one trace per picture
    // kind (CaptureRow::kind, in the order first taken): each kind's own
    // line, since a line across kinds of very different sizes only zig-zags.
    // At most kChartKinds kinds; captures of any further kind join the last
    // trace, named kOtherKinds.
    static constexpr size_t kChartKinds = 26; // every resolution and type, and the board
    static constexpr const char* kOtherKinds = "other kinds";
    struct KindTraces {
        std::string kind;
        Trace times, rates;
    };
    const std::vector<KindTraces>& ByKind() const { return byKind_; }
    // The picture quality of the captures whose picture was measured, and
    // the limits they were held to (each distinct value once, the first
    // kQualityLimits of them: limits change only between runs).
    static constexpr size_t kQualityLimits = 8;
    const Trace& Sharpness() const { return sharpness_; }
    const Trace& Brightness() const { return brightness_; }
    const std::vector<std::pair<std::string, double>>& SharpnessLimits() const {
        return sharpnessLimits_;
    }
    const std::vector<std::pair<std::string, double>>& BrightnessLimits() const {
        return brightnessLimits_;
    }
    // Measured captures that failed their picture check.
    long QualityMissed() const { return qualityMissed_; }
    // The first and the last kFailureRows failed captures, in order, and
    // how many failed in all.
    std::vector<const CaptureRow*> FailureRows() const;
    long Failures() const { return failures_; }
    // The tiles of the picture grid (at most kReportMaxTiles, those whose
    // check failed first, in order) and how many pictures were kept.
    std::vector<const CaptureRow*> Tiles() const;
    long Pictures() const { return pictures_; }

private:
    std::vector<KindTraces> byKind_;
    Trace sharpness_, brightness_;
    std::vector<std::pair<std::string, double>> sharpnessLimits_, brightnessLimits_;
    long qualityMissed_ = 0;
    std::vector<CaptureRow> firstFailures_;
    std::vector<CaptureRow> lastFailures_; // a ring of kFailureRows
    size_t lastAt_ = 0;                    // where the next one goes in the ring
    long failures_ = 0;
    std::vector<CaptureRow> checkFailedTiles_, tiles_;
    long pictures_ = 0;
};
