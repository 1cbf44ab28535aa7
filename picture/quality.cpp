#include "quality.h"

#include "ssim.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace picture {

namespace {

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

// Below a hundredth of a level's variance a picture is flat: a relative
// sharpness would only show rounding.
constexpr double kFlatVariance = 0.01;

bool ValidImage(const RgbImage& image) {
    return !image.Empty() && image.pixels.size() == static_cast<size_t>(image.width) *
                                                        static_cast<size_t>(image.height) * 3;
}

} // namespace

Card CardFor(int pictureType) {
    if (IsJpeg(pictureType))
        return Card(CardKind::JpegCard);
    // The kinds table says which raw types are grey: their usual layout is.
    const PictureTypeKind* type = FindPictureType(pictureType);
    const bool grey = type && type->layout && std::string(type->layout).rfind("grey", 0) == 0;
    return grey ? Card(CardKind::RawGrey, type->bitsPerPixel) : Card(CardKind::RawColour);
}

std::array<double, 3> NominalBar(const Card& card, int bar) {
    const CardKind kind = card.kind;
    // white, yellow, cyan, green, magenta, red, blue, black: red, green and
    // blue are bits 2, 1 and 0.
    static const int masks[8] = {7, 6, 3, 2, 5, 4, 1, 0};
    bar = std::min(7, std::max(0, bar));
    std::array<double, 3> c{};
    if (kind == CardKind::RawGrey) {
        // The card's level in the type's own steps, rounded down as the
        // card is made, then widened to 8 bits as the decoder does.
        const int bits = std::min(8, std::max(1, card.bits));
        const int top = (1 << bits) - 1;
        c.fill(((7 - bar) * top / 7) * 255.0 / top);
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

double RelativeSharpness(const RgbImage& image, int x0, int y0, int x1, int y1) {
    if (!ValidImage(image))
        return 0;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, image.width), y1 = std::min(y1, image.height);
    if (x1 <= x0 || y1 <= y0)
        return 0;
    const std::vector<float> luma = LumaPlane(image);
    double sum = 0, sum2 = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double v = luma[static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                  static_cast<size_t>(x)];
            sum += v, sum2 += v * v;
        }
    const double n = double(x1 - x0) * double(y1 - y0), mean = sum / n;
    const double variance = std::max(0.0, sum2 / n - mean * mean);
    return variance > kFlatVariance
               ? LaplacianVarianceOf(luma, image.width, image.height, x0, y0, x1, y1) / variance
               : 0;
}

bool ComparePictures(const RgbImage& a, const RgbImage& b, double* psnr, double* psnrLuma,
                     double* ssim, std::string* note) {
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
    if (!GaussianSsim(a, b, ssim, note))
        return false;
    double se = 0, seLuma = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 3) {
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
            se += d * d;
        }
        const double d = Luma(&a.pixels[i]) - Luma(&b.pixels[i]);
        seLuma += d * d;
    }
    auto decibels = [](double squares, double n) {
        const double mse = squares / n;
        return mse <= 0 ? kPsnrIdentical
                        : std::min(kPsnrIdentical, 10 * std::log10(255.0 * 255.0 / mse));
    };
    *psnr = decibels(se, double(a.pixels.size()));
    *psnrLuma = decibels(seLuma, double(a.pixels.size() / 3));
    return true;
}

namespace {

// Per channel, the share of pixels at 0 and at 255 whose 3 x 3 block sits
// at that limit whole (the picture's border rows and columns are judged on
// the part of the block inside). Rows before `skipRows` are left out: a raw
// card's bars are at the limits by design.
void MeasureClipping(const RgbImage& image, int skipRows, QualityMeasures* m) {
    const int w = image.width, h = image.height;
    long dark[3] = {0, 0, 0}, bright[3] = {0, 0, 0}, judged = 0;
    for (int y = skipRows; y < h; ++y)
        for (int x = 0; x < w; ++x, ++judged)
            for (int c = 0; c < 3; ++c) {
                const uint8_t v = image.At(x, y)[c];
                if (v != 0 && v != 255)
                    continue;
                bool whole = true;
                for (int dy = -1; dy <= 1 && whole; ++dy)
                    for (int dx = -1; dx <= 1 && whole; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx >= 0 && yy >= skipRows && xx < w && yy < h)
                            whole = image.At(xx, yy)[c] == v;
                    }
                if (whole)
                    ++(v == 0 ? dark : bright)[c];
            }
    if (judged == 0)
        return;
    for (int c = 0; c < 3; ++c) {
        m->clippedDarkRgb[c] = double(dark[c]) / double(judged);
        m->clippedBrightRgb[c] = double(bright[c]) / double(judged);
        m->clippedDark = std::max(m->clippedDark, m->clippedDarkRgb[c]);
        m->clippedBright = std::max(m->clippedBright, m->clippedBrightRgb[c]);
    }
}

} // namespace

QualityMeasures MeasureQuality(const RgbImage& image, const Card& card, const RgbImage* reference,
                               const DefectSettings& defects) {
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
    const uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < n; ++i, p += 3) {
        sum += luma[i];
        sum2 += double(luma[i]) * luma[i];
        rgb[0] += p[0], rgb[1] += p[1], rgb[2] += p[2];
    }
    m.brightness = sum / double(n);
    const double variance = std::max(0.0, sum2 / double(n) - m.brightness * m.brightness);
    m.contrast = std::sqrt(variance);
    m.relativeSharpness = variance > kFlatVariance ? m.sharpness / variance : 0;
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

    // A raw card's bars fill its top third and sit at the limits by design:
    // when the picture shows them (its bars near their levels), they are
    // left out of the clipping; any other picture is judged whole.
    const bool barsShown = card.kind != CardKind::JpegCard && m.cardError < kCardShown;
    MeasureClipping(image, barsShown ? h / 3 : 0, &m);

    DefectTally tally = FindDefects(image, defects);
    m.defectCount = tally.count;
    m.defectSingles = tally.singles;
    m.defectPairs = tally.pairs;
    m.defectClusters = tally.clusters;
    m.defectLargest = tally.largest;
    m.defects = std::move(tally.listed);

    m.chart = MeasureChart(image);

    if (reference) {
        m.compared =
            ComparePictures(image, *reference, &m.psnr, &m.psnrLuma, &m.ssim, &m.compareNote);
    }
    return m;
}

} // namespace picture
