// The luma of a picture, the one definition every measure reads: BT.601
// weights (0.299 R + 0.587 G + 0.114 B), unrounded, 0 to 255.
//
// Error contract: nothing throws; LumaPlane of an empty picture is empty.
// The caller gives a picture whose pixel buffer holds width x height x 3.
#pragma once

#include "picture.h"

#include <cstdint>
#include <vector>

namespace picture {

inline double Luma(const uint8_t* p) {
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// One float a pixel, row by row: a quarter of what the picture's doubles
// would take, which matters at 5 megapixels; float holds 0 to 255 to
// better than 1e-4 of a level.
inline std::vector<float> LumaPlane(const RgbImage& image) {
    std::vector<float> y(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    const uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < y.size(); ++i, p += 3)
        y[i] = static_cast<float>(Luma(p));
    return y;
}

} // namespace picture
