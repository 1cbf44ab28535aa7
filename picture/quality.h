// Quality measures of a picture: what a bench engineer looks at when
// focusing a lens and what a production line holds a camera module to.
// Plain computation on decoded 8-bit RGB (picture.h), no GUI, no files.
//
// The measures (docs/pictures.md, "Picture quality", has one line on each):
//  - sharpness: the variance of the Laplacian of the luma (4-neighbour
//    kernel), over the whole picture and over its centre (the middle half
//    in each direction). 0 for a flat picture; the test card gives several
//    thousand; blur lowers it steeply, noise raises it.
//  - brightness: mean luma (BT.601 weights), 0 to 255.
//  - contrast: standard deviation of the luma, 0 to 127.5.
//  - clipped: shares of pixels with a channel at 0 (dark) and at 255
//    (bright), 0 to 1 each.
//  - colour balance: the mean of each channel, 0 to 255.
//  - test card bars: the mean colour of each of the eight bars of the
//    simulator's test card (the middle of each bar near the top of the
//    picture) and the largest difference of a channel from its nominal
//    level, 0 to 255.
//  - defect pixels: pixels whose luma is brighter than the brightest of
//    their 8 neighbours, or darker than the darkest, by more than
//    kDefectThreshold; the count and the first kMaxDefectPositions places
//    (edge pixels are not judged).
//  - against a reference picture of the same size: PSNR over the three
//    channels in dB (kPsnrIdentical for identical pictures), and SSIM of the
//    luma (8 x 8 windows, step 4), -1 to 1.
//
// Everything is deterministic and reads only the pixels given. Error
// contract: nothing throws; an empty picture gives zero measures, a
// reference of another size gives no PSNR/SSIM and a sentence saying why.
#pragma once

#include "picture.h"

#include <array>
#include <string>
#include <vector>

namespace picture {

constexpr int kDefectThreshold = 64;
constexpr size_t kMaxDefectPositions = 64;
constexpr double kPsnrIdentical = 100.0;

// What the bars of the test card are held against.
enum class CardKind {
    JpegCard,  // the simulator's JPEG card: levels 16 and 235
    RawColour, // raw colour pattern: levels 0 and 255
    RawGrey,   // raw grey staircase: bar i at (7 - i) * 255 / 7
};
// The card a capture of this picture type is held against.
CardKind CardKindFor(int pictureType);
// The nominal colour of bar i (0 white ... 7 black) of a card.
std::array<double, 3> NominalBar(CardKind kind, int bar);

struct DefectPixel {
    int x = 0, y = 0;
    int luma = 0;
    int neighbours = 0; // the brightest (for a bright defect) or darkest neighbour
};

struct QualityMeasures {
    int width = 0, height = 0;
    double sharpness = 0;
    double centreSharpness = 0;
    double brightness = 0;
    double contrast = 0;
    double clippedDark = 0;
    double clippedBright = 0;
    std::array<double, 3> meanRgb{};
    std::array<std::array<double, 3>, 8> bars{};
    double cardError = 0;
    long defectCount = 0;
    std::vector<DefectPixel> defects; // the first kMaxDefectPositions, row by row

    bool compared = false; // PSNR/SSIM against a reference
    double psnr = 0;
    double ssim = 0;
    std::string compareNote; // why there was no comparison, when a reference was given
};

// Luma of one pixel, 0 to 255 (BT.601: 0.299 R + 0.587 G + 0.114 B).
inline double Luma(const uint8_t* p) {
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Every measure of `image`; PSNR and SSIM when `reference` is given.
QualityMeasures MeasureQuality(const RgbImage& image, CardKind card,
                               const RgbImage* reference = nullptr);

// The parts, for tools that want one of them.
double LaplacianVariance(const RgbImage& image, int x0, int y0, int x1, int y1);
// False with `note` when the sizes differ or a picture is empty.
bool ComparePictures(const RgbImage& image, const RgbImage& reference, double* psnr, double* ssim,
                     std::string* note);

} // namespace picture
