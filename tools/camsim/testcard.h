// Pictures that the simulator serves: a JPEG test card with a visible
// picture counter, and raw pictures of the size the camera would send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct Size {
    int width = 0;
    int height = 0;
};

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
std::vector<uint8_t> MakeTestCard(Size size, unsigned counter, size_t padTo, std::string& error);

// A raw picture of exactly width * height * bits / 8 bytes, a pattern that
// changes with the counter.
std::vector<uint8_t> MakeRawPicture(Size size, int bitsPerPixel, unsigned counter);

} // namespace camsim
