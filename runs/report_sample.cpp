// The bounded sample of a run (report_sample.h).
#include "report_sample.h"

#include <algorithm>
#include <cmath>

void ReportSample::Trace::Add(long number, double y, bool bad, double limit) {
    if (points_.empty() || points_.back().count >= stride_) {
        if (points_.size() >= kChartPoints) {
            // Full: neighbours merged in pairs, each point twice as wide.
            for (size_t i = 0; i < points_.size(); ++i) {
                Point& to = points_[i / 2];
                const Point p = points_[i];
                if (i % 2 == 0) {
                    to = p;
                    continue;
                }
                to.last = p.last;
                to.count += p.count;
                to.bad += p.bad;
                to.sum += p.sum;
                to.max = std::max(to.max, p.max);
                to.limit = std::max(to.limit, p.limit);
            }
            points_.resize((points_.size() + 1) / 2);
            stride_ *= 2;
        }
        if (points_.empty() || points_.back().count >= stride_)
            points_.push_back(Point{number, number, 0, 0, 0, y, 0});
    }
    Point& p = points_.back();
    p.last = number;
    ++p.count;
    p.bad += bad;
    p.sum += y;
    p.max = std::max(p.max, y);
    p.limit = std::max(p.limit, limit);
}

void ReportSample::Add(const CaptureRow& r) {
    if (!r.cancelled) {
        auto kind = std::find_if(byKind_.begin(), byKind_.end(),
                                 [&](const KindTraces& k) { return k.kind == r.kind; });
        if (kind == byKind_.end()) {
            // Past kChartKinds - 1 kinds (more than a run can ask for), the
            // last line holds every further kind.
            const std::string name = byKind_.size() + 1 < kChartKinds ? r.kind : kOtherKinds;
            kind = std::find_if(byKind_.begin(), byKind_.end(),
                                [&](const KindTraces& k) { return k.kind == name; });
            if (kind == byKind_.end()) {
                byKind_.push_back(KindTraces{name, {}, {}});
                kind = byKind_.end() - 1;
            }
        }
        kind->times.Add(r.number, r.seconds, !r.passed, 0);
        if (r.passed)
            kind->rates.Add(r.number, r.bytesPerSecond, r.checkOk == 0, r.lineLimit);
    }
    if (r.measured && !r.cancelled) {
        const bool bad = !r.passed;
        qualityMissed_ += bad && r.step == "picture check";
        sharpness_.Add(r.number, r.sharpness, bad, 0);
        brightness_.Add(r.number, r.brightness, bad, 0);
        const auto keep = [](std::vector<std::pair<std::string, double>>& limits, const char* key,
                             double value) {
            if (std::isnan(value) || limits.size() >= kQualityLimits)
                return;
            for (const auto& l : limits)
                if (l.first == key && l.second == value)
                    return;
            limits.emplace_back(key, value);
        };
        keep(sharpnessLimits_, "MinSharpness", r.minSharpness);
        keep(brightnessLimits_, "MinBrightness", r.minBrightness);
        keep(brightnessLimits_, "MaxBrightness", r.maxBrightness);
    }
    if (!r.passed) {
        ++failures_;
        if (firstFailures_.size() < kFailureRows) {
            firstFailures_.push_back(r);
        } else if (lastFailures_.size() < kFailureRows) {
            lastFailures_.push_back(r);
        } else {
            lastFailures_[lastAt_] = r;
            lastAt_ = (lastAt_ + 1) % kFailureRows;
        }
    }
    if (!r.pictureFile.empty()) {
        ++pictures_;
        std::vector<CaptureRow>& kept = r.checkOk == 0 ? checkFailedTiles_ : tiles_;
        if (kept.size() < kReportMaxTiles)
            kept.push_back(r);
    }
}

std::vector<const CaptureRow*> ReportSample::FailureRows() const {
    std::vector<const CaptureRow*> rows;
    for (const CaptureRow& r : firstFailures_)
        rows.push_back(&r);
    for (size_t i = 0; i < lastFailures_.size(); ++i)
        rows.push_back(&lastFailures_[(lastAt_ + i) % lastFailures_.size()]);
    return rows;
}

std::vector<const CaptureRow*> ReportSample::Tiles() const {
    std::vector<const CaptureRow*> tiles;
    for (const CaptureRow& r : checkFailedTiles_)
        tiles.push_back(&r);
    for (const CaptureRow& r : tiles_)
        if (tiles.size() < kReportMaxTiles)
            tiles.push_back(&r);
    std::sort(tiles.begin(), tiles.end(),
              [](const CaptureRow* a, const CaptureRow* b) { return a->number < b->number; });
    return tiles;
}
