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
// Reference names a JPEG or PNG picture (a relative name is taken from the
// folder of the file that names it); it is read through the bounded reader,
// must pass the picture check a capture passes (a JPEG cut short or with
// damaged data is refused, not measured against), and is decoded when the
// limits are read, so a missing or broken reference is an error then, not a
// failed capture later. MinPsnr and MinSsim need a Reference.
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

struct QualityLimits {
    std::optional<double> value[static_cast<int>(QualityKey::Count)];
    std::string referencePath; // as resolved; empty: none
    std::shared_ptr<const RgbImage> reference;
    std::string source; // "[quality] of system.ini"

    const std::optional<double>& operator[](QualityKey k) const {
        return value[static_cast<int>(k)];
    }
    std::optional<double>& operator[](QualityKey k) { return value[static_cast<int>(k)]; }
    bool Any() const; // a limit or a reference is given
};

// Parses the [quality] section of settings text. `shownName` names the file
// in messages, `baseDir` is where a relative Reference is looked for. A text
// without the section gives no limits (true) unless `sectionRequired`.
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
