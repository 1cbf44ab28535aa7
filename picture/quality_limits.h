// Limits on the quality measures (quality.h): the section [quality] of the
// settings file, or of a file of its own (tarvik-snap --limits FILE), and
// the verdict of a picture's measures against them.
//
//     [quality]
//     MinSharpness=40
//     MinBrightness=60
//     MaxBrightness=190
//     MaxClipped=0.05
//     MaxDefectPixels=0
//     Reference=golden.png
//     MinPsnr=30
//
// The section is read by the one reader of the settings file, in its
// dialect (settings/ini_reader.h: leading whitespace ignored, the header
// exactly "[quality]", the value after the first "=" trimmed, an empty
// value counts as missing, ";" and "#" begin a comment line), but a key is
// taken only by its whole name, and with stricter rules, because a limit
// that silently does not apply lets bad cameras pass. Each of these is
// refused, naming the file and the line:
//  - a key that is not one of QualityLimitTable() (or Reference) exactly
//    (the text before the "=", trimmed: "MaxClippedX=1" is no MaxClipped);
//  - a value that is not a number within the key's range ("MinSharpness=abc
//    in [quality] of system.ini is not a number: allowed 0 to 1000000");
//  - a header that names the section otherwise than exactly "[quality]"
//    ("[Quality]", "[quality];limits", "[quality] " with a blank after the
//    "]"), which the reader passes over;
//  - a second [quality] section, which the reader would never reach;
//  - a key given twice, where the last line would win in silence;
//  - a line in the section that is neither Key=value nor a comment.
// A limit that is not given does not apply. A limit on the test chart's
// measures fails on a picture that is not the chart, naming the limit and
// why ("centre MTF50 not measured for MinMtf50: not the chart: ..."): a
// verdict never passes on a measure it could not take.
//
// Limits for one kind of picture: a section [quality.RESOLUTION.TYPE], named
// by the kind's words (kinds.h: "[quality.640x480.jpeg]",
// "[quality.80x60.grey8]"), takes the same keys (Reference too) by the same
// rules, and its keys hold for pictures of that kind over the general ones
// of [quality]; a key given only in [quality] holds for every kind. The
// sections may come in any order, with or without [quality]. A header that
// names a kind section otherwise ("[quality.640x480.jpg]", "[quality.vga]",
// "[Quality.640x480.jpeg]") is refused with the kinds there are, and so is a
// second section of one kind. LimitsForKind is the one place a picture's
// limits are chosen: the capture (the window, tarvik-snap, production runs),
// tarvik-snap --measure and the picture window all ask it.
//
// Reference names a JPEG or PNG picture (a relative name is taken from the
// folder of the file that names it); it is read through the bounded reader,
// must pass the picture check a capture passes (a JPEG cut short or with
// damaged data is refused, not measured against), and is decoded when the
// limits are read, so a missing or broken reference is an error then, not a
// failed capture later. MinPsnr and MinSsim need a Reference (for a kind's
// section, its own or that of [quality]).
//
// Error contract: nothing throws or logs. The loaders answer false with one
// sentence in *error and leave *limits as they found them. A file is read
// through the bounded reader (files/read_file.h): a FIFO, a device or a file
// over files::kMaxTextFileBytes is refused with the reader's sentence.
#pragma once

#include "picture.h"
#include "quality.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace picture {

enum class QualityKey {
    MinSharpness,
    MinCentreSharpness,
    MinRelativeSharpness, // sharpness over the contrast squared
    MinBrightness,
    MaxBrightness,
    MinContrast,
    MaxClipped,
    MaxDefectPixels,
    MaxCardError,
    MinPsnr,
    MinSsim,
    MinMtf50,            // the chart's centre MTF50, cycles/pixel
    MinCornerMtf50Ratio, // the chart's worst corner MTF50 over the centre's
    MaxMeanDeltaE,       // the chart's colour patches, CIEDE2000
    MaxDeltaE,
    MinSnr,              // the chart's flat field, dB
    MaxShading,          // the chart's worst corner falloff, %
    Count
};

struct QualityLimitInfo {
    QualityKey id;
    const char* key;     // "MinSharpness"
    const char* measure; // "sharpness", as reasons name it
    const char* json;    // "sharpness", the report's field
    bool minimum;        // the measure must be at least the limit (else at most)
    double low, high;    // the values the key takes
    bool whole;          // whole numbers only
};

// The table of keys, in the order reports list them.
const std::vector<QualityLimitInfo>& QualityLimitTable();
const QualityLimitInfo& QualityLimitOf(QualityKey id);

// The limits of one [quality.RESOLUTION.TYPE] section, as read.
struct KindLimits {
    PictureKind kind;
    std::string section; // "quality.640x480.jpeg"
    std::optional<double> value[static_cast<int>(QualityKey::Count)];
    std::string referencePath; // empty: the general Reference
    std::shared_ptr<const RgbImage> reference;
};

struct QualityLimits {
    std::optional<double> value[static_cast<int>(QualityKey::Count)];
    std::string referencePath; // as resolved; empty: none
    std::shared_ptr<const RgbImage> reference;
    std::string source; // "[quality] of system.ini"
    // The section each given limit comes from: "quality", or in limits made
    // by LimitsForKind the kind's section ("quality.640x480.jpeg").
    std::string section[static_cast<int>(QualityKey::Count)];
    // The sections for one kind each, in the file's order (none in limits
    // made by LimitsForKind: they are applied there).
    std::vector<KindLimits> kinds;

    const std::optional<double>& operator[](QualityKey k) const {
        return value[static_cast<int>(k)];
    }
    std::optional<double>& operator[](QualityKey k) { return value[static_cast<int>(k)]; }
    bool Any() const; // a limit or a reference is given, for any kind
};

// "quality.640x480.jpeg": the section that holds the limits of one kind.
std::string KindSectionName(const PictureKind& kind);

// The limits a picture of `kind` is held to: every key of the kind's section
// over the general one, its Reference over the general Reference; `kind`
// null (a picture whose kind is not known) or a kind without a section: the
// general limits alone. Each limit's `section` says where it came from.
QualityLimits LimitsForKind(const QualityLimits& all, const PictureKind* kind);

// Parses the [quality] section of settings text. `shownName` names the file
// in messages, `baseDir` is where a relative Reference is looked for. A text
// without [quality] or a kind's section gives no limits (true) unless
// `sectionRequired`.
bool ParseQualityLimits(const std::string& text, const std::string& shownName,
                        const std::string& baseDir, bool sectionRequired, QualityLimits* limits,
                        std::string* error);

// The same from a file. A file that does not exist gives no limits (true)
// unless `mustExist` (then the file must exist, be readable and hold the
// section), as --limits asks. A name that is there but is no regular file,
// or cannot be read, is refused either way: its limits would not apply.
bool LoadQualityLimits(const std::string& path, const std::string& shownName, bool mustExist,
                       QualityLimits* limits, std::string* error);

// One limit's verdict on a picture.
struct LimitVerdict {
    QualityKey id;
    double value = 0;     // the measure (0 when there was none: see reason)
    bool measured = true; // false: PSNR/SSIM without a comparison, a chart
                          // measure on a picture that is not the chart
    double limit = 0;
    bool ok = true;
    std::string reason; // "sharpness 12.3 is below MinSharpness 40"; empty when ok
    std::string section; // where the limit came from: "quality", "quality.640x480.jpeg"
};

// The value of a limit's measure.
bool MeasureFor(QualityKey id, const QualityMeasures& m, double* value);
// Every given limit's verdict, in the table's order.
std::vector<LimitVerdict> CheckQualityLimits(const QualityMeasures& m, const QualityLimits& l);
// The reasons of the missed limits joined with "; " (empty: all met).
std::string MissedLimits(const std::vector<LimitVerdict>& verdicts);

// A measure as reasons and reports show it: shares with three decimals,
// counts whole, the rest with one decimal (SSIM three).
std::string FormatMeasure(QualityKey id, double value);
// A limit as it was written: "40", "0.05".
std::string FormatLimit(double value);

// Decodes a JPEG or PNG file (told apart by its first bytes); a JPEG must
// pass CheckJpeg first.
bool ReadPictureFile(const std::string& path, RgbImage* image, std::string* error);

} // namespace picture
