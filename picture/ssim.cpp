#include "ssim.h"

#include "quality.h"

#include <cmath>
#include <vector>

namespace picture {
namespace {

using Plane = std::vector<double>;

Plane LumaPlane(const RgbImage& image) {
    Plane out(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = Luma(&image.pixels[i * 3]);
    return out;
}

std::vector<double> GaussianWeights() {
    std::vector<double> w(kSsimWindow);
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

// The window's weighted mean of `plane` at every place where it fits
// wholly: (width - 10) x (height - 10) values. Separable: rows, then
// columns.
Plane Filter(const Plane& plane, int width, int height, const std::vector<double>& w) {
    const int n = kSsimWindow;
    const int ow = width - n + 1, oh = height - n + 1;
    Plane rows(static_cast<size_t>(ow) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const double* in = &plane[static_cast<size_t>(y) * static_cast<size_t>(width)];
        for (int x = 0; x < ow; ++x) {
            double s = 0;
            for (int k = 0; k < n; ++k)
                s += w[static_cast<size_t>(k)] * in[x + k];
            rows[static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)] = s;
        }
    }
    Plane out(static_cast<size_t>(ow) * static_cast<size_t>(oh));
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            double s = 0;
            for (int k = 0; k < n; ++k)
                s += w[static_cast<size_t>(k)] *
                     rows[static_cast<size_t>(y + k) * static_cast<size_t>(ow) + static_cast<size_t>(x)];
            out[static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)] = s;
        }
    return out;
}

Plane Product(const Plane& a, const Plane& b) {
    Plane out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] * b[i];
    return out;
}

} // namespace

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
    const std::vector<double> weights = GaussianWeights();
    const Plane x = LumaPlane(image), y = LumaPlane(reference);
    const Plane mx = Filter(x, w, h, weights), my = Filter(y, w, h, weights);
    const Plane xx = Filter(Product(x, x), w, h, weights);
    const Plane yy = Filter(Product(y, y), w, h, weights);
    const Plane xy = Filter(Product(x, y), w, h, weights);
    constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
    constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (size_t i = 0; i < mx.size(); ++i) {
        const double vx = xx[i] - mx[i] * mx[i], vy = yy[i] - my[i] * my[i];
        const double cov = xy[i] - mx[i] * my[i];
        sum += ((2 * mx[i] * my[i] + kC1) * (2 * cov + kC2)) /
               ((mx[i] * mx[i] + my[i] * my[i] + kC1) * (vx + vy + kC2));
    }
    *ssim = sum / static_cast<double>(mx.size());
    return true;
}

} // namespace picture
