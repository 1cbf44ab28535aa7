// Pictures as the camera sends them: the check that a picture file is a
// whole, good picture of the size asked for; raw pictures turned into RGB;
// JPEG decoded; PNG and BMP written. No GUI and no port: the capture session,
// tarvik-snap and the window's picture viewer all use this one code.
//
// Raw pictures have no header: the resolution code and the picture type that
// were asked for give width, height and bits per pixel, and a layout (one
// row of RawLayouts(), the one table of pixel layouts) says how the bits of
// each pixel lie in the bytes. Where the camera's type leaves the layout
// open, the first layout of the type is the usual one and the others are
// the alternatives seen in practice, so that a wrong guess costs a click.
//
// Error contract
// --------------
// Nothing here throws, logs or aborts, whatever bytes it is given: every
// function takes its input as untrusted. Decoding and the check never read
// outside the bytes given; a raw picture whose length is not exactly width
// x height x bits / 8 is refused (false and a sentence in *error), never
// decoded in part. CheckPicture always gives a verdict: `ok` false with a
// reason in words ("JPEG ends without EOI after 48,000 bytes", "raw picture
// is 200 bytes short"); the file is only read, never changed or removed.
// What a picture may cost is bounded before it is spent: no picture larger
// than kMaxPictureSide on either side is decoded (JPEG, PNG or raw; the
// check refuses it too), and a JPEG with more than kMaxJpegScans scans is
// given up at the scan after the last one allowed.
// The writers (WritePng, WriteBmp) write the file whole or not at all (a
// temporary file beside it, renamed) and on failure leave *error one
// sentence naming the file and the reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kinds.h"

namespace picture {

// The largest picture decoded, shown or checked: no side over 4,096 pixels,
// so at most 16,777,216 pixels (48 MiB as RGB). That is fifty times the
// camera's largest resolution (640 x 480) and far below what would strain
// the machine; a header that claims more (a flipped bit on a noisy line can
// claim 65,500 x 65,500 in a file of a few hundred bytes) is refused before
// anything is reserved.
constexpr int kMaxPictureSide = 4096;
// The most scans a JPEG may have. A baseline JPEG has one, a progressive one
// about ten (libjpeg's usual script writes 10 for colour, 6 for grey); every
// further scan costs a pass over the whole picture (about 17 ms at 4,096 x
// 4,096), so a file that repeats a scan thousands of times would keep the
// decoder busy for minutes.
constexpr int kMaxJpegScans = 100;

// A flag another thread may raise to stop a decode under way; the decode
// then fails with "decoding was stopped".
using StopFlag = std::atomic<bool>;

// 8-bit RGB, rows top to bottom, three bytes a pixel, no padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    bool Empty() const { return width <= 0 || height <= 0; }
    const uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3];
    }
};

struct Size {
    int width = 0;
    int height = 0;
};

// The camera's resolution codes and picture types, their names, sizes and
// bits per pixel: the one table of picture kinds (kinds.h).

// How the pixels of one raw type lie in its bytes.
struct RawLayout {
    const char* id;    // short name for options and files: "rgb565-be"
    const char* label; // for a person: "RGB 5-6-5, high byte first"
    int pictureType;
    int bitsPerPixel;
    // Grey types under 8 bits: the first pixel of a byte in its high bits.
    bool firstPixelHigh;
    // 12 and 16 bits: how a pixel's bits are gathered from the bytes.
    enum class Word {
        None,        // grey
        BigEndian16, // 16 bits: high byte first
        LittleEndian16,
        Nibbles12High, // 12 bits: two pixels in three bytes, nibbles high first (R0G0 B0R1 G1B1)
        Nibbles12Low,  // 12 bits: nibbles low first (G0R0 R1B0 B1G1)
        Pairs12Little, // 12 bits: pixel 0 in the low 12 bits of a little-endian 24-bit word
    } word;
    bool bgr;                         // colour: blue in the high bits of the pixel, red in the low
    int redBits, greenBits, blueBits; // 0 for grey
};

// The one table, grouped by picture type, each type's usual layout first.
const std::vector<RawLayout>& RawLayouts();
// The layouts of one type, in the table's order (empty for JPEG/unknown).
std::vector<const RawLayout*> LayoutsFor(int pictureType);
// The usual layout of a type, null for JPEG/unknown.
const RawLayout* DefaultLayout(int pictureType);
// The row with this id, null when there is none.
const RawLayout* FindLayout(const std::string& id);

// Bytes of a raw picture: width x height x bits / 8, rounded up to a byte.
size_t RawPictureBytes(Size size, int bitsPerPixel);

// Raw bytes to RGB in the given layout. Grey levels and colour channels are
// widened to 8 bits by repeating their bits (4-bit 0xA gives 0xAA, 5-bit 31
// gives 255). False, *error set and *image untouched when `size` bytes are
// not exactly RawPictureBytes of `pictureSize` or the size is not positive.
bool DecodeRaw(const uint8_t* data, size_t size, Size pictureSize, const RawLayout& layout,
               RgbImage* image, std::string* error);

// A raw picture file, given the resolution code and the picture type it was
// taken with; `layout` null takes the type's usual layout. Refuses unknown
// codes, a JPEG type and a file of the wrong length, with a sentence.
bool DecodeRawFile(const std::string& path, int resolutionCode, int pictureType,
                   const RawLayout* layout, RgbImage* image, std::string* error);

// A JPEG to RGB with libjpeg. `warnings` (may be null) gets the number of
// the decoder's warnings (corrupt data, a premature end) and `firstWarning`
// the first one's text. A picture that decodes with warnings still gives its
// image (what libjpeg made of it): true. False with *error for a picture
// libjpeg gives up on, one over the limits above ("a picture of 65500 x
// 65500 pixels is too large (at most 4096 x 4096)", "it has more than 100
// scans, ..."), or one whose `stop` flag (may be null) was raised.
bool DecodeJpeg(const uint8_t* data, size_t size, RgbImage* image, std::string* error,
                int* warnings = nullptr, std::string* firstWarning = nullptr,
                const StopFlag* stop = nullptr);
// The same for a file; *error names the file.
bool DecodeJpegFile(const std::string& path, RgbImage* image, std::string* error,
                    const StopFlag* stop = nullptr);

// The verdict on one picture file.
struct PictureCheck {
    bool ok = false;
    std::string reason; // empty when ok
    std::string format; // "jpeg" or "raw"
    int width = -1;     // -1: unknown (a JPEG whose header does not decode)
    int height = -1;
    int warnings = 0; // the JPEG decoder's warnings
};

// JPEG: the bytes start with SOI and end with EOI, decode completely within
// the limits above with no warning, and (when `expected` is given, width > 0) have that size.
PictureCheck CheckJpeg(const uint8_t* data, size_t size, Size expected);
// Raw: the length is exactly RawPictureBytes for the size and the type.
PictureCheck CheckRaw(size_t size, Size expected, int pictureType);
// A picture file as a capture wrote it: JPEG when pictureType is 7, raw
// otherwise; `compareSize` false leaves a JPEG's size unchecked (the board
// run asks for no resolution). A file that cannot be read fails the check.
PictureCheck CheckPictureFile(const std::string& path, int resolutionCode, int pictureType,
                              bool compareSize);

// Writers. PNG: 8-bit RGB, lossless (libpng). BMP: 24 bits, uncompressed.
bool WritePng(const RgbImage& image, const std::string& path, std::string* error);
bool WriteBmp(const RgbImage& image, const std::string& path, std::string* error);
// A PNG file to 8-bit RGB (grey, palette, alpha and 16-bit PNGs converted;
// alpha dropped).
bool ReadPng(const std::string& path, RgbImage* image, std::string* error);
// PNG in memory (for a data URI, a thumbnail); empty on failure.
std::vector<uint8_t> EncodePng(const RgbImage& image, std::string* error);

// Writes bytes to a file, whole or not at all, as the writers above do.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
// Reads a whole picture file through the bounded reader (files/read_file.h):
// a regular file of at most kMaxPictureFileBytes; false with a sentence
// naming the file and the cause otherwise ("'x.jpg' is not a regular file
// (a FIFO)").
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// What a picture file's first bytes say it is: a JPEG (it starts with
// SOI), a PNG (the PNG signature), or neither, as a raw picture (which has
// no header) is. The one rule every reader of picture files asks.
enum class FileFormat { Jpeg, Png, Other };
FileFormat FormatOf(const std::vector<uint8_t>& bytes);

// 48213 -> "48,213" (files::GroupedBytes, one rule for every message).
std::string Grouped(uint64_t n);

} // namespace picture
