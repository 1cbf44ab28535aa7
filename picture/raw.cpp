// Raw pictures: the table of pixel layouts and the decoder.
#include "picture.h"

#include "read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace picture {

namespace {

using W = RawLayout::Word;

// The pixel layouts, grouped by picture type; each type's first row is the
// usual layout and the one taken when nobody says otherwise. The layout
// table of docs/pictures.md is this one in words.
//
// Grey: one level a pixel, the first pixel of a byte in its high bits (the
// order of a bit stream read from the top), or in its low bits.
// 12 bits: red, green and blue 4 bits each, two pixels in three bytes:
// the nibbles in order high nibble first (R0G0 B0R1 G1B1, a 12-bit stream),
// low nibble first, or each pixel R<<8|G<<4|B in a little-endian 24-bit word
// (pixel 0 in the low 12 bits).
// 16 bits: 5-6-5, red (or blue) in the high bits; high byte first, as image
// sensors send it, or low byte first, as a PC stores it.
const std::vector<RawLayout> kLayouts = {
    {"grey2", "2-bit grey, first pixel in the high bits", 1, 2, true, W::None, false, 0, 0, 0},
    {"grey2-low", "2-bit grey, first pixel in the low bits", 1, 2, false, W::None, false, 0, 0, 0},
    {"grey4", "4-bit grey, first pixel in the high bits", 2, 4, true, W::None, false, 0, 0, 0},
    {"grey4-low", "4-bit grey, first pixel in the low bits", 2, 4, false, W::None, false, 0, 0, 0},
    {"grey8", "8-bit grey", 3, 8, true, W::None, false, 0, 0, 0},
    {"rgb444", "RGB 4-4-4, nibbles high first (R0G0 B0R1 G1B1)", 5, 12, true, W::Nibbles12High,
     false, 4, 4, 4},
    {"bgr444", "BGR 4-4-4, nibbles high first (B0G0 R0B1 G1R1)", 5, 12, true, W::Nibbles12High,
     true, 4, 4, 4},
    {"rgb444-low", "RGB 4-4-4, nibbles low first (G0R0 R1B0 B1G1)", 5, 12, true, W::Nibbles12Low,
     false, 4, 4, 4},
    {"rgb444-le", "RGB 4-4-4, pixel pairs in little-endian 24-bit words", 5, 12, true,
     W::Pairs12Little, false, 4, 4, 4},
    {"rgb565-be", "RGB 5-6-5, high byte first", 6, 16, true, W::BigEndian16, false, 5, 6, 5},
    {"rgb565-le", "RGB 5-6-5, low byte first", 6, 16, true, W::LittleEndian16, false, 5, 6, 5},
    {"bgr565-be", "BGR 5-6-5, high byte first", 6, 16, true, W::BigEndian16, true, 5, 6, 5},
    {"bgr565-le", "BGR 5-6-5, low byte first", 6, 16, true, W::LittleEndian16, true, 5, 6, 5},
};

// A level of `bits` bits widened to 8 by repeating its bits.
uint8_t Widen(uint32_t value, int bits) {
    uint32_t v = 0;
    int have = 0;
    while (have < 8) {
        v = (v << bits) | value;
        have += bits;
    }
    return static_cast<uint8_t>(v >> (have - 8));
}

// The `bits`-bit value of pixel `i`. The caller has checked the length, so
// every byte named here exists; the index check stays as a guard.
uint32_t PixelValue(const uint8_t* data, size_t size, size_t i, const RawLayout& l) {
    auto byte = [&](size_t n) -> uint32_t { return n < size ? data[n] : 0; };
    switch (l.word) {
    case W::None: {
        const int bits = l.bitsPerPixel;
        const size_t perByte = static_cast<size_t>(8 / bits);
        const uint32_t b = byte(i / perByte);
        const int slot = static_cast<int>(i % perByte);
        const int shift = l.firstPixelHigh ? 8 - bits - slot * bits : slot * bits;
        return (b >> shift) & ((1u << bits) - 1);
    }
    case W::BigEndian16:
        return byte(2 * i) << 8 | byte(2 * i + 1);
    case W::LittleEndian16:
        return byte(2 * i) | byte(2 * i + 1) << 8;
    case W::Nibbles12High: {
        const size_t k = i / 2 * 3;
        const uint32_t w = byte(k) << 16 | byte(k + 1) << 8 | byte(k + 2);
        return i % 2 == 0 ? w >> 12 : w & 0xFFF;
    }
    case W::Nibbles12Low: {
        // The six nibbles in order, each byte's low nibble first.
        const size_t k = i / 2 * 3;
        const uint32_t b0 = byte(k), b1 = byte(k + 1), b2 = byte(k + 2);
        if (i % 2 == 0)
            return (b0 & 15) << 8 | (b0 >> 4) << 4 | (b1 & 15);
        return (b1 >> 4) << 8 | (b2 & 15) << 4 | (b2 >> 4);
    }
    case W::Pairs12Little: {
        const size_t k = i / 2 * 3;
        const uint32_t w = byte(k) | byte(k + 1) << 8 | byte(k + 2) << 16;
        return i % 2 == 0 ? w & 0xFFF : w >> 12;
    }
    }
    return 0;
}

} // namespace

std::string Grouped(uint64_t n) {
    return files::GroupedBytes(n);
}

const std::vector<RawLayout>& RawLayouts() {
    return kLayouts;
}

std::vector<const RawLayout*> LayoutsFor(int pictureType) {
    std::vector<const RawLayout*> out;
    for (const RawLayout& l : kLayouts)
        if (l.pictureType == pictureType)
            out.push_back(&l);
    return out;
}

const RawLayout* DefaultLayout(int pictureType) {
    const PictureTypeKind* kind = FindPictureType(pictureType);
    return kind && kind->layout ? FindLayout(kind->layout) : nullptr;
}

const RawLayout* FindLayout(const std::string& id) {
    for (const RawLayout& l : kLayouts)
        if (id == l.id)
            return &l;
    return nullptr;
}

size_t RawPictureBytes(Size size, int bitsPerPixel) {
    if (size.width <= 0 || size.height <= 0 || bitsPerPixel <= 0)
        return 0;
    const uint64_t bits = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) *
                          static_cast<uint64_t>(bitsPerPixel);
    return static_cast<size_t>((bits + 7) / 8);
}

bool DecodeRaw(const uint8_t* data, size_t size, Size pictureSize, const RawLayout& layout,
               RgbImage* image, std::string* error) {
    // Sizes far beyond any camera's are refused before anything is reserved.
    if (pictureSize.width <= 0 || pictureSize.height <= 0 || pictureSize.width > kMaxPictureSide ||
        pictureSize.height > kMaxPictureSide) {
        *error = "a raw picture of " + std::to_string(pictureSize.width) + " x " +
                 std::to_string(pictureSize.height) + " pixels cannot be decoded";
        return false;
    }
    const size_t want = RawPictureBytes(pictureSize, layout.bitsPerPixel);
    if (size != want) {
        *error = "the raw picture has " + Grouped(size) + " bytes, not the " + Grouped(want) +
                 " of " + std::to_string(pictureSize.width) + " x " +
                 std::to_string(pictureSize.height) + " pixels at " +
                 std::to_string(layout.bitsPerPixel) + " bits";
        return false;
    }
    if (size > 0 && data == nullptr) {
        *error = "no raw picture data";
        return false;
    }
    const size_t count = static_cast<size_t>(pictureSize.width) * pictureSize.height;
    RgbImage out;
    out.width = pictureSize.width;
    out.height = pictureSize.height;
    out.pixels.resize(count * 3);
    const int r = layout.redBits, g = layout.greenBits, b = layout.blueBits;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = PixelValue(data, size, i, layout);
        uint8_t* p = &out.pixels[i * 3];
        if (layout.word == W::None) {
            p[0] = p[1] = p[2] = Widen(v, layout.bitsPerPixel);
            continue;
        }
        // The channel in the high bits first: red, or blue for BGR.
        const int highBits = layout.bgr ? b : r, lowBits = layout.bgr ? r : b;
        const uint32_t high = v >> (g + lowBits) & ((1u << highBits) - 1);
        const uint32_t mid = v >> lowBits & ((1u << g) - 1);
        const uint32_t low = v & ((1u << lowBits) - 1);
        const uint8_t red = Widen(layout.bgr ? low : high, r);
        const uint8_t blue = Widen(layout.bgr ? high : low, b);
        p[0] = red;
        p[1] = Widen(mid, g);
        p[2] = blue;
    }
    *image = std::move(out);
    return true;
}

bool DecodeRawFile(const std::string& path, int resolutionCode, int pictureType,
                   const RawLayout* layout, RgbImage* image, std::string* error) {
    Size size;
    if (!ResolutionSize(resolutionCode, &size)) {
        *error = "unknown resolution code " + std::to_string(resolutionCode);
        return false;
    }
    if (RawBitsPerPixel(pictureType) == 0) {
        *error = "picture type " + std::to_string(pictureType) + " is not a raw type";
        return false;
    }
    if (layout == nullptr)
        layout = DefaultLayout(pictureType);
    if (layout->pictureType != pictureType) {
        *error =
            std::string("layout ") + layout->id + " is not one of " + PictureTypeLabel(pictureType);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, error))
        return false;
    std::string why;
    if (!DecodeRaw(bytes.data(), bytes.size(), size, *layout, image, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::string text;
    if (files::ReadFileBounded(path, files::kMaxPictureFileBytes, "'" + path + "'", &text, error) !=
        files::ReadOutcome::Read)
        return false;
    bytes->assign(text.begin(), text.end());
    return true;
}

} // namespace picture
