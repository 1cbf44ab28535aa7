// The raw decoder and the JPEG check fed with arbitrary bytes.
//
// Input: byte 0 picks a raw layout (its index in the table), bytes 1 and 2
// the picture's width and height (1 to 64 each); the rest is the picture.
// The same rest goes through the JPEG check and the JPEG decoder.
//
// Checks beyond the sanitizers (which see any read past the bytes given):
// the raw decoder takes exactly the length width x height x bits / 8 and
// refuses every other, its image is width x height RGB; the check's verdict
// and the decoder agree, and a failed verdict always has a reason.
#include "picture.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const auto& layouts = picture::RawLayouts();
    const picture::RawLayout& layout = layouts[data[0] % layouts.size()];
    const picture::Size pictureSize{data[1] % 64 + 1, data[2] % 64 + 1};
    // A copy of exactly the rest, so that an overread leaves the buffer.
    const std::vector<uint8_t> rest(data + 3, data + size);

    picture::RgbImage image;
    std::string error;
    const bool decoded =
        picture::DecodeRaw(rest.data(), rest.size(), pictureSize, layout, &image, &error);
    const size_t want = picture::RawPictureBytes(pictureSize, layout.bitsPerPixel);
    Check(decoded == (rest.size() == want));
    if (decoded) {
        Check(image.width == pictureSize.width && image.height == pictureSize.height);
        Check(image.pixels.size() == static_cast<size_t>(image.width) * image.height * 3);
    } else {
        Check(!error.empty());
    }
    const picture::PictureCheck raw =
        picture::CheckRaw(rest.size(), pictureSize, layout.pictureType);
    Check(raw.ok == (rest.size() == want));

    const picture::PictureCheck check =
        picture::CheckJpeg(rest.data(), rest.size(), picture::Size{pictureSize.width, 0});
    Check(check.ok == check.reason.empty());
    picture::RgbImage jpeg;
    int warnings = -1;
    const bool jpegDecoded =
        picture::DecodeJpeg(rest.data(), rest.size(), &jpeg, &error, &warnings);
    Check(warnings >= 0);
    if (check.ok)
        Check(jpegDecoded && warnings == 0 && jpeg.width == check.width);
    if (jpegDecoded)
        Check(jpeg.pixels.size() == static_cast<size_t>(jpeg.width) * jpeg.height * 3);
    return 0;
}
