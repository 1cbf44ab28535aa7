// Quality measures of a picture: what a bench engineer looks at when
// focusing a lens and what a production line holds a camera module to.
// Plain computation on decoded 8-bit RGB (picture.h), no GUI, no files.
//
// The measures (docs/pictures.md, "Picture quality", has one line on each):
//  - sharpness: the variance of the Laplacian of the luma (4-neighbour
//    kernel), over the whole picture and over its centre (the middle half
//    in each direction). 0 for a flat picture; the test card gives several
//    thousand; blur lowers it steeply, noise raises it.
//  - relative sharpness: the sharpness over the square of the contrast
//    (below): a gain or an exposure that scales the picture's swing
//    leaves it where it is, so a picture that is not the chart can be
//    compared with itself while a lens is focused. Still a figure of the
//    scene: 0 for a flat picture, (2 - 2 cos(2 pi / T))² for stripes of
//    period T pixels, 20 for white noise, at most 64 (a one-pixel
//    checkerboard). On the chart, MTF50 is the focus measure.
//  - brightness: mean luma (BT.601 weights), 0 to 255.
//  - contrast: standard deviation of the luma, 0 to 127.5.
//  - clipped: per channel, the share of pixels whose channel sits at 0
//    (dark) or 255 (bright) with the whole 3 x 3 block around it at that
//    limit too: an area that lost its detail, not a lone pixel at the
//    limit. `clippedDark` and `clippedBright` are the worst channel's, 0 to
//    1 each. A raw card's bars are at the limits by design: when the
//    picture shows them (card error under kCardShown) they are left out.
//  - colour balance: the mean of each channel, 0 to 255.
//  - test card bars: the mean colour of each of the eight bars of the
//    simulator's test card (the middle of each bar near the top of the
//    picture) and the largest difference of a channel from its nominal
//    level, 0 to 255. A raw grey card's levels are those its type can hold
//    (2 bits: 0, 85, 170, 255), as the card is made of them.
//  - defect pixels: per channel against the pixel's own neighbourhood,
//    clustered and classed (defects.h); the count, the clusters, and the
//    places of the first kMaxDefectsListed.
//  - the test chart (chart.h), when the picture is the chart: MTF50 at the
//    centre and the corners, colour and grey errors, SNR and shading;
//    `chart.found` false with the reason otherwise.
//  - against a reference picture of the same size: PSNR in dB over the
//    three channels and over the luma (kPsnrIdentical for identical
//    pictures), and SSIM of the luma as the usual tools report it (ssim.h),
//    -1 to 1; a picture smaller than SSIM's window is not compared.
//
// Everything is deterministic and reads only the pixels given. Error
// contract: nothing throws; an empty picture gives zero measures, a
// reference of another size gives no PSNR/SSIM and a sentence saying why.
#pragma once

#include "chart.h"
#include "defects.h"
#include "luma.h"
#include "picture.h"

#include <array>
#include <string>
#include <vector>

namespace picture {

constexpr double kPsnrIdentical = 100.0;
constexpr double kCardShown = 32;
// The relative sharpness of a one-pixel checkerboard, the most any picture
// has: its Laplacian is 8 times its swing.
constexpr double kRelativeSharpnessTop = 64; // card error under which the card's bars are there

// What the bars of the test card are held against.
enum class CardKind {
    JpegCard,  // the simulator's JPEG card: levels 16 and 235
    RawColour, // raw colour pattern: levels 0 and 255
    RawGrey,   // raw grey staircase: bar i at (7 - i) * 255 / 7
};
// A card and the bits per pixel of its raw grey levels.
struct Card {
    CardKind kind = CardKind::JpegCard;
    int bits = 8;
    Card(CardKind k = CardKind::JpegCard, int b = 8) : kind(k), bits(b) {}
};
// The card a capture of this picture type is held against (a raw grey
// card with the type's bits per pixel).
Card CardFor(int pictureType);
// The nominal colour of bar i (0 white ... 7 black) of a card.
std::array<double, 3> NominalBar(const Card& card, int bar);

struct QualityMeasures {
    int width = 0, height = 0;
    double sharpness = 0;
    double centreSharpness = 0;
    double relativeSharpness = 0; // sharpness / contrast², 0 to kRelativeSharpnessTop
    double brightness = 0;
    double contrast = 0;
    double clippedDark = 0;  // the worst channel's share
    double clippedBright = 0;
    std::array<double, 3> clippedDarkRgb{};
    std::array<double, 3> clippedBrightRgb{};
    std::array<double, 3> meanRgb{};
    std::array<std::array<double, 3>, 8> bars{};
    double cardError = 0;
    long defectCount = 0;
    long defectSingles = 0, defectPairs = 0, defectClusters = 0; // clusters of 1, 2, 3 or more
    int defectLargest = 0;            // pixels in the largest cluster
    std::vector<DefectPixel> defects; // the first kMaxDefectsListed, row by row

    ChartMeasures chart; // chart.found false, with why, for any other picture

    bool compared = false; // PSNR/SSIM against a reference
    double psnr = 0;     // over R, G and B
    double psnrLuma = 0; // over the luma
    double ssim = 0;
    std::string compareNote; // why there was no comparison, when a reference was given
};

// Every measure of `image`; PSNR and SSIM when `reference` is given.
QualityMeasures MeasureQuality(const RgbImage& image, const Card& card,
                               const RgbImage* reference = nullptr,
                               const DefectSettings& defects = {});

// The parts, for tools that want one of them.
double LaplacianVariance(const RgbImage& image, int x0, int y0, int x1, int y1);
// The relative sharpness over the box [x0, x1) x [y0, y1): the Laplacian's
// variance over the luma's, both inside the box (clipped to the picture);
// 0 for a flat or empty box.
double RelativeSharpness(const RgbImage& image, int x0, int y0, int x1, int y1);
// False with `note` when the sizes differ, a picture is empty or smaller
// than SSIM's window.
bool ComparePictures(const RgbImage& image, const RgbImage& reference, double* psnr,
                     double* psnrLuma, double* ssim, std::string* note);

} // namespace picture
