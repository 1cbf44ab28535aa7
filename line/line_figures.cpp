// The line's report figures (line_figures.h): plain computation over
// loaded units, built with or without SQLite.
#include "line_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace line {

namespace {

// Stands for a figure that cannot be computed. It compares unequal even to itself, so test for it
// with std::isnan.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// "HH:MM" as minutes after midnight; -1 when it is not one.
int Minutes(const std::string& t) {
    if (t.size() != 5 || t[2] != ':')
        return -1;
    for (size_t i : {0, 1, 3, 4})
        if (t[i] < '0' || t[i] > '9')
            return -1;
    const int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
    // "06:30" gives 390 and "23:59" gives 1439; "24:00" is refused.
    return h < 24 && m < 60 ? h * 60 + m : -1;
}

std::string Clock(int minutes) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 24, minutes % 60);
    return text;
}

// An empty station or lot, or a start time ShiftOf cannot read, puts the unit under "(none)".
std::string GroupName(const UnitResult& u, GroupBy by, const Shifts& shifts) {
    std::string name;
    switch (by) {
    case GroupBy::Station:
        name = u.info.station;
        break;
    case GroupBy::Lot:
        name = u.info.lot;
        break;
    case GroupBy::Shift:
        name = ShiftOf(shifts, u.started);
        break;
    case GroupBy::PlanVersion:
        name = u.planName + " " + u.planVersion;
        break;
    }
    return name.empty() ? "(none)" : name;
}

} // namespace

// The units must come in the order they were tested, since the first and last verdicts are taken
// from their places in the list. If serial A fails and then passes, and B passes once, there are 3
// tests, 2 units, 2 passed, 1 first pass, 0 failed and 1 retest. A's failed test still adds its
// causes to the pareto.
YieldFigures YieldOf(const std::vector<UnitResult>& units) {
    YieldFigures f;
    // Per serial number: its first test's verdict and its last one's.
    struct Seen {
        bool first = false, last = false;
    };
    std::unordered_map<std::string, Seen> serials;
    std::map<std::string, long> causes;
    for (const UnitResult& u : units) {
        ++f.tests;
        // try_emplace adds an entry only for a serial not seen before, so the first verdict is set
        // once while the last is overwritten by each later test.
        auto [it, fresh] = serials.try_emplace(u.info.serial);
        if (fresh)
            it->second.first = u.passed;
        it->second.last = u.passed;
        if (u.passed)
            continue;
        std::set<std::string> counted; // once per test
        for (const FailReason& r : u.reasons)
            if (counted.insert(r.category).second)
                ++causes[r.category];
    }
    f.units = static_cast<long>(serials.size());
    for (const auto& s : serials) {
        f.passed += s.second.last;
        f.firstPass += s.second.first;
    }
    f.failed = f.units - f.passed;
    f.retests = f.tests - f.units;
    for (const auto& c : causes)
        f.pareto.push_back({c.first, c.second});
    // Most first; the map gave them by name, which a stable sort keeps.
    std::stable_sort(f.pareto.begin(), f.pareto.end(),
                     [](const YieldFigures::Cause& a, const YieldFigures::Cause& b) {
                         return a.count > b.count;
                     });
    return f;
}

// *shifts is written only when the whole text is good; on failure it keeps what it had.
bool ParseShifts(const std::string& text, Shifts* shifts, std::string* error) {
    Shifts out;
    size_t from = 0;
    // The bound includes text.size(), so an empty text, or the empty piece after a trailing comma
    // as in "06:00,", still reaches Minutes and is refused.
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const int m = Minutes(text.substr(from, comma - from));
        // Strictly rising starts rule out duplicates and give ShiftOf the order it relies on. The
        // size is tested before adding, so a 25th time is refused.
        if (m < 0 || (!out.starts.empty() && m <= out.starts.back()) || out.starts.size() == 24) {
            *error = "--shifts needs 1 to 24 times of day in UTC, HH:MM, each later than the one "
                     "before, with commas between (such as " +
                     std::string(kDefaultShifts) + "), not '" + text + "'";
            return false;
        }
        out.starts.push_back(m);
        from = comma + 1;
    }
    *shifts = std::move(out);
    return true;
}

// With starts 06:00, 14:00 and 22:00, a unit started at 15:10 belongs to 14:00–22:00, and one at
// 03:00 to 22:00–06:00. A time that cannot be read, or no shifts at all, gives an empty string.
std::string ShiftOf(const Shifts& shifts, const std::string& started) {
    // YYYY-MM-DDTHH:MM...
    const int m = started.size() >= 16 && started[10] == 'T' ? Minutes(started.substr(11, 5)) : -1;
    if (m < 0 || shifts.starts.empty())
        return std::string();
    // The last start at or before the time; before the first: the day's last shift.
    size_t i = shifts.starts.size() - 1;
    for (size_t k = 0; k < shifts.starts.size(); ++k)
        if (shifts.starts[k] <= m)
            i = k;
    // The remainder wraps the last shift round to the first start. With a single start, both ends
    // are the same time.
    const int end = shifts.starts[(i + 1) % shifts.starts.size()];
    return Clock(shifts.starts[i]) + "\u2013" + Clock(end);
}

// Groups come out in the order they first appear, and each keeps its tests in the order given,
// which YieldOf needs. A serial tested in two groups counts as a unit in both.
std::vector<GroupYield> YieldBy(const std::vector<UnitResult>& units, GroupBy by,
                                const Shifts& shifts) {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<UnitResult>> groups;
    for (const UnitResult& u : units) {
        const std::string name = GroupName(u, by, shifts);
        auto [it, fresh] = groups.try_emplace(name);
        if (fresh)
            order.push_back(name);
        // The figures need the verdict, the serial and the reasons only.
        UnitResult light;
        light.info.serial = u.info.serial;
        light.passed = u.passed;
        light.reasons = u.reasons;
        it->second.push_back(std::move(light));
    }
    std::vector<GroupYield> out;
    for (const std::string& name : order) {
        const std::vector<UnitResult>& g = groups[name];
        GroupYield y{name, YieldOf(g), 0};
        std::unordered_map<std::string, int> tests;
        // Counting only at the second test adds a serial once, whether it was tested twice or five
        // times.
        for (const UnitResult& u : g)
            if (++tests[u.info.serial] == 2)
                ++y.retested;
        out.push_back(std::move(y));
    }
    return out;
}

// The distance from the mean to the nearer limit, in units of three sigma. Mean 10, sigma 1,
// limits 4 and 13: 6/3 = 2 and 3/3 = 1, so the result is 1. A mean outside a limit gives a
// negative value.
double Cpk(double mean, double sigma, bool hasMin, double min, bool hasMax, double max) {
    // Written as !(sigma > 0) so that NaN is caught too; Distributions passes NaN when there is a
    // single value.
    if (!(sigma > 0) || !std::isfinite(sigma) || (!hasMin && !hasMax))
        return kNone;
    double cpk = std::numeric_limits<double>::infinity();
    if (hasMin)
        cpk = std::min(cpk, (mean - min) / (3 * sigma));
    if (hasMax)
        cpk = std::min(cpk, (max - mean) / (3 * sigma));
    return cpk;
}

// Values are pooled only when measure, kind and limits all agree, so a changed limit starts a
// distribution of its own and each Cpk is reckoned against one set of limits.
std::vector<Distribution> Distributions(const std::vector<UnitResult>& units) {
    std::vector<Distribution> out;
    std::map<std::string, size_t> at; // by measure, kind and limits
    for (const UnitResult& u : units)
        for (const CaptureTry& t : u.captures) {
            // This capture's measures: each one's value and limits, from its
            // Min and Max rows together.
            std::vector<Distribution> mine;
            std::vector<bool> missed;
            for (const LimitRow& l : t.limits) {
                if (!l.measured)
                    continue;
                const bool isMin = l.key.rfind("Min", 0) == 0, isMax = l.key.rfind("Max", 0) == 0;
                // "MinX" and "MaxX" both become "X", which joins the two rows into one measure. A
                // key with neither prefix is used whole and gets no limits.
                const std::string measure = isMin || isMax ? l.key.substr(3) : l.key;
                size_t i = 0;
                while (i < mine.size() && mine[i].measure != measure)
                    ++i;
                // The value is taken from the measure's first row only; a second row adds its
                // limit, not another value.
                if (i == mine.size()) {
                    mine.emplace_back();
                    mine.back().measure = measure;
                    mine.back().kind = t.kind;
                    mine.back().values.push_back(l.value);
                    missed.push_back(false);
                }
                if (isMin)
                    mine[i].hasMin = true, mine[i].min = l.limit;
                if (isMax)
                    mine[i].hasMax = true, mine[i].max = l.limit;
                // A flag rather than a count: a capture adds at most one miss to a measure,
                // however many of its rows fail.
                if (!l.ok)
                    missed[i] = true;
            }
            for (size_t i = 0; i < mine.size(); ++i) {
                const Distribution& d = mine[i];
                char limits[96];
                // 17 significant digits keep different doubles apart in the key. The digit before
                // each limit tells no limit ("|00") from a limit of zero ("|10").
                std::snprintf(limits, sizeof limits, "|%d%.17g|%d%.17g", d.hasMin,
                              d.hasMin ? d.min : 0.0, d.hasMax, d.hasMax ? d.max : 0.0);
                const std::string key = d.measure + "|" + d.kind + limits;
                // The map holds places in `out`, not pointers, because the vector may move its
                // elements as it grows.
                auto [it, fresh] = at.try_emplace(key, out.size());
                if (fresh) {
                    out.push_back(d);
                    // The copy brings its own value along; cleared here, since the push below adds
                    // it for new and known entries alike.
                    out.back().values.clear();
                }
                out[it->second].values.push_back(d.values.front());
                out[it->second].missed += missed[i];
            }
        }
    for (Distribution& d : out) {
        const double n = static_cast<double>(d.values.size());
        double sum = 0;
        for (double v : d.values)
            sum += v;
        d.mean = sum / n;
        double squares = 0; // about the mean: no cancellation of large sums
        for (double v : d.values)
            squares += (v - d.mean) * (v - d.mean);
        // Divides by n - 1, so at least two values are needed: 9, 10 and 11 have squares of 2 and
        // a sigma of 1. A single value gets NaN here and therefore in cpk.
        d.sigma = d.values.size() >= 2 ? std::sqrt(squares / (n - 1)) : kNone;
        d.cpk = Cpk(d.mean, d.sigma, d.hasMin, d.min, d.hasMax, d.max);
    }
    return out;
}

} // namespace line
