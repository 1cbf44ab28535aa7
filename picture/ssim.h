// Structural similarity (SSIM) of two pictures' luma as the usual image
// tools report it: local means, variances and covariance under a Gaussian
// window of sigma 1.5 cut at 11 x 11 (weights summing to 1), constants
// C1 = (0.01 L)^2 and C2 = (0.03 L)^2 with L = 255, variances without the
// sample correction, and the mean of the SSIM map over every place where
// the window lies wholly inside the picture (no padding at the edges).
// Luma is BT.601 (quality.h's Luma), unrounded.
//
// Error contract: false with one sentence in *note (when not null) when
// the pictures differ in size or either side is shorter than the window
// (11 pixels); *ssim is then untouched. Nothing throws.
#pragma once

#include "picture.h"

#include <string>

namespace picture {

constexpr int kSsimWindow = 11;
constexpr double kSsimSigma = 1.5;

bool GaussianSsim(const RgbImage& image, const RgbImage& reference, double* ssim,
                  std::string* note);

} // namespace picture
