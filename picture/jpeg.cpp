// JPEG decoding with libjpeg, and the picture check.
#include "picture.h"

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <setjmp.h>

namespace picture {

namespace {

// Decodes JPEG bytes to RGB with libjpeg, and judges whether a stored picture, JPEG or raw, is
// intact. DecodeJpeg and CheckJpeg both go through Decode, which leaves its findings in the
// caller's ErrorMgr, Decoded and pixel vector. The callbacks find the ErrorMgr by casting
// libjpeg's pointer to its first member, so `pub` must stay first. Fatal errors, the scan limit
// and a stop request all end in a longjmp to Decode. DecodeJpeg tolerates warnings and only
// reports them; CheckJpeg counts them as damage.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char firstWarning[JMSG_LENGTH_MAX];
    int warnings;
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // libjpeg expects error_exit not to return; this jumps to the setjmp in Decode, which cleans
    // up.
    longjmp(err->jump, 1);
}

// libjpeg reports corrupt data (and a premature end) as warnings, level -1,
// and goes on; trace messages (level 0 and up) are not wanted. Nothing is
// printed.
void OnMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    if (level >= 0)
        return;
    // Only the first warning's text is kept, the later ones are just counted, so the test must
    // come before the increment.
    if (err->warnings == 0)
        (*cinfo->err->format_message)(cinfo, err->firstWarning);
    ++err->warnings;
}

// libjpeg calls its progress monitor before every step of its work: while
// it reads a progressive JPEG's scans, once for each row of blocks and at
// each marker; while it puts out the picture, once for each row. That is
// where the scan limit and a stop request end the decode, as an error would.
struct ProgressMgr {
    // Must stay first: OnProgress casts libjpeg's progress pointer back to ProgressMgr.
    jpeg_progress_mgr pub;
    // Null when the caller offers no way to stop.
    const StopFlag* stop;
};

void OnProgress(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    const auto* progress = reinterpret_cast<ProgressMgr*>(cinfo->progress);
    const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    // A picture with exactly kMaxJpegScans scans still passes; the next scan ends it.
    if (scans > kMaxJpegScans) {
        std::snprintf(err->message, sizeof err->message,
                      "it has more than %d scans, the scan limit (a progressive JPEG has about 10)",
                      kMaxJpegScans);
        longjmp(err->jump, 1);
    }
    // Relaxed order is enough, as the flag is only a signal and no other data is read on the
    // strength of it.
    if (progress->stop != nullptr && progress->stop->load(std::memory_order_relaxed)) {
        std::snprintf(err->message, sizeof err->message, "decoding was stopped");
        longjmp(err->jump, 1);
    }
}

struct Decoded {
    bool ok = false;
    // Separate from `ok`, so that a picture that breaks later can still be reported with its
    // dimensions.
    bool headerRead = false;
    int width = -1, height = -1;
};

// Runs libjpeg over the bytes into `pixels`; kept apart from objects with
// destructors because of longjmp. `d` is the caller's, so what was written to
// it before an error is still there after the jump.
void Decode(const uint8_t* data, size_t size, ErrorMgr* err, std::vector<uint8_t>* pixels,
            Decoded* d, const StopFlag* stop) {
    jpeg_decompress_struct cinfo;
    // An error may strike before libjpeg has set the struct up; zeroed, it has no memory manager,
    // and jpeg_destroy_decompress then has nothing to free.
    std::memset(&cinfo, 0, sizeof cinfo);
    ProgressMgr progress;
    std::memset(&progress, 0, sizeof progress);
    progress.pub.progress_monitor = OnProgress;
    progress.stop = stop;
    // Fills `pub` with libjpeg's defaults, so the two handlers below must be set after it or they
    // would be overwritten.
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = OnError;
    err->pub.emit_message = OnMessage;
    // Callers pass an uninitialised ErrorMgr and read the texts and the count afterwards, whatever
    // the outcome.
    err->message[0] = '\0';
    err->firstWarning[0] = '\0';
    err->warnings = 0;
    // Set before jpeg_create_decompress, since that call can already fail and OnError needs a
    // valid place to jump to.
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(&cinfo);
        d->ok = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    // Only after jpeg_create_decompress, which clears the struct apart from a few fields such as
    // `err`.
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    // TRUE makes a file that holds only tables, with no picture, an error.
    jpeg_read_header(&cinfo, TRUE);
    d->headerRead = true;
    d->width = static_cast<int>(cinfo.image_width);
    d->height = static_cast<int>(cinfo.image_height);
    // Before jpeg_start_decompress, which reserves the picture's memory.
    if (cinfo.image_width > static_cast<unsigned>(kMaxPictureSide) ||
        cinfo.image_height > static_cast<unsigned>(kMaxPictureSide)) {
        std::snprintf(err->message, sizeof err->message,
                      "a picture of %u x %u pixels is too large (at most %d x %d)",
                      cinfo.image_width, cinfo.image_height, kMaxPictureSide, kMaxPictureSide);
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    // Asks libjpeg to convert, so that a greyscale picture also comes out with three channels; a
    // conversion it lacks ends in OnError.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        std::snprintf(err->message, sizeof err->message, "%d colour components",
                      cinfo.output_components);
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
    pixels->assign(stride * cinfo.output_height, 0);
    // libjpeg advances output_scanline itself, so the row's address is worked out afresh on each
    // turn.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels->data() + static_cast<size_t>(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Set last, so an error even in jpeg_finish_decompress leaves it false.
    d->ok = true;
}

std::string Hex(const uint8_t* data, size_t n) {
    std::string out;
    char text[4];
    for (size_t i = 0; i < n; ++i) {
        // From the second byte on a space goes in front, as in "89 50 4e 47"; space, two digits
        // and terminator just fill the 4 chars.
        std::snprintf(text, sizeof text, i ? " %02x" : "%02x", data[i]);
        out += text;
    }
    return out;
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Damaged data that libjpeg can get past still returns true, so a caller that cares must look at
// `warnings`. `warnings`, `firstWarning` and `stop` may be null; `error` may not. `*image` is
// changed only on success.
bool DecodeJpeg(const uint8_t* data, size_t size, RgbImage* image, std::string* error,
                int* warnings, std::string* firstWarning, const StopFlag* stop) {
    if (warnings)
        *warnings = 0;
    if (firstWarning)
        firstWarning->clear();
    if (size == 0 || data == nullptr) {
        *error = "the JPEG is empty";
        return false;
    }
    ErrorMgr err;
    std::vector<uint8_t> pixels;
    Decoded d;
    Decode(data, size, &err, &pixels, &d, stop);
    // Handed over before the result is tested, so that a failed decode reports its warnings too.
    if (warnings)
        *warnings = err.warnings;
    if (firstWarning)
        *firstWarning = err.firstWarning;
    if (!d.ok) {
        *error = err.message;
        return false;
    }
    image->width = d.width;
    image->height = d.height;
    image->pixels = std::move(pixels);
    return true;
}

bool DecodeJpegFile(const std::string& path, RgbImage* image, std::string* error,
                    const StopFlag* stop) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, error))
        return false;
    std::string why;
    // The two nulls drop the warnings: a file with corrupt data that still decodes is accepted
    // here.
    if (!DecodeJpeg(bytes.data(), bytes.size(), image, &why, nullptr, nullptr, stop)) {
        *error = path + " does not decode as a JPEG: " + why;
        return false;
    }
    return true;
}

// Decodes the whole picture only to judge it; the pixels are thrown away. An expected width of 0
// or less turns the size comparison off.
PictureCheck CheckJpeg(const uint8_t* data, size_t size, Size expected) {
    PictureCheck c;
    c.format = "jpeg";
    if (size == 0 || data == nullptr) {
        c.reason = "JPEG is empty";
        return c;
    }
    ErrorMgr err;
    std::vector<uint8_t> pixels;
    Decoded d;
    Decode(data, size, &err, &pixels, &d, nullptr);
    c.warnings = err.warnings;
    if (d.headerRead) {
        c.width = d.width;
        c.height = d.height;
    }
    // The first rule broken is the reason: a cut-off picture also decodes
    // with a warning, but its missing end says more.
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        c.reason =
            "JPEG does not start with SOI (it starts " + Hex(data, size < 4 ? size : 4) + ")";
    else if (size < 4 || data[size - 2] != 0xFF || data[size - 1] != 0xD9)
        c.reason = "JPEG ends without EOI after " + Grouped(size) + " bytes";
    else if (!d.ok)
        c.reason = std::string("JPEG does not decode: ") + err.message;
    else if (err.warnings > 0)
        c.reason = "JPEG decodes with " + Plural(err.warnings, "warning", "warnings") +
                   " (corrupt data): " + err.firstWarning;
    else if (expected.width > 0 && (d.width != expected.width || d.height != expected.height))
        c.reason = "JPEG is " + SizeText(d.width, d.height) + ", not the " +
                   SizeText(expected.width, expected.height) + " asked for";
    // The reason doubles as the verdict: any rule broken above leaves text in it.
    c.ok = c.reason.empty();
    return c;
}

// Raw data has no header, so only its length can be checked, and the dimensions reported are the
// expected ones.
PictureCheck CheckRaw(size_t size, Size expected, int pictureType) {
    PictureCheck c;
    c.format = "raw";
    const int bits = RawBitsPerPixel(pictureType);
    const size_t want = RawPictureBytes(expected, bits);
    if (bits == 0 || want == 0) {
        c.reason =
            "raw picture of an unknown size (picture type " + std::to_string(pictureType) + ")";
        return c;
    }
    c.width = expected.width;
    c.height = expected.height;
    // Each difference is taken only on the side where it is positive, as size_t would wrap: 900
    // bytes of 1000 wanted gives 100 short.
    if (size < want)
        c.reason = "raw picture is " + Grouped(want - size) + " bytes short";
    else if (size > want)
        c.reason = "raw picture is " + Grouped(size - want) + " bytes too long";
    c.ok = c.reason.empty();
    return c;
}

PictureCheck CheckPictureFile(const std::string& path, int resolutionCode, int pictureType,
                              bool compareSize) {
    const bool jpeg = IsJpeg(pictureType);
    Size size;
    const bool known = ResolutionSize(resolutionCode, &size);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(path, &bytes, &error)) {
        PictureCheck c;
        c.format = jpeg ? "jpeg" : "raw";
        c.reason = error;
        return c;
    }
    // A JPEG carries its own dimensions, so an unknown resolution code merely skips the
    // comparison.
    if (jpeg)
        return CheckJpeg(bytes.data(), bytes.size(), compareSize && known ? size : Size{});
    // For raw data the size is the only measure, so an unknown code fails the check, and
    // `compareSize` plays no part.
    if (!known) {
        PictureCheck c;
        c.format = "raw";
        c.reason = "raw picture of an unknown size (resolution code " +
                   std::to_string(resolutionCode) + ")";
        return c;
    }
    return CheckRaw(bytes.size(), size, pictureType);
}

} // namespace picture
