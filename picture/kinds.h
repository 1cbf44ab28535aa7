// The kinds of picture the camera takes: the one table of its resolutions
// and picture types. Every part of the tool that names a kind reads it here:
// the window's choices (their index to code), tarvik-snap's --resolution,
// --type and --matrix words and its --help, the capture report, the
// production run's records, progress lines and report.html, and the raw
// decoder (bits per pixel and the usual layout).
//
// Each kind has one name for a person, its label ("320 x 240", "16-bit
// colour", "JPEG": what the window's choices show, and what every report
// and progress line says), and one word for the command line, file names and
// JSON values ("320x240", "colour16", "jpeg"). The command line takes the
// code, the word, the label (spaces and case do not matter: "16-bit colour")
// or an older spelling (an alias: "color16", "gray8", "jpg").
//
// A raw picture's layout (RawLayout in picture.h, "rgb565-be") is no kind:
// it says how the bits of one type lie in the bytes, and a type may have
// several; the table names each raw type's usual layout.
//
// Error contract: plain lookups; unknown codes give "unknown" (or 0, false,
// null), never an exception.
#pragma once

#include <cstdint>
#include <string>

namespace picture {

struct ResolutionKind {
    int code;          // the camera's resolution code
    const char* word;  // "320x240": options, file names, JSON
    const char* label; // "320 x 240": the window, reports
    int width, height;
};

struct PictureTypeKind {
    int code;           // the camera's picture type
    const char* word;   // "colour16": options, file names, JSON
    const char* label;  // "16-bit colour": the window, reports
    const char* alias;  // an older spelling the command line still takes; may be null
    int bitsPerPixel;   // 0 for JPEG
    const char* layout; // the usual raw layout's id (RawLayouts()); null for JPEG
};

// In the camera's order, which is also the order of the window's choices
// (the choice's index gives the code) and of a full --matrix.
extern const ResolutionKind kResolutionKinds[4];
extern const PictureTypeKind kPictureTypeKinds[6];

// The row of a code; null when the camera has no such code.
const ResolutionKind* FindResolution(int code);
const PictureTypeKind* FindPictureType(int code);
// The row of a picture's size: the resolution the camera takes pictures of
// that size at; null for any other size (a picture from elsewhere).
const ResolutionKind* FindResolutionOfSize(int width, int height);
// The row a word from the command line names: the code ("5"), the word, the
// label or the alias; spaces and case do not matter. Null when none does.
const ResolutionKind* ParseResolution(const std::string& text);
const PictureTypeKind* ParsePictureType(const std::string& text);
// The accepted words for --help and a refusal, in the table's order:
// "1 80x60, 3 160x120, 5 320x240, 7 640x480" and
// "1 grey2 (2-bit grey), ..., 7 jpeg (JPEG)".
std::string ResolutionWords();
std::string PictureTypeWords();

// The camera's JPEG type; every other type is a raw one.
constexpr int kJpegType = 7;
// Whether a picture of this type is a JPEG. Ask here rather than compare
// with the code: the code is the camera's, this is the one place it is read.
constexpr bool IsJpeg(int pictureType) {
    return pictureType == kJpegType;
}

// One kind of picture as the camera is asked for it: its resolution code
// and its picture type.
struct PictureKind {
    int resolutionCode = 5;       // 320 x 240
    int pictureType = kJpegType;

    bool operator==(const PictureKind& o) const {
        return resolutionCode == o.resolutionCode && pictureType == o.pictureType;
    }
};
// A kind's words joined by a dot, as a section of the settings file names
// it: "640x480.jpeg".
std::string KindWord(const PictureKind& kind);

// The type of the picture a capture writes: the board run's is always a JPEG
// (the board chooses its picture itself, whatever type was asked for), the
// direct run's the type asked for.
constexpr int WrittenPictureType(bool board, int pictureType) {
    return board ? kJpegType : pictureType;
}
// The file a capture writes its picture to, in the working folder:
// "picture.jpg" for every board run and for a direct JPEG, "picture.raw" for
// a direct run of a raw type. The one rule: the worker, the report, the
// window, tarvik-snap and the production runs all ask here.
const char* PictureFileName(bool board, int pictureType);
// The most bytes a JPEG from the camera may have: 1 MiB, more than its
// largest picture (640 x 480) holds uncompressed in 24-bit colour (921,600
// bytes), which no JPEG of it comes near. A camera that announces more is
// refused before the transfer: the length field's own most, 16 MiB, would
// take some 24 minutes at 115200 bit/s, 1 MiB about 90 s.
constexpr uint32_t kMaxJpegBytes = uint32_t{1} << 20;
// The most bytes a picture of this kind may have: a raw type's exact size at
// the resolution (80 x 60 at 2 bits: 1,200), kMaxJpegBytes for a JPEG and
// for a kind the table does not have.
uint32_t MostPictureBytes(int resolutionCode, int pictureType);
// The size of a resolution code; false for any other code.
struct Size;
bool ResolutionSize(int resolutionCode, Size* size);
// Bits per pixel of a raw type; 0 for JPEG and unknown types.
int RawBitsPerPixel(int pictureType);
// The label: "2-bit grey" ... "JPEG"; "unknown" otherwise.
const char* PictureTypeLabel(int pictureType);
// The word: "grey2", "grey4", "grey8", "colour12", "colour16", "jpeg";
// "unknown" otherwise.
const char* PictureTypeSlug(int pictureType);
// The label "80 x 60" ... "640 x 480", and the word "80x60" ... "640x480";
// "unknown" for any other code.
const char* ResolutionLabel(int resolutionCode);
const char* ResolutionSlug(int resolutionCode);
// What a person reads for a kind: "80 x 60 JPEG", or "board" for the board
// run (it serves one kind of picture, chosen on the board).
std::string KindLabel(bool board, int resolutionCode, int pictureType);

} // namespace picture
