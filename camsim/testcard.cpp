/*
 * Makes the pictures as flat 8-bit RGB buffers, three bytes a pixel and rows top to bottom, and
 * turns them into either a JPEG or a packed raw picture. For a JPEG, the pixels are drawn, faulted
 * if asked, compressed by libjpeg into memory and then padded with comment segments. For a raw
 * picture, a pattern is computed pixel by pixel straight at the layout's depth. With faults or the
 * chart it goes through an 8-bit RGB buffer first and is narrowed afterwards. The functions share
 * nothing but constant tables, so calls don't depend on one another.
 */
#include "testcard.h"

#include "chart_render.h"
#include "picture_faults.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <setjmp.h>

namespace camsim {

Size ResolutionSize(int code, bool* known) {
    if (known)
        *known = true;
    switch (code) {
    case 1:
        return {80, 60};
    case 3:
        return {160, 120};
    case 5:
        return {320, 240};
    case 7:
        return {640, 480};
    default:
        if (known)
            *known = false;
        return {160, 120};
    }
}

// The fallback of 8 bits agrees with DefaultRawLayout, which gives "grey8" for a type that is not
// in its table. Change both together, or the size worked out from here and the picture made there
// will differ.
int RawBitsPerPixel(int pictureType) {
    switch (pictureType) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 8;
    case 5:
        return 12;
    case 6:
        return 16;
    default:
        return 8;
    }
}

namespace {

// 5x7 digit glyphs, one byte per row, bit 4 the leftmost column.
const uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

struct Rgb {
    uint8_t r, g, b;
};

void Fill(std::vector<uint8_t>& px, Size s, int x0, int y0, int w, int h, Rgb c) {
    // Both ranges are clipped to the picture, so a rectangle may lie partly or wholly outside it,
    // and an empty or negative size draws nothing. The index below relies on this and on px
    // holding width * height * 3 bytes.
    for (int y = std::max(0, y0); y < std::min(s.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(s.width, x0 + w); ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * s.width + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
}

// White 5 x 7 digits of `scale` screen pixels a dot, a column between them.
void DrawDigits(std::vector<uint8_t>& px, Size s, const std::string& text, int tx, int ty,
                int scale) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The text must be decimal digits only, as std::to_string gives for an unsigned number;
        // any other character would index outside the table.
        const uint8_t* glyph = kDigits[text[i] - '0'];
        // Column 0 tests bit 4, so row byte 0x0E lights columns 1 to 3. Digits start 6 dots apart:
        // 5 of glyph and 1 of gap.
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph[row] & (0x10 >> col))
                    Fill(px, s, tx + (static_cast<int>(i) * 6 + col) * scale, ty + row * scale,
                         scale, scale, {255, 255, 255});
    }
}

void DrawCard(std::vector<uint8_t>& px, Size s, unsigned counter) {
    static const Rgb bars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    int barsHeight = s.height * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        // Each bar ends where the next one starts, so no column is left out when the width is not
        // a multiple of 8: at 100 pixels the first bars span 0 to 12 and 12 to 25, and the last
        // ends at 100.
        int x0 = s.width * i / 8, x1 = s.width * (i + 1) / 8;
        Fill(px, s, x0, 0, x1 - x0, barsHeight, bars[i]);
    }
    for (int x = 0; x < s.width; ++x) {
        // The divisor makes the last column reach exactly 255; the max keeps a picture one pixel
        // wide from dividing by zero.
        auto v = static_cast<uint8_t>(x * 255 / std::max(1, s.width - 1));
        Fill(px, s, x, barsHeight, 1, s.height - barsHeight, {v, v, v});
    }

    // The counter, centred on a black box, digits about a third of the height.
    std::string text = std::to_string(counter);
    int n = static_cast<int>(text.size());
    int scale = std::max(1, std::min(s.height / 3 / 7, (s.width - 8) / (n * 6)));
    // The last digit has no gap after it, hence one scale less. For counter 12 at 320x240 the
    // scale is min(11, 26) = 11 and the text 121 x 77, placed at (99, 81).
    int textW = n * 6 * scale - scale, textH = 7 * scale;
    int tx = (s.width - textW) / 2, ty = (s.height - textH) / 2;
    Fill(px, s, tx - 2 * scale, ty - 2 * scale, textW + 4 * scale, textH + 4 * scale, {0, 0, 0});
    DrawDigits(px, s, text, tx, ty, scale);
}

} // namespace

void DrawCounter(std::vector<uint8_t>& px, Size s, unsigned counter, int x0, int y0, int w, int h) {
    Fill(px, s, x0, y0, w, h, {0, 0, 0});
    const std::string text = std::to_string(counter);
    const int n = static_cast<int>(text.size());
    // A glyph is 5 x 7 with a column between digits; a scale's margin round.
    const int scale = std::max(1, std::min((h - 2) / 9, (w - 2) / (n * 6 + 1)));
    // The scale never drops below 1, so in a very small box the digits can reach past its edges;
    // Fill still clips them to the picture.
    const int textW = n * 6 * scale - scale, textH = 7 * scale;
    const int tx = x0 + (w - textW) / 2, ty = y0 + (h - textH) / 2;
    DrawDigits(px, s, text, tx, ty, scale);
}

namespace {

// pub has to stay the first member: libjpeg only knows a pointer to it, and OnJpegError casts that
// pointer back to the whole struct.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default one ends the process. This one
// formats the message while cinfo is still intact, then jumps back into Encode.
void OnJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Runs libjpeg; kept apart from C++ objects with destructors because of longjmp.
bool Encode(const uint8_t* pixels, Size s, unsigned char** out, unsigned long* outSize,
            char* message) {
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    // jpeg_std_error fills in every handler, so error_exit can only be replaced after it.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegError;
    err.message[0] = '\0';
    // Set before the first libjpeg call that can fail, since a jump needs a live target. An error
    // in any call below resumes here with a non-zero result.
    if (setjmp(err.jump)) {
        // The caller's buffer must hold JMSG_LENGTH_MAX characters, the size of the one copied
        // from.
        std::strcpy(message, err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(s.width);
    cinfo.image_height = static_cast<JDIMENSION>(s.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, or the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The row pointer type is not const, though libjpeg only reads the samples. Writing a row
        // advances next_scanline, which is what ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(cinfo.next_scanline) *
                                                         static_cast<size_t>(s.width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Inserts COM segments after SOI until the picture is about padTo bytes.
void Pad(std::vector<uint8_t>& jpeg, size_t padTo) {
    static const char filler[] = "camsim test card padding ";
    std::vector<uint8_t> segments;
    size_t size = jpeg.size();
    // A segment costs 4 bytes before its body: marker and length. The loop stops when no body byte
    // would fit, so the result is at most 4 bytes short, and the subtraction below cannot wrap.
    while (padTo > size + 4) {
        // The 16-bit length counts its own 2 bytes, so a body holds at most 65535 - 2. Going from
        // 10000 to 80000 bytes takes two segments, with bodies of 65533 and 4459.
        size_t body = std::min<size_t>(padTo - size - 4, 65533);
        segments.push_back(0xFF);
        segments.push_back(0xFE);
        segments.push_back(static_cast<uint8_t>((body + 2) >> 8));
        segments.push_back(static_cast<uint8_t>((body + 2) & 0xFF));
        for (size_t i = 0; i < body; ++i)
            segments.push_back(static_cast<uint8_t>(filler[i % (sizeof filler - 1)]));
        size += body + 4;
    }
    // The first two bytes are the SOI marker, which must stay in front.
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
}

} // namespace

std::vector<uint8_t> TestCardPixels(Size size, unsigned counter, const PictureFaults* faults,
                                    std::vector<PixelPosition>* placed, Scene scene) {
    std::vector<uint8_t> pixels;
    if (scene == Scene::Chart) {
        pixels = DrawChart(size, counter);
    } else {
        pixels.assign(static_cast<size_t>(size.width) * size.height * 3, 0);
        DrawCard(pixels, size, counter);
    }
    // Without active faults, `placed` is left as the caller passed it.
    if (faults && faults->Any())
        ApplyPictureFaults(pixels, size, *faults, counter, placed);
    return pixels;
}

std::vector<uint8_t> MakeTestCard(Size size, unsigned counter, size_t padTo, std::string& error,
                                  const PictureFaults* faults, std::vector<PixelPosition>* placed,
                                  Scene scene) {
    const std::vector<uint8_t> pixels = TestCardPixels(size, counter, faults, placed, scene);
    // A null pointer and a zero size make jpeg_mem_dest allocate the buffer itself; destroying the
    // compressor does not release it, so it is freed here after the copy.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX] = "";
    if (!Encode(pixels.data(), size, &out, &outSize, message)) {
        free(out);
        error = std::string("JPEG encoding failed: ") + message;
        return {};
    }
    std::vector<uint8_t> jpeg(out, out + outSize);
    free(out);
    if (padTo > jpeg.size())
        Pad(jpeg, padTo);
    return jpeg;
}

unsigned RawPatternLevel(Size s, int x, int y, int channel, int bits, bool grey) {
    const unsigned levels = 1u << bits, top = levels - 1;
    const int band = y * 3 / s.height;
    if (band == 0) {
        const int bar = x * 8 / s.width;
        // The division rounds down, so at 2 bits the eight bars are 3, 2, 2, 1, 1, 0, 0, 0.
        if (grey)
            return static_cast<unsigned>(7 - bar) * top / 7;
        // white, yellow, cyan, green, magenta, red, blue, black: red, green
        // and blue are bits 2, 1 and 0 of these masks.
        static const int masks[8] = {7, 6, 3, 2, 5, 4, 1, 0};
        // Cyan is bar 2 with mask 3, binary 011: red gets 0, green and blue the top level.
        return (masks[bar] >> (2 - channel) & 1) ? top : 0;
    }
    if (band == 1)
        return static_cast<unsigned>(x) * levels / static_cast<unsigned>(s.width);
    // The channel offset keeps the three channels apart: at (1, 80) with 4 bits, red is 1, green 6
    // and blue 11.
    return static_cast<unsigned>(x + 3 * y + 5 * channel) % levels;
}

namespace {

// How camsim packs each layout; the names are those of the program's
// layout table.
struct RawLayoutSpec {
    const char* name;
    int pictureType;
};

// Order and spelling both matter. DefaultRawLayout takes the first entry of a type, and
// MakeRawPicture reads the depth, channel order and packing out of the name's characters.
const RawLayoutSpec kRawLayouts[] = {
    {"grey2", 1},     {"grey2-low", 1}, {"grey4", 2},      {"grey4-low", 2}, {"grey8", 3},
    {"rgb444", 5},    {"bgr444", 5},    {"rgb444-low", 5}, {"rgb444-le", 5}, {"rgb565-be", 6},
    {"rgb565-le", 6}, {"bgr565-be", 6}, {"bgr565-le", 6},
};

} // namespace

bool RawLayoutType(const std::string& layout, int* pictureType) {
    for (const RawLayoutSpec& l : kRawLayouts)
        if (layout == l.name) {
            *pictureType = l.pictureType;
            return true;
        }
    return false;
}

const char* DefaultRawLayout(int pictureType) {
    for (const RawLayoutSpec& l : kRawLayouts)
        if (l.pictureType == pictureType)
            return l.name;
    return "grey8";
}

std::vector<uint8_t> MakeRawPicture(Size size, int pictureType, const std::string& layoutName,
                                    const PictureFaults* faults, unsigned counter,
                                    std::vector<PixelPosition>* placed, Scene scene) {
    int type = 0;
    std::string layout = layoutName;
    // A layout that belongs to another type is replaced as well: type 6 with "rgb444" is served as
    // "rgb565-be".
    if (layout.empty() || !RawLayoutType(layout, &type) || type != pictureType)
        layout = DefaultRawLayout(pictureType);
    const bool greyType = layout.compare(0, 4, "grey") == 0;
    const int bits = greyType ? layout[4] - '0' : layout.compare(3, 3, "565") == 0 ? 16 : 12;
    const size_t count = static_cast<size_t>(size.width) * size.height;
    // Rounded up to whole bytes for an odd pixel count at 12 bits. The zero fill is needed because
    // the grey packing ORs pixels into their byte.
    std::vector<uint8_t> raw((count * bits + 7) / 8, 0);
    const bool bgr = layout[0] == 'b';
    const int rb = bits == 16 ? 5 : 4, gb = bits == 16 ? 6 : 4;

    // With faults: the pattern at 8 bits a channel, faulted, then each
    // channel cut back to its own bits. The chart is drawn at 8 bits.
    std::vector<uint8_t> faulted;
    if (scene == Scene::Chart) {
        faulted = TestCardPixels(size, counter, faults, placed, Scene::Chart);
    } else if (faults && faults->Any()) {
        faulted.resize(count * 3);
        for (size_t i = 0; i < count; ++i) {
            const int x = static_cast<int>(i % size.width), y = static_cast<int>(i / size.width);
            for (int c = 0; c < 3; ++c) {
                // Grey types put the same level in all three channels, so the luma taken later
                // gives it back.
                const int b = greyType ? bits : c == 1 ? gb : rb;
                const unsigned top = (1u << b) - 1;
                const unsigned level = RawPatternLevel(size, x, y, greyType ? 0 : c, b, greyType);
                // Rounds to nearest: 6-bit level 33 becomes 134, and narrow turns 134 into 33
                // again, so pixels that no fault touched keep their pattern level.
                faulted[i * 3 + c] = static_cast<uint8_t>((level * 255 + top / 2) / top);
            }
        }
        ApplyPictureFaults(faulted, size, *faults, counter, placed);
    }
    const auto narrow = [](unsigned v8, int b) { return (v8 * ((1u << b) - 1) + 127) / 255; };

    // Each pixel's value as the layout holds it: a grey level, or the three
    // channels with the first named one in the high bits.
    auto value = [&](size_t i) -> uint32_t {
        const int x = static_cast<int>(i % size.width), y = static_cast<int>(i / size.width);
        if (!faulted.empty()) {
            const uint8_t* p = &faulted[i * 3];
            // The weights add up to 1000 and the 500 rounds, so equal channels come out unchanged.
            if (greyType)
                return narrow((299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000, bits);
            const uint32_t r = narrow(p[0], rb), g = narrow(p[1], gb), b = narrow(p[2], rb);
            // At 16 bits the shifts are 11 and 5: full red is 0xF800 in an rgb layout and 0x001F
            // in a bgr one.
            return bgr ? (b << (gb + rb) | g << rb | r) : (r << (gb + rb) | g << rb | b);
        }
        if (greyType)
            return RawPatternLevel(size, x, y, 0, bits, true);
        const uint32_t r = RawPatternLevel(size, x, y, 0, rb, false);
        const uint32_t g = RawPatternLevel(size, x, y, 1, gb, false);
        const uint32_t b = RawPatternLevel(size, x, y, 2, rb, false);
        return bgr ? (b << (gb + rb) | g << rb | r) : (r << (gb + rb) | g << rb | b);
    };

    if (greyType) {
        const bool low = layout.size() > 5; // "grey2-low"
        const int perByte = 8 / bits;
        for (size_t i = 0; i < count; ++i) {
            // Pixels are packed in one run over the whole picture, with no padding at the end of a
            // row. For "grey2" the shifts are 6, 4, 2, 0; for "grey2-low" 0, 2, 4, 6.
            const int slot = static_cast<int>(i % perByte);
            const int shift = low ? slot * bits : 8 - bits - slot * bits;
            raw[i / perByte] |= static_cast<uint8_t>(value(i) << shift);
        }
    } else if (bits == 16) {
        const bool bigEndian = layout.compare(layout.size() - 2, 2, "be") == 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = value(i);
            raw[2 * i] = static_cast<uint8_t>(bigEndian ? v >> 8 : v);
            raw[2 * i + 1] = static_cast<uint8_t>(bigEndian ? v : v >> 8);
        }
    } else {
        // Two pixels in three bytes.
        for (size_t i = 0; i < count; i += 2) {
            // With an odd count the last pixel is paired with a zero one.
            const uint32_t p0 = value(i), p1 = i + 1 < count ? value(i + 1) : 0;
            uint8_t* out = &raw[i / 2 * 3];
            const size_t avail = raw.size() - i / 2 * 3;
            uint8_t b[3];
            if (layout == "rgb444-le") {
                // Pixels 0x123 and 0x456 give bytes 23 61 45 here, 21 43 65 in the "rgb444-low"
                // branch and 12 34 56 in the last one, which also serves "bgr444" because value()
                // has already swapped its channels.
                const uint32_t w = p0 | p1 << 12;
                b[0] = static_cast<uint8_t>(w), b[1] = static_cast<uint8_t>(w >> 8),
                b[2] = static_cast<uint8_t>(w >> 16);
            } else if (layout == "rgb444-low") {
                const uint32_t n[6] = {p0 >> 8, p0 >> 4 & 15, p0 & 15,
                                       p1 >> 8, p1 >> 4 & 15, p1 & 15};
                for (int k = 0; k < 3; ++k)
                    b[k] = static_cast<uint8_t>(n[2 * k] | n[2 * k + 1] << 4);
            } else {
                const uint32_t w = p0 << 12 | p1;
                b[0] = static_cast<uint8_t>(w >> 16), b[1] = static_cast<uint8_t>(w >> 8),
                b[2] = static_cast<uint8_t>(w);
            }
            // For an odd count the buffer ends after two bytes of the last group; the third holds
            // only the zero pixel's bits and is dropped.
            for (size_t k = 0; k < 3 && k < avail; ++k)
                out[k] = b[k];
        }
    }
    return raw;
}

} // namespace camsim
