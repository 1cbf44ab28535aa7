// Pictures that the simulator serves: a JPEG test card (or the test chart,
// chart_render.h) with a visible picture counter, and raw pictures of the
// size the camera would send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct PictureFaults; // picture_faults.h
struct PixelPosition;

struct Size {
    int width = 0;
    int height = 0;
};

// What a generated picture shows: the test card (colour bars, a ramp, the
// counter) or the test chart (--chart: squares for the MTF, grey steps,
// colour patches, a flat ground; picture/chart_layout.h).
enum class Scene { Card, Chart };

// Picture size for a camera resolution code: 1 80x60, 3 160x120, 5 320x240,
// 7 640x480. Any other code gives 160x120 and sets *known to false.
Size ResolutionSize(int code, bool* known = nullptr);

// Bits per pixel of a raw picture type: 1 2-bit grey, 2 4-bit grey, 3 8-bit
// grey, 5 12-bit colour, 6 16-bit colour; anything else is taken as 8 bits.
int RawBitsPerPixel(int pictureType);

// A baseline JPEG of the given size: colour bars, a grey ramp and the
// counter drawn in large digits. When padTo is larger than the encoded
// picture, comment segments right after the start marker bring the file to
// about padTo bytes. Returns an empty vector (and an error text) on failure.
// `faults` (may be null) are played on the card before it is encoded
// (picture_faults.h); `placed` (may be null) gets the stuck and dead pixels.
// With Scene::Chart the chart is encoded in place of the card.
std::vector<uint8_t> MakeTestCard(Size size, unsigned counter, size_t padTo, std::string& error,
                                  const PictureFaults* faults = nullptr,
                                  std::vector<PixelPosition>* placed = nullptr,
                                  Scene scene = Scene::Card);
// The card's (or chart's) pixels before encoding (8-bit RGB), faults played.
std::vector<uint8_t> TestCardPixels(Size size, unsigned counter, const PictureFaults* faults,
                                    std::vector<PixelPosition>* placed = nullptr,
                                    Scene scene = Scene::Card);

// The counter in white digits, as large as fit, centred on a black box
// filling [x0, x0 + w) x [y0, y0 + h) of 8-bit RGB pixels.
void DrawCounter(std::vector<uint8_t>& pixels, Size size, unsigned counter, int x0, int y0, int w,
                 int h);

// The raw test pattern, the same picture in every raw type and layout, given
// as the level of one channel at (x, y), `bits` bits wide (0 .. 2^bits - 1).
// `channel` is 0 red, 1 green, 2 blue; grey types ask for channel 0 with
// grey true. Three bands from the top:
//  - colour bars, 8 of them across: white, yellow, cyan, green, magenta,
//    red, blue, black (each channel 0 or its top level); grey: a staircase
//    from white down to black, bar i at (7 - i) * top / 7;
//  - a ramp from 0 on the left to the top level on the right:
//    x * 2^bits / width;
//  - a fine pattern that changes from pixel to pixel:
//    (x + 3 * y + 5 * channel) mod 2^bits.
unsigned RawPatternLevel(Size size, int x, int y, int channel, int bits, bool grey);

// The raw layouts camsim can serve ("grey2", "rgb565-be", ...; README),
// and the picture type each belongs to. False for an unknown name.
bool RawLayoutType(const std::string& layout, int* pictureType);
// The layout served for a type when none is asked for.
const char* DefaultRawLayout(int pictureType);

// The test pattern of a raw picture type in `layout` (empty: the type's
// usual one), exactly width * height * bits / 8 bytes. An unknown type is
// served as 8-bit grey. With `faults` that do something, the pattern is
// widened to 8 bits, the faults are played on it as on picture `counter`,
// and it is cut back to the type's bits (grey: the luma). With
// Scene::Chart the chart is drawn at 8 bits, faulted, and cut back so.
std::vector<uint8_t> MakeRawPicture(Size size, int pictureType, const std::string& layout,
                                    const PictureFaults* faults = nullptr, unsigned counter = 0,
                                    std::vector<PixelPosition>* placed = nullptr,
                                    Scene scene = Scene::Card);

} // namespace camsim
