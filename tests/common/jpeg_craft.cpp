/*
 * Makes JPEG files in memory and alters finished ones. Both encoders, one drawing its own pattern
 * and one taking the caller's pixels, end in the same libjpeg compression routine. The altering
 * functions never decode: they look up marker positions in the bytes and patch or append to a
 * copy, so the caller's file stays as it was. A missing marker or a pixel buffer of the wrong size
 * gives an empty vector.
 */
#include "jpeg_craft.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace testutil {

namespace {

// Marker positions: after SOI every marker segment carries its length, and
// a scan's entropy-coded data runs until the next marker that is not a
// stuffed byte (FF 00) or a restart (FF D0..D7).
std::vector<size_t> Markers(const std::vector<uint8_t>& j, uint8_t code) {
    std::vector<size_t> at;
    // Skip SOI, which is two bytes and has no length field.
    size_t i = 2;
    while (i + 2 <= j.size()) {
        if (j[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t m = j[i + 1];
        // FF FF is fill: stepping one byte lets the second FF still begin a marker.
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
            ++i;
            continue;
        }
        if (m == code)
            at.push_back(i);
        // EOI ends the search, so at most one is ever found and bytes after it are not looked at.
        if (m == 0xD9 || i + 4 > j.size())
            break;
        // The length is big-endian and counts its own two bytes but not the marker: 00 11 is 17,
        // so i moves on by 19. For SOS this skips only the header; the scan data is then stepped
        // through byte by byte.
        const size_t length = static_cast<size_t>(j[i + 2]) << 8 | j[i + 3];
        i += 2 + length;
    }
    return at;
}

} // namespace

// width x height pixels of `components` (1 grey, 3 RGB) bytes each, row by
// row, through libjpeg at `quality`.
static std::vector<uint8_t> Compress(int width, int height, int components, const uint8_t* pixels,
                                     int quality, bool progressive) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager must be in place before the compressor is created, since creation can
    // already report errors. The standard one ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as it grows; out and size are final only
    // after jpeg_finish_compress, and the buffer is ours to free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults are chosen from in_color_space, so that is set before; quality and progression
    // come after, or the defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
    // libjpeg advances next_scanline itself as rows are written.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> EncodeJpeg(int width, int height, bool progressive, bool grey) {
    const int components = grey ? 1 : 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                static_cast<size_t>(components));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                  static_cast<size_t>(x)) *
                                 static_cast<size_t>(components)];
            // The casts wrap at 256. In colour, the pixel at (60, 10) gets red 300 - 256 = 44,
            // green 30 and blue 54 * 7 - 256 = 122.
            if (grey) {
                p[0] = static_cast<uint8_t>(x * 5 + y * 3);
                continue;
            }
            p[0] = static_cast<uint8_t>(x * 5);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>((x ^ y) * 7);
        }
    return Compress(width, height, components, pixels.data(), 90, progressive);
}

std::vector<uint8_t> ClaimSize(std::vector<uint8_t> jpeg, int width, int height) {
    // Baseline, extended and progressive frame headers share one layout. Only the size fields
    // change, each holding 16 bits: a height of 40000 is written as 9C 40. The scan data still
    // describes the real picture.
    for (uint8_t sof : {0xC0, 0xC1, 0xC2}) {
        const std::vector<size_t> at = Markers(jpeg, sof);
        if (at.empty())
            continue;
        // FF Cx, length (2), precision (1), height (2), width (2)
        const size_t p = at[0] + 5;
        jpeg[p] = static_cast<uint8_t>(height >> 8);
        jpeg[p + 1] = static_cast<uint8_t>(height);
        jpeg[p + 2] = static_cast<uint8_t>(width >> 8);
        jpeg[p + 3] = static_cast<uint8_t>(width);
        return jpeg;
    }
    return {};
}

std::vector<uint8_t> RepeatLastScan(const std::vector<uint8_t>& jpeg, int extra) {
    const std::vector<size_t> scans = Markers(jpeg, 0xDA);
    const std::vector<size_t> end = Markers(jpeg, 0xD9);
    if (scans.empty() || end.empty())
        return {};
    // The last scan, with its SOS header and its data, up to EOI.
    const std::vector<uint8_t> scan(jpeg.begin() + static_cast<long>(scans.back()),
                                    jpeg.begin() + static_cast<long>(end[0]));
    // This part already holds the scan once, so extra = 3 leaves four copies. Tables defined ahead
    // of the scan stay in force for the repeats.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<long>(end[0]));
    out.reserve(out.size() + scan.size() * static_cast<size_t>(extra) + 2);
    for (int i = 0; i < extra; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

int CountScans(const std::vector<uint8_t>& jpeg) {
    return static_cast<int>(Markers(jpeg, 0xDA).size());
}

} // namespace testutil

namespace testutil {

std::vector<uint8_t> EncodeRgbJpeg(int width, int height, const std::vector<uint8_t>& rgb,
                                   int quality) {
    // Compress gets a bare pointer and reads width * height * 3 bytes from it, so the size must
    // match exactly: 4 x 2 pixels need 24 bytes.
    if (width <= 0 || height <= 0 ||
        rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return {};
    return Compress(width, height, 3, rgb.data(), quality, false);
}

} // namespace testutil
