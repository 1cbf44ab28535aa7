/*
 * Turns NAME=VALUE texts into a PictureFaults and plays these faults on an RGB picture of three
 * bytes a pixel. ParsePictureFault fills the settings one text at a time; ApplyPictureFaults then
 * works on the picture in place: blur, tilt, levels and noise, and last the defect pixels, so that
 * nothing smears or alters them. Random values come from a small seeded generator, so the same
 * picture, settings and counter give the same result. Noise changes with the picture counter,
 * while the generator for the defects starts from the seed alone.
 */
#include "picture_faults.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace camsim {

namespace {

// Reads a whole text as a floating-point number within min..max and leaves out untouched on
// failure. Callers may therefore pass a settings field directly: a bad value does not disturb what
// the field held.
bool Number(const std::string& text, double min, double max, double& out) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod accepts "nan", for which both comparisons are false; written as a negated range test,
    // the condition refuses it.
    if (errno || *end || !(v >= min && v <= max))
        return false;
    out = v;
    return true;
}

// xorshift32: small, fast and the same everywhere.
struct Generator {
    uint32_t state;
    // Zero would stay zero under the shifts and exclusive-ors for ever, so a seed of 0 is replaced
    // by a fixed non-zero one.
    explicit Generator(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Takes the upper 24 bits as a fraction of 2^24 and adds half a step, so results run from
    // 2^-25 to 1 - 2^-25. Zero cannot occur, which the logarithm in Gaussian depends on.
    double Uniform() { return (Next() >> 8) * (1.0 / 16777216.0) + 1.0 / 33554432.0; }
    double Gaussian() { // Box-Muller
        // Two draws make one value; the second value the method could yield is not used. The two
        // are drawn in this fixed order, so a seed repeats its sequence.
        const double u = Uniform(), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// Limits first and rounds afterwards, so the cast cannot wrap: 254.6 becomes 255, 300 becomes 255
// and -3 becomes 0.
uint8_t Clamp(double v) {
    return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// The weights add up to 1000 and the 500 rounds to nearest, all in integers: white gives 255 and
// pure red (76245 + 500) / 1000 = 76.
int Luma(const uint8_t* p) {
    return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
}

// Needs a sigma above 0, since the kernel divides by its square. The two-dimensional blur is done
// as two one-dimensional passes, with doubles in between so that levels are rounded only once, at
// the end.
void Blur(std::vector<uint8_t>& rgb, Size s, double sigma) {
    // Three sigma to each side hold nearly the whole curve: sigma 2 gives radius 6 and 13 taps. At
    // least one neighbour is taken for small sigmas.
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = std::exp(-0.5 * i * i / (sigma * sigma));
    // With weights that add up to 1 a flat ground keeps its level.
    for (double& k : kernel)
        k /= sum;
    // Rows, then columns; the edge pixel stands for what lies outside. A
    // row is copied with its edge pixels repeated past both ends, and the
    // columns are summed a whole row at a time, so no tap needs a clamp:
    // the tilt blurs a picture eight times over, and under the sanitizers
    // the clamped version was slow enough to keep a capture waiting.
    const size_t w3 = static_cast<size_t>(s.width) * 3;
    std::vector<double> tmp(rgb.size());
    std::vector<double> padded((static_cast<size_t>(s.width) + 2 * radius) * 3);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* row = &rgb[static_cast<size_t>(y) * w3];
        for (int x = -radius; x < s.width + radius; ++x) {
            const int xx = std::min(s.width - 1, std::max(0, x));
            for (int c = 0; c < 3; ++c)
                padded[static_cast<size_t>(x + radius) * 3 + c] = row[static_cast<size_t>(xx) * 3 + c];
        }
        double* out = &tmp[static_cast<size_t>(y) * w3];
        for (size_t j = 0; j < w3; ++j) {
            double v = 0;
            // Steps of three stay within one colour channel. The middle tap, i = radius, lands on
            // the pixel being computed because the row starts radius pixels into padded.
            for (int i = 0; i <= 2 * radius; ++i)
                v += kernel[i] * padded[j + static_cast<size_t>(i) * 3];
            out[j] = v;
        }
    }
    std::vector<double> column(w3);
    for (int y = 0; y < s.height; ++y) {
        std::fill(column.begin(), column.end(), 0.0);
        for (int i = -radius; i <= radius; ++i) {
            // The limit is applied once per row and tap: above the picture the first row is used
            // again, below it the last.
            const int yy = std::min(s.height - 1, std::max(0, y + i));
            const double k = kernel[i + radius];
            const double* in = &tmp[static_cast<size_t>(yy) * w3];
            for (size_t j = 0; j < w3; ++j)
                column[j] += k * in[j];
        }
        // The second pass reads only tmp, so its results can overwrite the picture row by row.
        uint8_t* out = &rgb[static_cast<size_t>(y) * w3];
        for (size_t j = 0; j < w3; ++j)
            out[j] = Clamp(column[j]);
    }
}

// Stuck (white) or dead (black) pixels where they show.
void PlaceDefects(std::vector<uint8_t>& rgb, Size s, int count, bool white, Generator& gen,
                  std::vector<PixelPosition>& placed, std::vector<PixelPosition>* out) {
    // Places keep two pixels from the edges, so 5 is the smallest size with one left. At 4 the
    // remainder below would divide by zero.
    if (s.width < 5 || s.height < 5)
        return;
    const auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * s.width + x) * 3]; };
    int done = 0;
    // Enough tries to find places on any picture that has room for them;
    // a picture without room gets fewer.
    for (long tries = 0; done < count && tries < 200000; ++tries) {
        const int x = 2 + static_cast<int>(gen.Next() % static_cast<uint32_t>(s.width - 4));
        const int y = 2 + static_cast<int>(gen.Next() % static_cast<uint32_t>(s.height - 4));
        bool fits = true;
        // Two defects less than 3 apart in both directions would have overlapping 3 x 3
        // neighbourhoods. At x 10 and 13 these are 9..11 and 12..14, which is just far enough.
        for (const PixelPosition& p : placed)
            if (std::abs(p.x - x) < 3 && std::abs(p.y - y) < 3)
                fits = false;
        for (int dy = -1; fits && dy <= 1; ++dy)
            for (int dx = -1; fits && dx <= 1; ++dx) {
                const int l = Luma(at(x + dx, y + dy));
                // White goes only where the whole 3 x 3 ground is dark, black only where it is
                // bright, so the defect stands out from its neighbours.
                fits = white ? l <= 127 : l >= 128;
            }
        if (!fits)
            continue;
        uint8_t* p = at(x, y);
        p[0] = p[1] = p[2] = white ? 255 : 0;
        // Remembered for later calls too, which must keep their distance from it; out is the
        // caller's optional list.
        placed.push_back({x, y});
        if (out)
            out->push_back({x, y});
        ++done;
    }
}

// The lens tilted: on top of what the picture has, a blur that grows from
// none at the centre to `sigma` at the top-left corner, linearly along the
// diagonal (the distance from the axis the lens turned about), none on the
// other half. Made by blending copies blurred at steps of sigma / kSteps.
void Tilt(std::vector<uint8_t>& rgb, Size s, double sigma) {
    constexpr int kSteps = 8;
    // steps[0] stays unblurred and the others get sigma / 8 to the full sigma, so nine copies of
    // the picture are held at once.
    std::vector<std::vector<uint8_t>> steps(kSteps + 1, rgb);
    for (int k = 1; k <= kSteps; ++k)
        Blur(steps[k], s, sigma * k / kSteps);
    const double cx = s.width / 2.0, cy = s.height / 2.0, norm = cx * cx + cy * cy;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // Projects the pixel onto the line from the centre to the top-left corner: 0 at the
            // centre, nearly 1 at the corner pixel. The other half comes out negative and is cut
            // to 0, which picks the unblurred copy.
            const double t = std::min(
                1.0, std::max(0.0, ((cx - x - 0.5) * cx + (cy - y - 0.5) * cy) / norm));
            // Capped so that k + 1 remains a valid step even at t = 1. For t = 0.3, t * 8 is 2.4:
            // k is 2 and frac 0.4, so 60 % of step 2 is mixed with 40 % of step 3.
            const int k = std::min(kSteps - 1, static_cast<int>(t * kSteps));
            const double frac = t * kSteps - k;
            const size_t at = (static_cast<size_t>(y) * s.width + x) * 3;
            for (size_t c = 0; c < 3; ++c)
                rgb[at + c] =
                    Clamp(steps[k][at + c] * (1 - frac) + steps[k + 1][at + c] * frac);
        }
}

// Vignetting: 1 - fraction r^2, r the distance from the centre over the
// half-diagonal (1 at the corners).
double Vignette(Size s, double fraction, size_t pixel) {
    if (fraction <= 0)
        return 1;
    // Measured from the middle of the pixel, hence the 0.5. The argument is a pixel index, not a
    // byte index, so column and row are its remainder and quotient by the width.
    const double x = static_cast<double>(pixel % s.width) + 0.5 - s.width / 2.0;
    const double y = static_cast<double>(pixel / s.width) + 0.5 - s.height / 2.0;
    // Squared distance over the squared half-diagonal, so no root is needed. For 640 x 480 the
    // divisor is 102400 + 57600 = 160000.
    const double r2 = (x * x + y * y) / (s.width * s.width / 4.0 + s.height * s.height / 4.0);
    return 1 - fraction * r2;
}

// Selects in PlaceOnPlain both the footprint and what is written: Hot raises the levels of one
// pixel, Cluster paints two or four pixels, Channel changes one channel of one pixel.
enum class DefectShape { Hot, Cluster, Channel };

// Hot pixels, clusters or stuck channels, anywhere plain (header).
void PlaceOnPlain(std::vector<uint8_t>& rgb, Size s, const PictureFaults& f, DefectShape shape,
                  int count, Generator& gen, std::vector<PixelPosition>& placed,
                  std::vector<PixelPosition>* out) {
    // Places run from 3 to the size less 5. With the border of two pixels, a 2 x 2 footprint then
    // reads at most up to the size less 2 and stays inside the picture.
    if (s.width < 10 || s.height < 10)
        return;
    const auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * s.width + x) * 3]; };
    // Noise is already in the picture by now, so the spread still counted as plain grows with it:
    // 8 levels without noise, 20 with a sigma of 2.
    const int plainRange = static_cast<int>(8 + 6 * f.noise);
    int done = 0;
    for (long tries = 0; done < count && tries < 400000; ++tries) {
        const int x = 3 + static_cast<int>(gen.Next() % static_cast<uint32_t>(s.width - 7));
        const int y = 3 + static_cast<int>(gen.Next() % static_cast<uint32_t>(s.height - 7));
        // The footprint: a pixel, a pair across or a 2 x 2 square.
        const bool square = shape == DefectShape::Cluster && done % 2 == 1;
        const int w = shape == DefectShape::Cluster ? 2 : 1, h = square ? 2 : 1;
        bool fits = true;
        // Keeps at least four free pixels, across or down, between this footprint and each defect
        // placed before, including the stuck and dead ones.
        for (const PixelPosition& p : placed)
            if (p.x >= x - 4 && p.x <= x + w + 3 && p.y >= y - 4 && p.y <= y + h + 3)
                fits = false;
        // Each channel must be nearly even over the footprint and two pixels around it. A hot
        // pixel must also end at 254 or less, so with 60 levels the ground may reach 194; this
        // keeps the addition below from wrapping.
        for (int c = 0; c < 3 && fits; ++c) {
            int lo = 255, hi = 0;
            for (int yy = y - 2; yy < y + h + 2; ++yy)
                for (int xx = x - 2; xx < x + w + 2; ++xx)
                    lo = std::min<int>(lo, at(xx, yy)[c]), hi = std::max<int>(hi, at(xx, yy)[c]);
            fits = hi - lo <= plainRange && (shape != DefectShape::Hot || hi + f.hotLevels <= 254);
        }
        if (!fits)
            continue;
        // Decided before anything is written, so a whole cluster gets one colour; asked inside the
        // loop, the answer would flip after the first pixel.
        const bool white = Luma(at(x, y)) <= 127;
        // Red, green and blue take turns as channel defects are placed; the chosen one goes to the
        // extreme farther from its level.
        const int channel = done % 3;
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) {
                uint8_t* p = at(xx, yy);
                if (shape == DefectShape::Hot)
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(p[c] + f.hotLevels);
                else if (shape == DefectShape::Cluster)
                    p[0] = p[1] = p[2] = white ? 255 : 0;
                else
                    p[channel] = p[channel] <= 127 ? 255 : 0;
                // Each pixel of the footprint is recorded, so a 2 x 2 cluster adds four positions,
                // not one.
                placed.push_back({xx, yy});
                if (out)
                    out->push_back({xx, yy});
            }
        ++done;
    }
}

} // namespace

// Handles one fault per call and changes only the fields that fault names, so repeated calls add
// up and a later value replaces an earlier one.
bool ParsePictureFault(const std::string& text, PictureFaults& f, std::string& error) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : text.substr(eq + 1);
    // Refuses "blur" and "blur=" alike.
    if (eq == std::string::npos || arg.empty()) {
        error = "picture fault " + name + " needs a value (NAME=VALUE)";
        return false;
    }
    // Returns false in any case, so a branch can report and leave in one statement.
    const auto bad = [&](const char* range) {
        error = "bad value for picture fault " + name + ": " + arg + " (" + range + ")";
        return false;
    };
    double v = 0;
    if (name == "blur") {
        if (!Number(arg, 0, 50, f.blur))
            return bad("a sigma of 0 to 50 pixels");
    } else if (name == "tilt") {
        if (!Number(arg, 0, 50, f.tilt))
            return bad("a sigma of 0 to 50 pixels at the top-left corner");
    } else if (name == "vignetting") {
        if (!Number(arg, 0, 1, f.vignetting))
            return bad("a fraction of 0 to 1 the corners lose");
    } else if (name == "gamma") {
        if (!Number(arg, 0.1, 10, f.gamma))
            return bad("an exponent of 0.1 to 10");
    } else if (name == "hot") {
        const size_t comma = arg.find(',');
        // Without a comma substr takes the whole text. Number yields doubles, so comparing with
        // floor is what refuses "2.5". "20,80" sets 20 pixels and 80 levels; "20" leaves the
        // levels as they were.
        if (!Number(arg.substr(0, comma), 0, 100000, v) || v != std::floor(v))
            return bad("a whole number of pixels, 0 to 100000, then optionally levels of 1 to 200");
        f.hot = static_cast<int>(v);
        if (comma != std::string::npos) {
            if (!Number(arg.substr(comma + 1), 1, 200, v) || v != std::floor(v))
                return bad("a whole number of pixels, 0 to 100000, then optionally levels of 1 to 200");
            f.hotLevels = static_cast<int>(v);
        }
    } else if (name == "cluster" || name == "channel-stuck") {
        if (!Number(arg, 0, 100000, v) || v != std::floor(v))
            return bad("a whole number, 0 to 100000");
        (name == "cluster" ? f.clusters : f.channelStuck) = static_cast<int>(v);
    } else if (name == "gain") {
        if (!Number(arg, 0, 16, f.gain))
            return bad("a factor of 0 to 16");
    } else if (name == "colour" || name == "color") {
        std::string rest = arg;
        for (int c = 0; c < 3; ++c) {
            const size_t comma = rest.find(',');
            // The first two parts must be followed by a comma and the third must not: "1,2" fails
            // at the second part and "1,2,3,4" at the third.
            if ((c < 2) == (comma == std::string::npos) ||
                !Number(rest.substr(0, comma), -255, 255, v) || v != std::floor(v))
                return bad("three whole numbers R,G,B of -255 to 255");
            f.shift[c] = static_cast<int>(v);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
    } else if (name == "stuck" || name == "dead") {
        if (!Number(arg, 0, 100000, v) || v != std::floor(v))
            return bad("a whole number of pixels, 0 to 100000");
        (name == "stuck" ? f.stuck : f.dead) = static_cast<int>(v);
    } else if (name == "noise") {
        if (!Number(arg, 0, 255, f.noise))
            return bad("a standard deviation of 0 to 255 levels");
    } else if (name == "focus-drift") {
        const size_t comma = arg.find(',');
        if (!Number(arg.substr(0, comma), 0, 50, f.focusDrift))
            return bad("a sigma of 0 to 50 pixels, then optionally a period of 2 to 10000");
        if (comma != std::string::npos) {
            // The lower limit also keeps BlurFor from a division or remainder by zero.
            if (!Number(arg.substr(comma + 1), 2, 10000, v) || v != std::floor(v))
                return bad("a sigma of 0 to 50 pixels, then optionally a period of 2 to 10000");
            f.driftPeriod = static_cast<int>(v);
        }
    } else if (name == "seed") {
        // The limit is the largest 32-bit value, which a double holds exactly, so the cast below
        // loses nothing.
        if (!Number(arg, 0, 4294967295.0, v) || v != std::floor(v))
            return bad("a whole number of 0 to 4294967295");
        f.seed = static_cast<uint32_t>(v);
    } else {
        error = "unknown picture fault: " + name +
                " (blur, tilt, vignetting, gain, gamma, colour, stuck, dead, hot, cluster, "
                "channel-stuck, noise, focus-drift, seed)";
        return false;
    }
    return true;
}

// The drift follows a raised cosine and is added to the fixed blur. With a drift of 2 and period
// 12, picture 1 gets 0, picture 4 gets 1, picture 7 the full 2, and picture 13 starts again at 0.
double BlurFor(const PictureFaults& f, unsigned counter) {
    double sigma = f.blur;
    if (f.focusDrift > 0) {
        // Pictures count from 1 here; 0 is treated as the start of the period, since counter - 1
        // would wrap around in unsigned arithmetic.
        const unsigned k = counter == 0 ? 0 : (counter - 1) % static_cast<unsigned>(f.driftPeriod);
        sigma += f.focusDrift * 0.5 * (1 - std::cos(6.283185307179586 * k / f.driftPeriod));
    }
    return sigma;
}

void ApplyPictureFaults(std::vector<uint8_t>& rgb, Size s, const PictureFaults& f, unsigned counter,
                        std::vector<PixelPosition>* out) {
    // The functions below index the bytes from the size alone, so a picture whose length does not
    // match is left as it is.
    if (s.width <= 0 || s.height <= 0 ||
        rgb.size() != static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 3)
        return;
    const double sigma = BlurFor(f, counter);
    // At so small a sigma the neighbours' weight is practically nil (e^-200 at 0.05), so the work
    // is saved, and a sigma of 0 does not reach the division in Blur.
    if (sigma >= 0.05)
        Blur(rgb, s, sigma);
    if (f.tilt >= 0.05)
        Tilt(rgb, s, f.tilt);
    if (f.gain != 1 || f.shift[0] || f.shift[1] || f.shift[2] || f.noise > 0 || f.gamma != 1 ||
        f.vignetting > 0) {
        // The counter is part of the seed, so each picture gets noise of its own while a repeated
        // run gets the same series.
        Generator gen(f.seed * 2654435761u + counter);
        for (size_t i = 0; i < rgb.size(); ++i) {
            // Works in doubles and rounds once at the end. Level 100 with gain 2, gamma 2 and
            // shift 10, without vignetting or noise, goes 200, 156.9, 166.9 and is stored as 167.
            double v = rgb[i] * f.gain * Vignette(s, f.vignetting, i / 3);
            // pow needs a base that is not negative, and the curve is defined for 0 to 255, so
            // whatever the gain pushed above white is cut off before it.
            if (f.gamma != 1)
                v = 255 * std::pow(std::min(1.0, std::max(0.0, v / 255)), f.gamma);
            v += f.shift[i % 3];
            if (f.noise > 0)
                v += f.noise * gen.Gaussian();
            rgb[i] = Clamp(v);
        }
    }
    if (f.stuck > 0 || f.dead > 0 || f.hot > 0 || f.clusters > 0 || f.channelStuck > 0) {
        // Started anew from the seed without the counter, so the same places are tried in each
        // picture. Which of them are taken still depends on the ground found there.
        Generator gen(f.seed);
        // The list and the generator are shared by the calls below: the list keeps the defects
        // apart, and the shared draws mean that changing one count can move the defects placed
        // after it.
        std::vector<PixelPosition> placed;
        PlaceDefects(rgb, s, f.stuck, true, gen, placed, out);
        PlaceDefects(rgb, s, f.dead, false, gen, placed, out);
        PlaceOnPlain(rgb, s, f, DefectShape::Hot, f.hot, gen, placed, out);
        PlaceOnPlain(rgb, s, f, DefectShape::Cluster, f.clusters, gen, placed, out);
        PlaceOnPlain(rgb, s, f, DefectShape::Channel, f.channelStuck, gen, placed, out);
    }
}

} // namespace camsim
