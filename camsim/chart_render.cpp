/*
 * Draws the chart picture into one RGB byte vector that the drawing helpers share by reference.
 * Colours start as L*a*b*, pass through LabToSrgb and stay as unrounded doubles until Put turns
 * them into bytes. Boxes are fractions of the frame, so the same layout scales to the size asked
 * for. DrawChart paints from back to front: ground, turned squares, patches, then the counter.
 * That order matters, because a later step simply overwrites the pixels it touches.
 */
#include "chart_render.h"

#include "chart_layout.h"

#include <algorithm>
#include <cmath>

namespace camsim {

namespace chart = picture::chart;

std::array<double, 3> LabToSrgb(double L, double a, double b) {
    // CIE 1976 L*a*b* back to XYZ against the D65 white.
    const double eps = 216.0 / 24389, kappa = 24389.0 / 27;
    // L = 100 with a = b = 0 gives fx = fy = fz = 1, so XYZ is the white point itself and all
    // three channels come out at about 255.
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const auto inverse = [&](double f) { return f * f * f > eps ? f * f * f : (116 * f - 16) / kappa; };
    const double X = 0.95047 * inverse(fx);
    // kappa * eps is 8, the lightness where the cube and the straight line near black meet.
    const double Y = L > kappa * eps ? fy * fy * fy : L / kappa;
    const double Z = 1.08883 * inverse(fz);
    const double linear[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                              -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                              0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        // A colour outside sRGB is clipped channel by channel, which can shift its hue.
        const double v = std::min(1.0, std::max(0.0, linear[c]));
        out[c] = 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
    return out;
}

namespace {

using Rgb = std::array<double, 3>;

Rgb Grey(double L) {
    return LabToSrgb(L, 0, 0);
}

// The caller must keep x and y inside the frame, as nothing is checked here; FillBox and
// DrawSquare clip their loops for this.
void Put(std::vector<uint8_t>& px, Size s, int x, int y, const Rgb& c) {
    uint8_t* p = &px[(static_cast<size_t>(y) * s.width + x) * 3];
    for (int k = 0; k < 3; ++k)
        p[k] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, c[k]))));
}

// A box of the layout filled whole pixels: those whose centre lies inside.
void FillBox(std::vector<uint8_t>& px, Size s, const chart::Box& b, const Rgb& c) {
    // Rounding an edge picks pixels by centre: 10.4 starts at pixel 10 (centre 10.5 is inside),
    // 10.6 at pixel 11. Boxes that share an edge round it alike, so they leave no gap and don't
    // overlap.
    const int x0 = static_cast<int>(std::lround(b.x0 * s.width));
    const int x1 = static_cast<int>(std::lround(b.x1 * s.width));
    const int y0 = static_cast<int>(std::lround(b.y0 * s.height));
    const int y1 = static_cast<int>(std::lround(b.y1 * s.height));
    for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(s.width, x1); ++x)
            Put(px, s, x, y, c);
}

// Normal distribution's integral: the Gaussian edge profile.
double Phi(double t) {
    // erfc keeps its precision far below zero, where 1 + erf would cancel out.
    return 0.5 * std::erfc(-t / std::sqrt(2.0));
}

// A turned square on the ground, each pixel sampled at its centre through
// the Gaussian edge profile of each side: near the middle of a side the
// level follows that side's profile alone, so its edge is the smooth edge
// the layout promises.
void DrawSquare(std::vector<uint8_t>& px, Size s, int place, const Rgb& ground, const Rgb& ink) {
    const chart::SquareGeometry g = chart::SquareAt(place, s.width, s.height);
    const double turn = chart::kSquareTurn * 3.14159265358979323846 / 180;
    const double c = std::cos(turn), sn = std::sin(turn), half = g.side / 2;
    const double sigma = chart::kEdgeSigma;
    // A corner lies at most 1.414 * half from the centre, so 1.5 covers any turn; 4 sigma adds the
    // soft edge.
    const int reach = static_cast<int>(std::ceil(half * 1.5 + 4 * sigma));
    for (int y = std::max(0, static_cast<int>(g.cy) - reach);
         y < std::min(s.height, static_cast<int>(g.cy) + reach + 1); ++y)
        for (int x = std::max(0, static_cast<int>(g.cx) - reach);
             x < std::min(s.width, static_cast<int>(g.cx) + reach + 1); ++x) {
            const double dx = x + 0.5 - g.cx, dy = y + 0.5 - g.cy;
            const double u = dx * c - dy * sn, v = dx * sn + dy * c;
            // On the middle of a side one factor is Phi(0) = 0.5 and the other close to 1, giving
            // half ink; at a corner both are 0.5, giving a quarter.
            const double cover =
                Phi((half - std::fabs(u)) / sigma) * Phi((half - std::fabs(v)) / sigma);
            if (cover < 1e-6)
                continue;
            Rgb level{};
            // The blend is made in sRGB levels, not in linear light, and from the given ground
            // rather than from the pixel already there.
            for (int k = 0; k < 3; ++k)
                level[k] = ground[k] + (ink[k] - ground[k]) * cover;
            Put(px, s, x, y, level);
        }
}

} // namespace

std::vector<uint8_t> DrawChart(Size s, unsigned counter) {
    std::vector<uint8_t> px(static_cast<size_t>(s.width) * s.height * 3, 0);
    const Rgb ground = Grey(chart::kGroundL);
    FillBox(px, s, {0, 0, 1, 1}, ground);
    for (int place = 0; place < chart::kPlaces; ++place)
        DrawSquare(px, s, place, ground, Grey(chart::kSquareL));
    // Patches follow the squares because a square's soft margin would write ground colour over
    // them.
    for (int i = 0; i < chart::kGreySteps; ++i)
        FillBox(px, s, chart::GreyPatch(i), Grey(chart::kGreyL[i]));
    for (int i = 0; i < chart::kColours; ++i) {
        const chart::LabColour& lab = chart::kColourLab[i];
        FillBox(px, s, chart::ColourPatch(i), LabToSrgb(lab.L, lab.a, lab.b));
    }
    const chart::Box& box = chart::kCounter;
    DrawCounter(px, s, counter, static_cast<int>(std::lround(box.x0 * s.width)),
                static_cast<int>(std::lround(box.y0 * s.height)),
                static_cast<int>(std::lround((box.x1 - box.x0) * s.width)),
                static_cast<int>(std::lround((box.y1 - box.y0) * s.height)));
    return px;
}

} // namespace camsim
