/*
 * Holds the two constant tables of picture kinds and the lookups over them. A lookup scans its
 * table from the top and returns a pointer to the matching row, or null; rows are never copied, so
 * the pointers stay valid for the whole run. The size, bit depth, word and label functions go
 * through the lookups by code and turn null into their own fallback. Text takes another path: it
 * is normalised once, then compared with each row's names.
 */
#include "kinds.h"

#include "picture.h"

#include <cctype>

namespace picture {

// Codes are not indexes: 5 is the third row, so go through FindResolution rather than subscript by
// code.
const ResolutionKind kResolutionKinds[4] = {
    {1, "80x60", "80 x 60", 80, 60},
    {3, "160x120", "160 x 120", 160, 120},
    {5, "320x240", "320 x 240", 320, 240},
    {7, "640x480", "640 x 480", 640, 480},
};

// Code 4 is absent. The JPEG row's 0 bits send MostPictureBytes to its fixed limit.
const PictureTypeKind kPictureTypeKinds[6] = {
    {1, "grey2", "2-bit grey", "gray2", 2, "grey2"},
    {2, "grey4", "4-bit grey", "gray4", 4, "grey4"},
    {3, "grey8", "8-bit grey", "gray8", 8, "grey8"},
    {5, "colour12", "12-bit colour", "color12", 12, "rgb444"},
    {6, "colour16", "16-bit colour", "color16", 16, "rgb565-be"},
    {kJpegType, "jpeg", "JPEG", "jpg", 0, nullptr},
};

namespace {

// Lower case without spaces: "16-bit Colour" and "16-bit colour" alike.
std::string Normal(const std::string& text) {
    // Drops only the space character; tabs and hyphens stay. The cast is needed because tolower is
    // undefined for negative char values.
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Expects norm to come from Normal. Only the label is normalised here, so a table's word and alias
// must already be lower case without spaces, or they could never match. The code must match as
// text: "5" does, "05" does not.
bool Names(const std::string& norm, int code, const char* word, const char* label,
           const char* alias) {
    return norm == std::to_string(code) || norm == word || norm == Normal(label) ||
           (alias && norm == alias);
}

} // namespace

const ResolutionKind* FindResolution(int code) {
    for (const ResolutionKind& r : kResolutionKinds)
        if (r.code == code)
            return &r;
    return nullptr;
}

const PictureTypeKind* FindPictureType(int code) {
    for (const PictureTypeKind& t : kPictureTypeKinds)
        if (t.code == code)
            return &t;
    return nullptr;
}

// Both sides must match exactly: 240 x 320 gives null.
const ResolutionKind* FindResolutionOfSize(int width, int height) {
    for (const ResolutionKind& r : kResolutionKinds)
        if (r.width == width && r.height == height)
            return &r;
    return nullptr;
}

const ResolutionKind* ParseResolution(const std::string& text) {
    const std::string norm = Normal(text);
    for (const ResolutionKind& r : kResolutionKinds)
        if (!norm.empty() && Names(norm, r.code, r.word, r.label, nullptr))
            return &r;
    return nullptr;
}

const PictureTypeKind* ParsePictureType(const std::string& text) {
    const std::string norm = Normal(text);
    for (const PictureTypeKind& t : kPictureTypeKinds)
        if (!norm.empty() && Names(norm, t.code, t.word, t.label, t.alias))
            return &t;
    return nullptr;
}

std::string ResolutionWords() {
    std::string out;
    for (const ResolutionKind& r : kResolutionKinds)
        out += (out.empty() ? "" : ", ") + std::to_string(r.code) + " " + r.word;
    return out;
}

std::string PictureTypeWords() {
    std::string out;
    for (const PictureTypeKind& t : kPictureTypeKinds)
        out += (out.empty() ? "" : ", ") + std::to_string(t.code) + " " + t.word + " (" + t.label +
               ")";
    return out;
}

// On failure *size is left untouched, so check the result before reading it.
bool ResolutionSize(int code, Size* size) {
    const ResolutionKind* r = FindResolution(code);
    if (!r)
        return false;
    *size = {r->width, r->height};
    return true;
}

int RawBitsPerPixel(int pictureType) {
    const PictureTypeKind* t = FindPictureType(pictureType);
    return t ? t->bitsPerPixel : 0;
}

uint32_t MostPictureBytes(int resolutionCode, int pictureType) {
    Size size;
    const int bits = RawBitsPerPixel(pictureType);
    // The bits test comes first, so a JPEG or unknown type skips the size lookup; when that lookup
    // fails, the unset size is never read.
    if (bits <= 0 || !ResolutionSize(resolutionCode, &size))
        return kMaxJpegBytes;
    return static_cast<uint32_t>(RawPictureBytes(size, bits));
}

const char* PictureTypeSlug(int pictureType) {
    const PictureTypeKind* t = FindPictureType(pictureType);
    return t ? t->word : "unknown";
}

const char* PictureTypeLabel(int pictureType) {
    const PictureTypeKind* t = FindPictureType(pictureType);
    return t ? t->label : "unknown";
}

const char* ResolutionSlug(int resolutionCode) {
    const ResolutionKind* r = FindResolution(resolutionCode);
    return r ? r->word : "unknown";
}

const char* ResolutionLabel(int resolutionCode) {
    const ResolutionKind* r = FindResolution(resolutionCode);
    return r ? r->label : "unknown";
}

// An unknown type on a direct run counts as raw.
const char* PictureFileName(bool board, int pictureType) {
    return IsJpeg(WrittenPictureType(board, pictureType)) ? "picture.jpg" : "picture.raw";
}

std::string KindWord(const PictureKind& kind) {
    return std::string(ResolutionSlug(kind.resolutionCode)) + "." +
           PictureTypeSlug(kind.pictureType);
}

// A board run returns before any lookup, so its codes are ignored; otherwise codes 5 and 6 give
// "320 x 240 16-bit colour".
std::string KindLabel(bool board, int resolutionCode, int pictureType) {
    if (board)
        return "board";
    return std::string(ResolutionLabel(resolutionCode)) + " " + PictureTypeLabel(pictureType);
}

} // namespace picture
