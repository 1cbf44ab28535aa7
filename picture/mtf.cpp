#include "mtf.h"

#include "quality.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace picture {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The region's luma, turned when needed so that the edge runs down it
// (the intensity changes along each row).
struct Plane {
    int width = 0, height = 0;
    std::vector<double> v;
    double At(int x, int y) const {
        return v[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

Plane RegionLuma(const RgbImage& image, const Region& r, bool transpose) {
    Plane p;
    p.width = transpose ? r.Height() : r.Width();
    p.height = transpose ? r.Width() : r.Height();
    p.v.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int ix = transpose ? r.x0 + y : r.x0 + x;
            const int iy = transpose ? r.y0 + x : r.y0 + y;
            p.v[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)] =
                Luma(image.At(ix, iy));
        }
    return p;
}

// True when the intensity changes more along the rows than down the
// columns: the edge then runs down the region.
bool EdgeRunsDown(const RgbImage& image, const Region& r) {
    const Plane p = RegionLuma(image, r, false);
    double across = 0, down = 0;
    for (int y = 0; y + 1 < p.height; ++y)
        for (int x = 0; x + 1 < p.width; ++x) {
            across += std::fabs(p.At(x + 1, y) - p.At(x, y));
            down += std::fabs(p.At(x, y + 1) - p.At(x, y));
        }
    return across >= down;
}

// The edge's place on row y: the centroid of the row's derivative (taken so
// that the edge's step is positive) within `half` pixels of `guess`, under a
// Hamming weight; the whole row when half is 0. -1 when the row has no step.
double RowCentroid(const Plane& p, int y, double sign, double guess, double half) {
    double sum = 0, moment = 0;
    for (int x = 1; x + 1 < p.width; ++x) {
        double d = sign * (p.At(x + 1, y) - p.At(x - 1, y)) / 2;
        if (half > 0) {
            const double u = (x - guess) / half;
            if (std::fabs(u) >= 1)
                continue;
            d *= 0.54 + 0.46 * std::cos(kPi * u);
        }
        sum += d;
        moment += d * x;
    }
    return sum > 0 ? moment / sum : -1;
}

struct Line {
    double a = 0, b = 0; // x = a + b y
    bool ok = false;
};

Line FitLine(const std::vector<double>& centres) {
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (size_t y = 0; y < centres.size(); ++y) {
        if (centres[y] < 0)
            continue;
        const double yy = static_cast<double>(y);
        n += 1;
        sy += yy;
        sx += centres[y];
        syy += yy * yy;
        sxy += yy * centres[y];
    }
    Line line;
    const double det = n * syy - sy * sy;
    if (n < 2 || det == 0)
        return line;
    line.b = (n * sxy - sy * sx) / det;
    line.a = (sx - line.b * sy) / n;
    line.ok = true;
    return line;
}

// The edge's line: centroids of every row, a first fit, then the centroids
// again near that fit (noise far from the edge no longer pulls them) and
// the final fit.
Line FindEdge(const Plane& p, double sign) {
    std::vector<double> centres(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y)
        centres[static_cast<size_t>(y)] = RowCentroid(p, y, sign, 0, 0);
    Line line = FitLine(centres);
    if (!line.ok)
        return line;
    const double half = std::max(6.0, p.width / 4.0);
    for (int y = 0; y < p.height; ++y)
        centres[static_cast<size_t>(y)] = RowCentroid(p, y, sign, line.a + line.b * y, half);
    return FitLine(centres);
}

// The mean of each side, away from the edge: the edge's contrast.
double SideContrast(const Plane& p, const Line& line) {
    double lo = 0, hi = 0;
    long nlo = 0, nhi = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double d = x - (line.a + line.b * y);
            if (d < -3) {
                lo += p.At(x, y);
                ++nlo;
            } else if (d > 3) {
                hi += p.At(x, y);
                ++nhi;
            }
        }
    return nlo && nhi ? std::fabs(hi / static_cast<double>(nhi) - lo / static_cast<double>(nlo)) : 0;
}

// The edge-spread function in bins of kEsfBin pixels of perpendicular
// distance, over the distances every row reaches on both sides; bins no
// pixel fell into take the line between their neighbours.
std::vector<double> EdgeSpread(const Plane& p, const Line& line) {
    const double cosine = 1 / std::sqrt(1 + line.b * line.b);
    double reach = p.width;
    for (int y = 0; y < p.height; ++y) {
        const double c = line.a + line.b * y;
        reach = std::min(reach, std::min(c, p.width - 1 - c));
    }
    reach *= cosine;
    if (reach < 1)
        return {}; // the fitted line leaves the region: nothing to gather
    const int half = static_cast<int>(reach / kEsfBin);
    const size_t bins = static_cast<size_t>(2 * half + 1);
    std::vector<double> sum(bins, 0), count(bins, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double d = (x - (line.a + line.b * y)) * cosine;
            const long k = std::lround(d / kEsfBin) + half;
            if (k < 0 || k >= static_cast<long>(bins))
                continue;
            sum[static_cast<size_t>(k)] += p.At(x, y);
            count[static_cast<size_t>(k)] += 1;
        }
    std::vector<double> esf(bins, 0);
    long last = -1;
    for (size_t k = 0; k < bins; ++k) {
        if (count[k] == 0)
            continue;
        esf[k] = sum[k] / count[k];
        for (long j = last + 1; j < static_cast<long>(k); ++j)
            esf[static_cast<size_t>(j)] =
                last < 0 ? esf[k]
                         : esf[static_cast<size_t>(last)] +
                               (esf[k] - esf[static_cast<size_t>(last)]) * (j - last) /
                                   (static_cast<double>(k) - last);
        last = static_cast<long>(k);
    }
    for (size_t j = static_cast<size_t>(last + 1); j < bins && last >= 0; ++j)
        esf[j] = esf[static_cast<size_t>(last)];
    return esf;
}

// How many bins the edge takes to rise from 10 % to 90 % of its step,
// going out from the middle, where the fitted line puts it. Robust against
// noise far from the edge, unlike the line-spread function's moments.
double RiseBins(const std::vector<double>& esf) {
    const size_t n = esf.size(), side = std::max<size_t>(4, n / 10);
    double lo = 0, hi = 0;
    for (size_t k = 0; k < side; ++k) {
        lo += esf[k];
        hi += esf[n - 1 - k];
    }
    lo /= static_cast<double>(side);
    hi /= static_cast<double>(side);
    const double step = hi - lo;
    const size_t mid = (n - 1) / 2;
    size_t k10 = mid, k90 = mid;
    while (k10 > 0 && (esf[k10] - lo) / step >= 0.1)
        --k10;
    while (k90 + 1 < n && (esf[k90] - lo) / step <= 0.9)
        ++k90;
    return static_cast<double>(k90 - k10);
}

// The line-spread function (the central difference of the edge-spread
// function) under a Tukey window centred where the fitted line puts the
// edge: flat out to twice the edge's 10-90 % rise (at least 2 pixels), a
// cosine taper to zero at four times it (at least 4 pixels, at most the
// region's reach). A window as wide as the region (ISO 12233's Hamming)
// lets the noise of every pixel far from the edge into the result: +-3 %
// on MTF50 at a blur of 0.7 pixels with noise of 1 level in a 64-pixel
// region; one scaled to the edge keeps the whole line spread of a soft
// lens (a 3-pixel blur reads within 1 %) and little of the noise.
std::vector<double> WindowedLineSpread(const std::vector<double>& esf) {
    const size_t n = esf.size();
    std::vector<double> lsf(n, 0);
    for (size_t k = 1; k + 1 < n; ++k)
        lsf[k] = (esf[k + 1] - esf[k - 1]) / 2;
    const double centre = (n - 1) / 2.0;
    const double rise = RiseBins(esf);
    const double end = std::min(centre, std::max(4 / kEsfBin, 4 * rise));
    const double flat = std::min(end / 2, std::max(2 / kEsfBin, 2 * rise));
    for (size_t k = 0; k < n; ++k) {
        const double d = std::fabs(static_cast<double>(k) - centre);
        if (d >= end)
            lsf[k] = 0;
        else if (d > flat)
            lsf[k] *= 0.5 * (1 + std::cos(kPi * (d - flat) / (end - flat)));
    }
    return lsf;
}

// sin(x) / x, 1 at 0.
double Sinc(double x) {
    return x == 0 ? 1 : std::sin(x) / x;
}

// The modulation at 0 ... kMtfHighest cycles/pixel. The central difference
// over two bins answers sin(2 pi f h) / (2 pi f h) and a bin's mean
// sin(pi f h) / (pi f h) (h the bin's width): both divided out, so that a
// known blur reads as itself.
std::vector<double> Modulation(const std::vector<double>& lsf) {
    const int steps = static_cast<int>(std::lround(kMtfHighest / kMtfStep));
    std::vector<double> mtf(static_cast<size_t>(steps) + 1, 0);
    double dc = 0;
    for (double v : lsf)
        dc += v;
    for (int i = 0; i <= steps; ++i) {
        const double f = i * kMtfStep;
        double re = 0, im = 0;
        for (size_t k = 0; k < lsf.size(); ++k) {
            const double phase = 2 * kPi * f * static_cast<double>(k) * kEsfBin;
            re += lsf[k] * std::cos(phase);
            im -= lsf[k] * std::sin(phase);
        }
        const double response = Sinc(2 * kPi * f * kEsfBin) * Sinc(kPi * f * kEsfBin);
        mtf[static_cast<size_t>(i)] = std::hypot(re, im) / std::fabs(dc) / response;
    }
    return mtf;
}

double Mtf50(const std::vector<double>& mtf) {
    for (size_t i = 1; i < mtf.size(); ++i)
        if (mtf[i] < 0.5) {
            const double t = (mtf[i - 1] - 0.5) / (mtf[i - 1] - mtf[i]);
            return (static_cast<double>(i - 1) + t) * kMtfStep;
        }
    return kMtfHighest;
}

std::string Figure(double v, int decimals) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << v;
    return s.str();
}

} // namespace

EdgeMtf MeasureSlantedEdge(const RgbImage& image, const Region& region) {
    EdgeMtf out;
    if (image.Empty() || region.x0 < 0 || region.y0 < 0 || region.x1 > image.width ||
        region.y1 > image.height || region.Width() < 16 || region.Height() < 16) {
        out.why = "the edge's region is outside the picture or smaller than 16 x 16 pixels";
        return out;
    }
    out.verticalEdge = EdgeRunsDown(image, region);
    const Plane p = RegionLuma(image, region, !out.verticalEdge);
    double total = 0;
    for (int y = 0; y < p.height; ++y)
        total += p.At(p.width - 1, y) - p.At(0, y);
    const double sign = total < 0 ? -1 : 1;
    const Line line = FindEdge(p, sign);
    if (!line.ok) {
        out.why = "no edge found in the region";
        return out;
    }
    out.angleDegrees = std::atan(line.b) * 180 / kPi;
    out.contrast = SideContrast(p, line);
    if (out.contrast < kMinEdgeContrast) {
        out.why = "the edge's contrast is " + Figure(out.contrast, 1) + " levels, under " +
                  Figure(kMinEdgeContrast, 0);
        return out;
    }
    if (std::fabs(line.b) * (p.height - 1) < 1 || std::fabs(out.angleDegrees) > 40) {
        out.why = "the edge is tilted " + Figure(out.angleDegrees, 2) +
                  " degrees: it must cross at least one pixel over the region and stay "
                  "within 40 degrees of an axis";
        return out;
    }
    const std::vector<double> esf = EdgeSpread(p, line);
    if (esf.size() < 16) {
        out.why = "the edge lies too near the region's side to measure";
        return out;
    }
    out.mtf = Modulation(WindowedLineSpread(esf));
    out.mtf50 = Mtf50(out.mtf);
    out.ok = true;
    return out;
}

} // namespace picture
