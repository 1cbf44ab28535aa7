// PNG (libpng) and BMP files: written whole or not at all; PNG read.
#include "picture.h"
#include "whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <setjmp.h>

namespace picture {

namespace {

// Turns RGB pictures into PNG or BMP bytes and files, and PNG files back into 8-bit RGB. Writers
// build all the bytes in memory first and hand them to the whole-file writer last, so a failed
// encoding never reaches the disk. Reading goes the other way: the file is loaded whole, then
// libpng draws from that buffer. The libpng callbacks reach the caller's state through libpng's io
// and error pointers, and an error is copied there before the jump back to the setjmp point.
// Public functions turn that message into their error text.
bool Fail(const std::string& path, const std::string& why, std::string* error) {
    if (error)
        *error = "cannot write '" + path + "': " + why;
    return false;
}

// A reader sees the old file or the new one (whole_file.h).
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    return WriteFileWhole(path, bytes.data(), bytes.size(), error);
}

// The pixel buffer must match the dimensions exactly, since the writers index it without further
// checks: 2 x 2 needs 12 bytes. The cast makes the product size_t rather than int.
bool ImageOk(const RgbImage& image) {
    return !image.Empty() &&
           image.pixels.size() == static_cast<size_t>(image.width) * image.height * 3;
}

struct PngState {
    std::vector<uint8_t>* out;
    char message[200];
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    // libpng hands over its output in pieces of varying length, so each is appended.
    state->out->insert(state->out->end(), data, data + length);
}

// Nothing is buffered outside the vector. The empty function is still needed: given a null flush
// callback, libpng may install its stdio one, which would take the PngState for a FILE.
void PngFlush(png_structp) {}

void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    // Text beyond the array is cut, with the last byte kept for the terminator.
    std::snprintf(state->message, sizeof state->message, "%s", message);
    // libpng requires that an error handler does not return, so control goes to the setjmp in
    // Encode.
    png_longjmp(png, 1);
}

// Used for reading and writing alike. It replaces libpng's default handler, which prints to
// stderr.
void PngWarning(png_structp, png_const_charp) {}

// libpng's part, kept apart from objects with destructors because of longjmp.
bool Encode(const RgbImage& image, PngState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Every later libpng error lands here. png and info are set before setjmp and not changed
    // until destroyed, so they still hold valid values after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows lie packed with no padding, so row y starts at y * stride.
    const size_t stride = static_cast<size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The PNG's bytes, read whole by the bounded reader, and how far libpng got.
struct PngReadState {
    const std::vector<uint8_t>* bytes;
    size_t at;
    char message[200];
};

void PngReadBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    // `at` never passes the buffer's size, so the subtraction cannot wrap. With 100 bytes and `at`
    // 90, a request for 20 exceeds the 10 left and fails; png_error does not return, so the copy
    // below is not reached.
    if (length > state->bytes->size() - state->at)
        png_error(png, "the file ends early");
    std::memcpy(out, state->bytes->data() + state->at, length);
    state->at += length;
}

void PngReadError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

bool DecodePng(PngReadState* state, int* width, int* height, std::vector<uint8_t>* pixels) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngReadError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, state, PngReadBytes);
    png_read_info(png, info);
    // The header only has been read: nothing reserved for the pixels yet.
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w > static_cast<png_uint_32>(kMaxPictureSide) ||
        h > static_cast<png_uint_32>(kMaxPictureSide)) {
        // No libpng error is raised here, so the message is filled in by hand for ReadPng to
        // report.
        std::snprintf(state->message, sizeof state->message,
                      "a picture of %u x %u pixels is too large (at most %d x %d)",
                      static_cast<unsigned>(w), static_cast<unsigned>(h), kMaxPictureSide,
                      kMaxPictureSide);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // These transforms bring palette, grey, 16-bit and transparent pictures to three 8-bit
    // channels. They must be set after png_read_info and before png_read_update_info, which
    // applies them to the row size reported below.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = static_cast<int>(png_get_image_width(png, info));
    *height = static_cast<int>(png_get_image_height(png, info));
    const size_t stride = static_cast<size_t>(*width) * 3;
    // The row pointers below are one stride apart, so a longer row would run into the next one, or
    // past the buffer at the last.
    if (png_get_rowbytes(png, info) != stride) {
        std::snprintf(state->message, sizeof state->message, "unexpected row layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    pixels->assign(stride * static_cast<size_t>(*height), 0);
    // An interlaced picture visits its rows in several passes, so libpng gets pointers to all of
    // them at once.
    std::vector<png_bytep> rows(static_cast<size_t>(*height));
    for (int y = 0; y < *height; ++y)
        rows[static_cast<size_t>(y)] = pixels->data() + y * stride;
    png_read_image(png, rows.data());
    // Reads on to the end chunk; an error here fails the decode even though the pixels are already
    // filled.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Low byte first, as BMP wants: 0x1234 goes out as 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

} // namespace

// An empty vector means failure, which is how WritePng tells; `error` may be null.
std::vector<uint8_t> EncodePng(const RgbImage& image, std::string* error) {
    if (!ImageOk(image)) {
        if (error)
            *error = "no picture to write";
        return {};
    }
    std::vector<uint8_t> out;
    PngState state{&out, ""};
    if (!Encode(image, &state)) {
        if (error)
            *error = std::string("PNG encoding failed: ") + state.message;
        return {};
    }
    return out;
}

bool WritePng(const RgbImage& image, const std::string& path, std::string* error) {
    // Kept apart from `error` so that Fail can put the path in front.
    std::string why;
    const std::vector<uint8_t> png = EncodePng(image, &why);
    if (png.empty())
        return Fail(path, why, error);
    return WriteWhole(path, png, error);
}

bool WriteBmp(const RgbImage& image, const std::string& path, std::string* error) {
    if (!ImageOk(image))
        return Fail(path, "no picture to write", error);
    // 24 bits a pixel, rows bottom to top, each padded to 4 bytes, BGR.
    const uint32_t stride = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
    const uint32_t dataSize = stride * static_cast<uint32_t>(image.height);
    std::vector<uint8_t> out;
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
    // first pixel.
    out.reserve(54 + dataSize);
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + dataSize);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(image.width));
    // A positive height tells readers that the bottom row comes first, matching the loop below.
    Put32(out, static_cast<uint32_t>(image.height));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0); // no compression
    Put32(out, dataSize);
    Put32(out, 2835); // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        // At width 5 a row has 15 bytes and the stride is (15 + 3) & ~3 = 16, so one zero is
        // added.
        for (uint32_t pad = static_cast<uint32_t>(image.width) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    return WriteWhole(path, out, error);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
    return WriteWhole(path, bytes, error);
}

FileFormat FormatOf(const std::vector<uint8_t>& bytes) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Sizes are tested before bytes are read, so short or empty input falls through to Other.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return FileFormat::Jpeg;
    if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin()))
        return FileFormat::Png;
    return FileFormat::Other;
}

// `*image` changes only after a full decode; on failure it keeps its old contents. `error` must
// not be null, unlike in the writers.
bool ReadPng(const std::string& path, RgbImage* image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, error))
        return false;
    PngReadState state{&bytes, 0, ""};
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const bool ok = DecodePng(&state, &width, &height, &pixels);
    if (!ok) {
        *error = path + " does not decode as a PNG: " + state.message;
        return false;
    }
    image->width = width;
    image->height = height;
    image->pixels = std::move(pixels);
    return true;
}

} // namespace picture
