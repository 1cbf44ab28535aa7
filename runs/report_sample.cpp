// The bounded sample of a run (report_sample.h).
#include "report_sample.h"

#include <algorithm>
#include <cmath>

// Each point but the last holds exactly stride_ captures, so a new one starts when the last is
// full. With 1000 points of one capture each, the 1001st capture merges them into 500 points of
// two, sets the stride to 2 and opens a point of its own.
void ReportSample::Trace::Add(long number, bool bad, bool has, double y) {
    if (points_.empty() || points_.back().count >= stride_) {
        if (points_.size() >= kChartPoints) {
            // Full: neighbours merged in pairs, each point twice as wide.
            for (size_t i = 0; i < points_.size(); ++i) {
                // Merging in place works because i / 2 never passes i: a slot is overwritten only
                // after it was read.
                Point& to = points_[i / 2];
                const Point p = points_[i];
                if (i % 2 == 0) {
                    to = p;
                    continue;
                }
                to.last = p.last;
                to.count += p.count;
                to.bad += p.bad;
                // max means something only where values is above 0; comparing with the default 0
                // of a side without values would hide a negative largest value.
                to.max = to.values == 0 ? p.max : p.values == 0 ? to.max : std::max(to.max, p.max);
                to.values += p.values;
                to.sum += p.sum;
                to.badValues += p.badValues;
                to.badSum += p.badSum;
            }
            points_.resize((points_.size() + 1) / 2);
            stride_ *= 2;
        }
        // Asked again because an odd number of points would leave the last one unpaired and half
        // full after merging, with room for this capture.
        if (points_.empty() || points_.back().count >= stride_) {
            points_.push_back(Point{});
            points_.back().first = number;
        }
    }
    Point& p = points_.back();
    p.last = number;
    ++p.count;
    p.bad += bad;
    if (has && bad) {
        ++p.badValues;
        p.badSum += y;
    } else if (has) {
        p.max = p.values == 0 ? y : std::max(p.max, y);
        ++p.values;
        p.sum += y;
    }
}

ReportSample::KindTraces& ReportSample::KindOf(const std::string& kind) {
    auto k = std::find_if(byKind_.begin(), byKind_.end(),
                          [&](const KindTraces& t) { return t.kind == kind; });
    if (k != byKind_.end())
        return *k;
    // Past kChartKinds - 1 kinds (more than a run can ask for), the last
    // line holds every further kind.
    const std::string name = byKind_.size() + 1 < kChartKinds ? kind : kOtherKinds;
    // The 26th kind and each later one turn into kOtherKinds above, so that name has to be looked
    // for too, or each further kind would add a line of its own.
    k = std::find_if(byKind_.begin(), byKind_.end(),
                     [&](const KindTraces& t) { return t.kind == name; });
    if (k != byKind_.end())
        return *k;
    byKind_.push_back(KindTraces{name, {}, {}, {}, {}, 0});
    return byKind_.back();
}

void ReportSample::AddQuality(KindTraces& k, const CaptureRow& r) {
    measured_ = true;
    const bool bad = !r.passed;
    qualityMissed_ += bad && r.step == "picture check";
    if (k.quality.empty())
        k.quality.resize(kMeasures);
    k.quality[kSharpness].Add(r.number, bad, true, r.sharpness);
    k.quality[kBrightness].Add(r.number, bad, true, r.brightness);
    chart_ = chart_ || r.chartFound;
    // In the order of the enum from kMtf50Centre on: kCornerRatio is five after it, so it takes
    // chart[5]. A measure added or moved there has to be added or moved here.
    const double chart[] = {r.mtf50[0],     r.mtf50[1],   r.mtf50[2],
                            r.mtf50[3],     r.mtf50[4],   r.cornerRatio,
                            r.meanDeltaE,   r.maxDeltaE};
    // A capture without the test chart still adds a point with no value, which keeps the quality
    // traces of a kind in step: same captures, same merges.
    for (int m = kMtf50Centre; m <= kMaxDeltaE; ++m)
        k.quality[m].Add(r.number, bad, r.chartFound, chart[m - kMtf50Centre]);
    for (const CaptureRow::Limit& l : r.limits) {
        const auto same = [&](const std::pair<std::string, double>& p) {
            return p.first == l.key && p.second == l.value;
        };
        // Limits past kQualityLimits are not kept for drawing, but a miss of one is still counted
        // below.
        if (k.limits.size() < kQualityLimits &&
            std::find_if(k.limits.begin(), k.limits.end(), same) == k.limits.end())
            k.limits.emplace_back(l.key, l.value);
        if (l.ok)
            continue;
        auto list = std::find_if(missed_.begin(), missed_.end(),
                                 [&](const MissedList& m) { return m.key == l.key; });
        if (list == missed_.end()) {
            missed_.push_back(MissedList{l.key, 0, {}});
            list = missed_.end() - 1;
        }
        ++list->count;
        if (list->first.size() < kFailureRows)
            list->first.push_back(Missed{r.number, r.kind, l.value, l.reason});
    }
}

const std::vector<ReportSample::Missed>& ReportSample::MissedOf(const std::string& key) const {
    static const std::vector<Missed> none;
    for (const MissedList& m : missed_)
        if (m.key == key)
            return m.first;
    return none;
}

long ReportSample::MissedCount(const std::string& key) const {
    for (const MissedList& m : missed_)
        if (m.key == key)
            return m.count;
    return 0;
}

void ReportSample::Add(const CaptureRow& r) {
    if (!r.cancelled) {
        KindTraces& kind = KindOf(r.kind);
        // A failed capture's time is how long it took to fail, no capture
        // time: it is marked, not drawn as one.
        kind.times.Add(r.number, !r.passed, r.passed, r.seconds);
        if (r.passed) {
            kind.rates.Add(r.number, false, true, r.bytesPerSecond);
            kind.lineLimit = std::max(kind.lineLimit, r.lineLimit);
        }
        if (r.measured)
            AddQuality(kind, r);
    }
    if (!r.passed) {
        ++failures_;
        if (firstFailures_.size() < kFailureRows) {
            firstFailures_.push_back(r);
        } else if (lastFailures_.size() < kFailureRows) {
            lastFailures_.push_back(r);
        } else {
            // The ring is full: the 501st failure replaces the 251st in slot 0, and lastAt_ moves
            // on to the oldest one left.
            lastFailures_[lastAt_] = r;
            lastAt_ = (lastAt_ + 1) % kFailureRows;
        }
    }
    if (!r.pictureFile.empty()) {
        ++pictures_;
        // Two lists, each with its own cap, so that a picture that failed its check late in a long
        // run still finds room when the other list is full.
        std::vector<CaptureRow>& kept = r.checkOk == 0 ? checkFailedTiles_ : tiles_;
        if (kept.size() < kReportMaxTiles)
            kept.push_back(r);
    }
}

std::vector<const CaptureRow*> ReportSample::FailureRows() const {
    std::vector<const CaptureRow*> rows;
    for (const CaptureRow& r : firstFailures_)
        rows.push_back(&r);
    // lastAt_ stays 0 until the full ring is first overwritten and then marks its oldest row, so
    // reading from there gives the order in which they were added.
    for (size_t i = 0; i < lastFailures_.size(); ++i)
        rows.push_back(&lastFailures_[(lastAt_ + i) % lastFailures_.size()]);
    return rows;
}

std::vector<const CaptureRow*> ReportSample::Tiles() const {
    std::vector<const CaptureRow*> tiles;
    for (const CaptureRow& r : checkFailedTiles_)
        tiles.push_back(&r);
    // With 30 tiles of failed checks, the first 370 others fill the grid; the sort then puts the
    // two lists together in capture order.
    for (const CaptureRow& r : tiles_)
        if (tiles.size() < kReportMaxTiles)
            tiles.push_back(&r);
    std::sort(tiles.begin(), tiles.end(),
              [](const CaptureRow* a, const CaptureRow* b) { return a->number < b->number; });
    return tiles;
}
