#include "ssim.h"

#include "luma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace picture {
namespace {

// The five local statistics SSIM needs: the means of x and y, and of x²,
// y² and xy.
constexpr int kStats = 5;

std::array<double, kSsimWindow> GaussianWeights() {
    std::array<double, kSsimWindow> w{};
    const int r = kSsimWindow / 2;
    double sum = 0;
    for (int i = 0; i < kSsimWindow; ++i) {
        const double d = i - r;
        w[static_cast<size_t>(i)] = std::exp(-d * d / (2 * kSsimSigma * kSsimSigma));
        sum += w[static_cast<size_t>(i)];
    }
    for (double& v : w)
        v /= sum;
    return w;
}

// One row of both pictures filtered along the row, for every place where
// the window fits: out[s * ow + x] for each statistic s.
void FilterRow(const float* x, const float* y, int ow, const std::array<double, kSsimWindow>& w,
               double* out) {
    for (int i = 0; i < ow; ++i) {
        double s[kStats] = {0, 0, 0, 0, 0};
        for (int k = 0; k < kSsimWindow; ++k) {
            const double a = x[i + k], b = y[i + k], wk = w[static_cast<size_t>(k)];
            s[0] += wk * a, s[1] += wk * b;
            s[2] += wk * a * a, s[3] += wk * b * b, s[4] += wk * a * b;
        }
        for (int st = 0; st < kStats; ++st)
            out[static_cast<size_t>(st) * static_cast<size_t>(ow) + static_cast<size_t>(i)] = s[st];
    }
}

// The sum of the SSIM map over one output row, from its five statistics.
double RowSum(const double* m, int ow) {
    constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
    constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
    const size_t n = static_cast<size_t>(ow);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double mx = m[i], my = m[n + i];
        const double vx = m[2 * n + i] - mx * mx, vy = m[3 * n + i] - my * my;
        const double cov = m[4 * n + i] - mx * my;
        sum += ((2 * mx * my + kC1) * (2 * cov + kC2)) /
               ((mx * mx + my * my + kC1) * (vx + vy + kC2));
    }
    return sum;
}

} // namespace

// The window is separable: each row is filtered along x once, into a ring
// of the last 11 rows, and each output row sums its 11 rows down y. Memory
// stays at 11 filtered rows whatever the picture's height, where whole
// filtered planes of a 5-megapixel picture took hundreds of megabytes.
bool GaussianSsim(const RgbImage& image, const RgbImage& reference, double* ssim,
                  std::string* note) {
    auto refuse = [&](const std::string& why) {
        if (note)
            *note = why;
        return false;
    };
    if (image.width != reference.width || image.height != reference.height)
        return refuse("the pictures differ in size (" + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " against " +
                      std::to_string(reference.width) + " x " +
                      std::to_string(reference.height) + ")");
    if (image.width < kSsimWindow || image.height < kSsimWindow)
        return refuse("the picture is smaller than SSIM's 11 x 11 window");
    const int w = image.width, h = image.height;
    const int ow = w - kSsimWindow + 1;
    const size_t rowSize = static_cast<size_t>(kStats) * static_cast<size_t>(ow);
    const std::array<double, kSsimWindow> weights = GaussianWeights();
    const std::vector<float> x = LumaPlane(image), y = LumaPlane(reference);
    std::vector<double> ring(rowSize * kSsimWindow), column(rowSize);
    double sum = 0;
    for (int r = 0; r < h; ++r) {
        const size_t at = static_cast<size_t>(r) * static_cast<size_t>(w);
        FilterRow(&x[at], &y[at], ow, weights, &ring[static_cast<size_t>(r % kSsimWindow) * rowSize]);
        if (r < kSsimWindow - 1)
            continue;
        const int top = r - kSsimWindow + 1;
        std::fill(column.begin(), column.end(), 0.0);
        for (int k = 0; k < kSsimWindow; ++k) {
            const double wk = weights[static_cast<size_t>(k)];
            const double* row = &ring[static_cast<size_t>((top + k) % kSsimWindow) * rowSize];
            for (size_t i = 0; i < rowSize; ++i)
                column[i] += wk * row[i];
        }
        sum += RowSum(column.data(), ow);
    }
    const int oh = h - kSsimWindow + 1;
    *ssim = sum / (static_cast<double>(ow) * static_cast<double>(oh));
    return true;
}

} // namespace picture
