#include "quality.h"

#include <algorithm>
#include <cmath>

namespace picture {

namespace {

std::vector<float> LumaPlane(const RgbImage& image) {
    std::vector<float> y(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    const uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < y.size(); ++i, p += 3)
        y[i] = static_cast<float>(Luma(p));
    return y;
}

// Variance of the 4-neighbour Laplacian over the inner pixels of the box
// [x0, x1) x [y0, y1), clipped to the picture's inside.
double LaplacianVarianceOf(const std::vector<float>& luma, int width, int height, int x0, int y0,
                           int x1, int y1) {
    x0 = std::max(x0, 1), y0 = std::max(y0, 1);
    x1 = std::min(x1, width - 1), y1 = std::min(y1, height - 1);
    if (x1 <= x0 || y1 <= y0)
        return 0;
    double sum = 0, sum2 = 0;
    for (int y = y0; y < y1; ++y) {
        const float* row = &luma[static_cast<size_t>(y) * width];
        const float* up = row - width;
        const float* down = row + width;
        for (int x = x0; x < x1; ++x) {
            const double l = up[x] + down[x] + row[x - 1] + row[x + 1] - 4.0 * row[x];
            sum += l;
            sum2 += l * l;
        }
    }
    const double n = double(x1 - x0) * double(y1 - y0);
    const double mean = sum / n;
    return std::max(0.0, sum2 / n - mean * mean);
}

bool ValidImage(const RgbImage& image) {
    return !image.Empty() && image.pixels.size() == static_cast<size_t>(image.width) *
                                                        static_cast<size_t>(image.height) * 3;
}

} // namespace

CardKind CardKindFor(int pictureType) {
    if (IsJpeg(pictureType))
        return CardKind::JpegCard;
    return pictureType == 5 || pictureType == 6 ? CardKind::RawColour : CardKind::RawGrey;
}

std::array<double, 3> NominalBar(CardKind kind, int bar) {
    // white, yellow, cyan, green, magenta, red, blue, black: red, green and
    // blue are bits 2, 1 and 0.
    static const int masks[8] = {7, 6, 3, 2, 5, 4, 1, 0};
    bar = std::min(7, std::max(0, bar));
    std::array<double, 3> c{};
    if (kind == CardKind::RawGrey) {
        c.fill((7 - bar) * 255.0 / 7);
        return c;
    }
    const double low = kind == CardKind::JpegCard ? 16 : 0;
    const double high = kind == CardKind::JpegCard ? 235 : 255;
    for (int ch = 0; ch < 3; ++ch)
        c[ch] = (masks[bar] >> (2 - ch) & 1) ? high : low;
    return c;
}

double LaplacianVariance(const RgbImage& image, int x0, int y0, int x1, int y1) {
    if (!ValidImage(image))
        return 0;
    return LaplacianVarianceOf(LumaPlane(image), image.width, image.height, x0, y0, x1, y1);
}

bool ComparePictures(const RgbImage& a, const RgbImage& b, double* psnr, double* ssim,
                     std::string* note) {
    if (!ValidImage(a) || !ValidImage(b)) {
        *note = "a picture to compare is empty";
        return false;
    }
    if (a.width != b.width || a.height != b.height) {
        *note = "the reference picture is " + std::to_string(b.width) + " x " +
                std::to_string(b.height) + ", this picture " + std::to_string(a.width) + " x " +
                std::to_string(a.height);
        return false;
    }
    double se = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        se += d * d;
    }
    const double mse = se / double(a.pixels.size());
    *psnr =
        mse <= 0 ? kPsnrIdentical : std::min(kPsnrIdentical, 10 * std::log10(255.0 * 255.0 / mse));

    // SSIM of the luma over 8 x 8 windows every 4 pixels (the whole picture
    // as one window when it is smaller).
    const std::vector<float> la = LumaPlane(a), lb = LumaPlane(b);
    const int w = a.width, h = a.height;
    const int win = std::min({8, w, h}), step = std::max(1, win / 2);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    long windows = 0;
    for (int y0 = 0; y0 + win <= h; y0 += step)
        for (int x0 = 0; x0 + win <= w; x0 += step) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = y0; y < y0 + win; ++y)
                for (int x = x0; x < x0 + win; ++x) {
                    const double va = la[static_cast<size_t>(y) * w + x];
                    const double vb = lb[static_cast<size_t>(y) * w + x];
                    sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
                }
            const double n = double(win) * win;
            const double ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total +=
                (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    *ssim = windows ? total / double(windows) : 1.0;
    return true;
}

QualityMeasures MeasureQuality(const RgbImage& image, CardKind card, const RgbImage* reference) {
    QualityMeasures m;
    if (!ValidImage(image)) {
        if (reference)
            m.compareNote = "the picture is empty";
        return m;
    }
    const int w = image.width, h = image.height;
    m.width = w, m.height = h;
    const std::vector<float> luma = LumaPlane(image);
    const size_t n = luma.size();

    m.sharpness = LaplacianVarianceOf(luma, w, h, 0, 0, w, h);
    m.centreSharpness = LaplacianVarianceOf(luma, w, h, w / 4, h / 4, w - w / 4, h - h / 4);

    double sum = 0, sum2 = 0;
    double rgb[3] = {0, 0, 0};
    size_t dark = 0, bright = 0;
    const uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < n; ++i, p += 3) {
        sum += luma[i];
        sum2 += double(luma[i]) * luma[i];
        rgb[0] += p[0], rgb[1] += p[1], rgb[2] += p[2];
        dark += (p[0] == 0 || p[1] == 0 || p[2] == 0) ? 1 : 0;
        bright += (p[0] == 255 || p[1] == 255 || p[2] == 255) ? 1 : 0;
    }
    m.brightness = sum / double(n);
    m.contrast = std::sqrt(std::max(0.0, sum2 / double(n) - m.brightness * m.brightness));
    m.clippedDark = double(dark) / double(n);
    m.clippedBright = double(bright) / double(n);
    for (int c = 0; c < 3; ++c)
        m.meanRgb[c] = rgb[c] / double(n);

    // Bars: the middle half of each bar, from 1/12 to 1/4 of the height
    // (above the counter of the JPEG card, inside the raw pattern's bars).
    const int by0 = h / 12, by1 = std::max(by0 + 1, h / 4);
    for (int bar = 0; bar < 8; ++bar) {
        const int bx0 = w * bar / 8, bx1 = w * (bar + 1) / 8;
        const int x0 = bx0 + (bx1 - bx0) / 4, x1 = std::max(x0 + 1, bx1 - (bx1 - bx0) / 4);
        double s[3] = {0, 0, 0};
        long count = 0;
        for (int y = by0; y < by1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x, ++count) {
                const uint8_t* q = image.At(x, y);
                s[0] += q[0], s[1] += q[1], s[2] += q[2];
            }
        const std::array<double, 3> nominal = NominalBar(card, bar);
        for (int c = 0; c < 3; ++c) {
            m.bars[bar][c] = count ? s[c] / double(count) : 0;
            m.cardError = std::max(m.cardError, std::fabs(m.bars[bar][c] - nominal[c]));
        }
    }

    // Defect pixels, judged on the integer luma against the 8 neighbours.
    std::vector<int> li(n);
    for (size_t i = 0; i < n; ++i)
        li[i] = static_cast<int>(std::lround(luma[i]));
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int v = li[static_cast<size_t>(y) * w + x];
            int lo = 255, hi = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) {
                        const int u = li[static_cast<size_t>(y + dy) * w + x + dx];
                        lo = std::min(lo, u), hi = std::max(hi, u);
                    }
            const bool hot = v > hi + kDefectThreshold, cold = v < lo - kDefectThreshold;
            if (!hot && !cold)
                continue;
            if (m.defects.size() < kMaxDefectPositions)
                m.defects.push_back({x, y, v, hot ? hi : lo});
            ++m.defectCount;
        }

    if (reference) {
        m.compared = ComparePictures(image, *reference, &m.psnr, &m.ssim, &m.compareNote);
    }
    return m;
}

} // namespace picture
