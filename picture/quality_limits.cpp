/*
 * Reads limits on picture quality from the text of a settings file and holds measured pictures to
 * them. Text passes through ParseQualityLimits, which gathers each section of ours on its own,
 * then decodes reference pictures, then checks that the limits can be met together, and hands the
 * result over only when all of that succeeded. LimitsForKind lays one kind's limits over the
 * general ones; CheckQualityLimits expects limits already merged that way and returns one verdict
 * per limit set, which MissedLimits joins into a sentence. The limit table drives parsing,
 * messages and checking alike, and its rows, the key enum and the arrays indexed by key must stay
 * in step.
 */
#include "quality_limits.h"

#include "ini_reader.h"
#include "read_file.h"
#include "settings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>

namespace picture {

namespace {

using K = QualityKey;

std::string Trim(const std::string& s) {
    return std::string(ini::Trim(s));
}

// The tail shared by the three refusals of ParseValue. For MaxDefectPixels it reads "allowed 0 to
// 100000000, whole numbers".
std::string Range(const QualityLimitInfo& info) {
    return "allowed " + FormatLimit(info.low) + " to " + FormatLimit(info.high) +
           (info.whole ? ", whole numbers" : "");
}

// Takes the whole of `text` as one number within the row's bounds. `where` opens the sentence, so
// MaxClipped=2 gives "MaxClipped=2 in [quality] of system.ini is out of range: allowed 0 to 1". On
// failure *out keeps its value.
bool ParseValue(const QualityLimitInfo& info, const std::string& text, const std::string& where,
                double* out, std::string* error) {
    // strtod sets errno on a range error but does not clear it on success, so a leftover ERANGE
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The empty test is needed because strtod turns "" into 0 with *end already at the terminator.
    // A nonzero *end means text was left over, as in "12abc", or that nothing was converted.
    if (text.empty() || errno == ERANGE || *end || !std::isfinite(v) ||
        text.find_first_of("xXnN") != std::string::npos) { // no hex, inf or nan
        *error = where + " is not a number: " + Range(info);
        return false;
    }
    // It is the value that must be whole, not its spelling: "3.0" and "1e3" pass, "3.5" does not.
    if (info.whole && v != std::floor(v)) {
        *error = where + " is not a whole number: " + Range(info);
        return false;
    }
    // Both bounds are allowed values themselves: MinSsim may be exactly -1 or exactly 1.
    if (v < info.low || v > info.high) {
        *error = where + " is out of range: " + Range(info);
        return false;
    }
    *out = v;
    return true;
}

// A header that names the quality section otherwise than exactly
// "[quality]", so that the reader passes over it: in another case, with
// blanks in the brackets, or with more after the "]" ("[Quality]",
// "[quality];limits", "[quality] " with a blank after it).
bool NamesQuality(const std::string& header) {
    // The header must begin with its "[", since the name is cut from the second character on.
    // Without a "]" the whole rest counts as the name. "[ Quality ];x" gives " Quality ", trimmed
    // and lowered to "quality": true.
    const size_t close = header.find(']');
    std::string name =
        Trim(header.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the bare name matches; "quality.640x480" gives false here and is left to
    // KindSectionRefusal.
    return name == "quality";
}

// Reference is added by hand because it names a file and has no number, bounds or row in the
// table.
std::string KnownKeys() {
    std::string keys;
    for (const QualityLimitInfo& i : QualityLimitTable())
        keys += std::string(i.key) + ", ";
    return keys + settings::kReference;
}

} // namespace

// Rows must stand in the order of the QualityKey enum, one for each key, because QualityLimitOf
// uses the key as the row's index. A row out of place would give another key's name and bounds. A
// key with a lower and an upper limit has two rows on one measure, as brightness does, told apart
// by the minimum flag.
const std::vector<QualityLimitInfo>& QualityLimitTable() {
    static const std::vector<QualityLimitInfo> table = {
        {K::MinSharpness, settings::kMinSharpness, "sharpness", "sharpness", true, 0, 1e7, false},
        {K::MinCentreSharpness, settings::kMinCentreSharpness, "centre sharpness",
         "centre_sharpness", true, 0, 1e7, false},
        {K::MinRelativeSharpness, settings::kMinRelativeSharpness, "relative sharpness",
         "relative_sharpness", true, 0, kRelativeSharpnessTop, false},
        {K::MinBrightness, settings::kMinBrightness, "brightness", "brightness", true, 0, 255,
         false},
        {K::MaxBrightness, settings::kMaxBrightness, "brightness", "brightness", false, 0, 255,
         false},
        {K::MinContrast, settings::kMinContrast, "contrast", "contrast", true, 0, 127.5, false},
        {K::MaxClipped, settings::kMaxClipped, "clipped share", "clipped", false, 0, 1, false},
        {K::MaxDefectPixels, settings::kMaxDefectPixels, "defect pixels", "defect_pixels", false, 0,
         1e8, true},
        {K::MaxCardError, settings::kMaxCardError, "test card colour error", "card_error", false, 0,
         255, false},
        {K::MinPsnr, settings::kMinPsnr, "PSNR", "psnr", true, 0, kPsnrIdentical, false},
        {K::MinSsim, settings::kMinSsim, "SSIM", "ssim", true, -1, 1, false},
        {K::MinMtf50, settings::kMinMtf50, "centre MTF50", "chart.mtf50.centre", true, 0, 1,
         false},
        {K::MinCornerMtf50Ratio, settings::kMinCornerMtf50Ratio, "corner MTF50 ratio",
         "chart.corner_mtf50_ratio", true, 0, 10, false},
        {K::MaxMeanDeltaE, settings::kMaxMeanDeltaE, "mean colour delta E",
         "chart.mean_delta_e", false, 0, 200, false},
        {K::MaxDeltaE, settings::kMaxDeltaE, "largest colour delta E", "chart.max_delta_e",
         false, 0, 200, false},
        {K::MinSnr, settings::kMinSnr, "flat-field SNR", "chart.flat_snr_db", true, 0,
         kSnrNoNoise, false},
        {K::MaxShading, settings::kMaxShading, "corner shading", "chart.shading.falloff_percent",
         false, 0, 100, false},
    };
    return table;
}

// The index is not checked, so `id` must be a real key; Count has no row.
const QualityLimitInfo& QualityLimitOf(QualityKey id) {
    return QualityLimitTable()[static_cast<size_t>(id)];
}

// A kind's section counts even when it sets no value, and so does a reference picture without any
// limit on PSNR or SSIM.
bool QualityLimits::Any() const {
    for (const auto& v : value)
        if (v)
            return true;
    return reference != nullptr || !kinds.empty();
}

// Up to ten significant digits without trailing zeros, so a limit reads much as a person would
// write it: 40 gives "40", 0.25 gives "0.25", 1e7 gives "10000000".
std::string FormatLimit(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The number of decimals also decides verdicts, since CheckQualityLimits reads this text back
// before comparing. Fewer decimals for a measure would make its limit coarser, not just its
// message shorter.
std::string FormatMeasure(QualityKey id, double value) {
    char text[64];
    if (id == K::MaxDefectPixels)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (id == K::MaxClipped || id == K::MinSsim || id == K::MinMtf50 ||
             id == K::MinCornerMtf50Ratio)
        std::snprintf(text, sizeof text, "%.3f", value);
    else if (id == K::MaxMeanDeltaE || id == K::MaxDeltaE)
        std::snprintf(text, sizeof text, "%.2f", value);
    else
        std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Picks the decoder by the file's first bytes, not by its name. A raw picture ends in the last
// refusal, as it has no header to give its size. *error then holds a sentence naming the file.
bool ReadPictureFile(const std::string& path, RgbImage* image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, error))
        return false;
    // The empty Size passed to the check has width 0, which leaves the picture's size unchecked;
    // ComparePictures is what refuses a reference of another size.
    if (FormatOf(bytes) == FileFormat::Jpeg) {
        // The check a capture must pass: libjpeg makes a picture of a cut or
        // damaged file too, with warnings, and measuring cameras against that
        // would blame them for the reference's fault.
        const PictureCheck check = CheckJpeg(bytes.data(), bytes.size(), {});
        if (!check.ok) {
            *error = path + " fails the picture check a capture must pass: " + check.reason;
            return false;
        }
        // The check returns a verdict but no pixels, so a JPEG that passes is decoded once more
        // here.
        std::string why;
        if (!DecodeJpeg(bytes.data(), bytes.size(), image, &why)) {
            *error = path + " does not decode as a JPEG: " + why;
            return false;
        }
        return true;
    }
    // ReadPng opens the path itself; the bytes read above serve only to recognise the signature.
    if (FormatOf(bytes) == FileFormat::Png)
        return ReadPng(path, image, error);
    *error = path + " is neither a JPEG nor a PNG picture";
    return false;
}

namespace {

// One section of limits as it is read: [quality] or a kind's.
struct SectionReading {
    std::string name;                // "quality", "quality.640x480.jpeg"
    std::optional<PictureKind> kind; // none: [quality]
    std::string source;              // "[quality.640x480.jpeg] of system.ini"
    size_t line = 0;                 // its header's
    // One slot per key, empty when the section does not give the key or gives it without a value.
    // The empty slots are what lets a kind fall back on the general limits.
    std::optional<double> value[static_cast<int>(K::Count)];
    // Where each key was given (0: not yet), the last one Reference's: a
    // second line for a key would otherwise win silently over the first.
    std::vector<size_t> givenAt = std::vector<size_t>(static_cast<size_t>(K::Count) + 1, 0);
    // The file name as written. It is only stored while lines are read; ReadReference later fills
    // the path and the decoded picture below.
    std::string referenceName;
    std::string referencePath;
    std::shared_ptr<const RgbImage> reference;
};

// The kind whose section the header opens exactly ("[quality.640x480.jpeg]"),
// by the one reader's rule; none for any other header.
std::optional<PictureKind> KindSectionOf(std::string_view header) {
    // Each pairing of a resolution with a type has a section name, so a row added to either table
    // is recognised here without further change.
    for (const ResolutionKind& r : kResolutionKinds)
        for (const PictureTypeKind& t : kPictureTypeKinds) {
            const PictureKind kind{r.code, t.code};
            if (ini::OpensSection(header, KindSectionName(kind)))
                return kind;
        }
    return std::nullopt;
}

// A header meant for a kind's section that opens none: its name, in any
// case and with blanks trimmed, begins with "quality.". Its limits would
// not apply, so it is refused with the kinds there are, and the section it
// may have meant when its words name one ("[quality.640x480.jpg]").
std::string KindSectionRefusal(const std::string& header, const std::string& at) {
    // Returns an empty string when the header has nothing to do with kinds, which the caller takes
    // as leave to skip that section.
    const size_t close = header.find(']');
    const std::string name =
        Trim(header.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    // The lowered copy serves only for recognising the prefix; the words looked up below keep the
    // case they were written in.
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("quality.", 0) != 0)
        return std::string();
    // Built from the tables, so the words offered to the user are the ones that exist.
    std::string resolutions, types;
    for (const ResolutionKind& r : kResolutionKinds)
        resolutions += std::string(resolutions.empty() ? "" : ", ") + r.word;
    for (const PictureTypeKind& t : kPictureTypeKinds)
        types += std::string(types.empty() ? "" : ", ") + t.word;
    std::string text = "the section " + header + " at " + at +
                       " names no kind of picture: write [quality.RESOLUTION.TYPE] exactly, in "
                       "lower case with nothing after the \"]\", RESOLUTION one of " +
                       resolutions + " and TYPE one of " + types +
                       " (else its limits would not apply)";
    // 8 is the length of "quality.", and the test above has shown the name to be at least that
    // long. "quality.640x480.jpg" leaves "640x480.jpg", split at its first dot into "640x480" and
    // "jpg".
    const std::string words = name.substr(8);
    const size_t dot = words.find('.');
    if (dot == std::string::npos)
        return text;
    const ResolutionKind* r = ParseResolution(words.substr(0, dot));
    const PictureTypeKind* t = ParsePictureType(words.substr(dot + 1));
    // A section is suggested only when both words were understood; with one of them unknown the
    // general advice stands alone.
    if (r && t)
        text += "; for " + std::string(r->label) + " " + t->label + " pictures write [" +
                KindSectionName({r->code, t->code}) + "]";
    return text;
}

// One Key=value line of a section into `section`.
bool ReadLimitLine(const ini::Line& entry, const std::string& line, const std::string& at,
                   SectionReading* section, std::string* error) {
    // Expects a line that is neither blank, a comment nor a header; ParseQualityLimits has sorted
    // those out before.
    const std::string& source = section->source;
    std::string_view name, written;
    if (!ini::SplitKeyLine(entry.text, &name, &written)) {
        *error = "\"" + line + "\" at " + at + " in [" + section->name +
                 "] is not Key=value (a comment begins with ; or #): a limit written so would "
                 "not apply";
        return false;
    }
    // Names are compared whole and with their case. An unknown key is an error rather than
    // ignored, because a misspelt limit would otherwise simply not apply.
    const std::string key(name), value(written);
    const QualityLimitInfo* info = nullptr;
    for (const QualityLimitInfo& i : QualityLimitTable())
        if (key == i.key)
            info = &i;
    if (!info && key != settings::kReference) {
        *error = "unknown key " + key + " in " + source + ": the keys are " + KnownKeys();
        return false;
    }
    // Each key has its own slot, indexed by its id, and Reference takes the extra one at the end.
    // `first` refers to the slot itself, so assigning to it below marks the key as given.
    size_t& first =
        section->givenAt[info ? static_cast<size_t>(info->id) : section->givenAt.size() - 1];
    // Zero can stand for "not yet" only because line numbers start at 1.
    if (first != 0) {
        *error = key + " is given twice in " + source + " (lines " + std::to_string(first) +
                 " and " + std::to_string(entry.number) +
                 "): give it once, so that no line silently wins";
        return false;
    }
    // Marked before the value is looked at, so an empty line counts too: "MinSnr=" followed later
    // by "MinSnr=30" is refused as given twice.
    first = entry.number;
    if (!info) {
        section->referenceName = value;
        return true;
    }
    if (value.empty())
        return true; // counts as missing, as everywhere in the settings
    double v = 0;
    if (!ParseValue(*info, value, key + "=" + value + " in " + source, &v, error))
        return false;
    section->value[static_cast<int>(info->id)] = v;
    return true;
}

// A section's Reference decoded, as a capture will compare with it.
bool ReadReference(const std::string& baseDir, SectionReading* section, std::string* error) {
    // An absent Reference and one with an empty value both mean no picture, and this is no
    // failure. The test also makes name[0] below valid.
    if (section->referenceName.empty())
        return true;
    const std::string& name = section->referenceName;
    // An absolute name is kept, any other is taken from baseDir: "good.png" with "conf" becomes
    // "conf/good.png".
    section->referencePath = name[0] == '/' || baseDir.empty() ? name : baseDir + "/" + name;
    auto image = std::make_shared<RgbImage>();
    std::string why;
    if (!ReadPictureFile(section->referencePath, image.get(), &why)) {
        *error = "Reference=" + name + " in " + section->source + " cannot be used: " + why;
        return false;
    }
    // Stored only after decoding succeeded, and as a pointer to a const picture: copies of the
    // limits share the pixels instead of duplicating them.
    section->reference = std::move(image);
    return true;
}

// The limits a kind is held to must be possible: no MinBrightness above
// MaxBrightness, no PSNR or SSIM limit without a picture to compare with.
bool CheckApplied(const QualityLimits& l, const std::string& source, std::string* error) {
    // Equal limits are accepted, since a brightness showing exactly that value meets both.
    if (l[K::MinBrightness] && l[K::MaxBrightness] && *l[K::MinBrightness] > *l[K::MaxBrightness]) {
        *error = "MinBrightness " + FormatLimit(*l[K::MinBrightness]) + " is above MaxBrightness " +
                 FormatLimit(*l[K::MaxBrightness]) + " in " + source;
        return false;
    }
    // Run on merged limits, this lets a kind set MinPsnr and rely on the Reference of [quality].
    for (K k : {K::MinPsnr, K::MinSsim})
        if (l[k] && !l.reference) {
            *error = std::string(QualityLimitOf(k).key) + " in " + source +
                     " needs a Reference picture to compare with";
            return false;
        }
    return true;
}

} // namespace

// Both the recognition of headers and the advice in refusals use this name, so the spelling
// advised is the spelling accepted.
std::string KindSectionName(const PictureKind& kind) {
    return std::string(settings::kQualitySection) + "." + KindWord(kind);
}

// Starts from the general limits and replaces only what the kind sets. With MinSharpness 500 and
// MaxClipped 0.1 in [quality] and MinSharpness 800 for the kind, the result is 800 and 0.1. A kind
// can change a general limit but not lift it, as an empty value counts as not given. Null gives
// the general limits alone.
QualityLimits LimitsForKind(const QualityLimits& all, const PictureKind* kind) {
    QualityLimits out = all;
    // The result is flat: it holds for one kind and carries no further sections to merge.
    out.kinds.clear();
    if (!kind)
        return out;
    for (const KindLimits& k : all.kinds) {
        if (!(k.kind == *kind))
            continue;
        for (const QualityLimitInfo& info : QualityLimitTable()) {
            const int i = static_cast<int>(info.id);
            if (k.value[i]) {
                out.value[i] = k.value[i];
                // Keeps where each limit came from, so that a missed one can be reported with its
                // own section.
                out.section[i] = k.section;
            }
        }
        // Picture and path are replaced together; otherwise the path would name a picture other
        // than the one compared.
        if (k.reference) {
            out.reference = k.reference;
            out.referencePath = k.referencePath;
        }
    }
    return out;
}

bool ParseQualityLimits(const std::string& text, const std::string& shownName,
                        const std::string& baseDir, bool sectionRequired, QualityLimits* out,
                        std::string* error) {
    // Sections are collected first and turned into limits after the last line, so they may come in
    // any order, a kind's before [quality] included.
    std::vector<SectionReading> sections;
    int current = -1; // the section being read; -1: none of ours
    // The lines as the one reader sees them (ini_reader.h); the sections'
    // keys are matched by their whole names, and what the reader would pass
    // over in silence is refused here.
    ini::Lines lines(text);
    ini::Line entry;
    while (lines.Next(&entry)) {
        const std::string line = Trim(std::string(entry.text));
        const std::string at = "line " + std::to_string(entry.number) + " of " + shownName;
        if (ini::IsHeader(entry.text)) {
            // Any header ends the section before it. Without this reset, the keys of a foreign
            // section would be read as limits.
            current = -1;
            SectionReading opened;
            // The exact names are tried first; the looser tests after them only see headers that
            // open none of our sections.
            if (ini::OpensSection(entry.text, settings::kQualitySection)) {
                opened.name = settings::kQualitySection;
            } else if (std::optional<PictureKind> kind = KindSectionOf(entry.text)) {
                opened.name = KindSectionName(*kind);
                opened.kind = kind;
            } else if (NamesQuality(line)) {
                *error = "the header " + line + " at " + at +
                         " is not read as [quality]: write exactly \"[quality]\", in lower "
                         "case, with nothing after the \"]\" (else its limits would not apply)";
                return false;
            } else {
                *error = KindSectionRefusal(line, at);
                // An empty text means a section of someone else's: `current` stays -1 and its
                // lines are passed over.
                if (!error->empty())
                    return false;
                continue;
            }
            // The names compared are the canonical ones set above. Merging two sections would also
            // defeat the check for keys given twice, which works within one section.
            for (const SectionReading& s : sections)
                if (s.name == opened.name) {
                    *error = "a second [" + s.name + "] section at " + at +
                             " would not be read: put its limits in the first one (line " +
                             std::to_string(s.line) + ")";
                    return false;
                }
            opened.source = "[" + opened.name + "] of " + shownName;
            opened.line = entry.number;
            sections.push_back(std::move(opened));
            // An index, not a pointer, because a later push_back may move the vector's elements.
            current = static_cast<int>(sections.size()) - 1;
            continue;
        }
        // The test of `current` comes first, so lines outside our sections are not judged at all,
        // however they are written.
        if (current < 0 || line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (!ReadLimitLine(entry, line, at, &sections[static_cast<size_t>(current)], error))
            return false;
    }
    // A kind's section alone is enough to pass here.
    if (sections.empty() && sectionRequired) {
        *error = shownName + " has no [quality] section";
        return false;
    }
    QualityLimits limits;
    limits.source = "[quality] of " + shownName;
    // No picture file is opened until every line has been accepted, so a mistake in the text is
    // reported before any reference is decoded.
    for (SectionReading& s : sections) {
        if (!ReadReference(baseDir, &s, error))
            return false;
        // Without a [quality] section this branch is not taken, and the general limits stay empty.
        if (!s.kind) {
            for (const QualityLimitInfo& info : QualityLimitTable()) {
                const int i = static_cast<int>(info.id);
                limits.value[i] = s.value[i];
                if (s.value[i])
                    limits.section[i] = s.name;
            }
            limits.referencePath = s.referencePath;
            limits.reference = s.reference;
            continue;
        }
        KindLimits k;
        k.kind = *s.kind;
        k.section = s.name;
        std::copy(std::begin(s.value), std::end(s.value), std::begin(k.value));
        k.referencePath = s.referencePath;
        k.reference = s.reference;
        limits.kinds.push_back(std::move(k));
    }
    // The general limits must hold up on their own: MinPsnr in [quality] without a Reference there
    // is refused even when every kind brings one.
    if (!CheckApplied(limits, limits.source, error))
        return false;
    // Each kind is checked as merged, because two sections fine by themselves can clash:
    // MaxBrightness 100 in [quality] and MinBrightness 150 for a kind leave no picture that could
    // pass.
    for (const KindLimits& k : limits.kinds)
        if (!CheckApplied(LimitsForKind(limits, &k.kind),
                          "[" + k.section + "] of " + shownName + " (with those of [quality])",
                          error))
            return false;
    *out = std::move(limits);
    return true;
}

bool LoadQualityLimits(const std::string& path, const std::string& shownName, bool mustExist,
                       QualityLimits* limits, std::string* error) {
    std::string text;
    const files::ReadOutcome read =
        files::ReadFileBounded(path, files::kMaxTextFileBytes, shownName, &text, error);
    // Only a missing file is forgiven, and only when the caller allows it. The sentence the reader
    // may have left is cleared, and *limits stays as the caller passed it.
    if (read == files::ReadOutcome::Missing && !mustExist) {
        error->clear();
        return true; // no settings file: no limits
    }
    if (read != files::ReadOutcome::Read)
        return false; // a limit that cannot be read must not silently not apply
    // The file's own directory, from which a relative Reference is resolved: "/etc/system.ini"
    // gives "/etc", "/system.ini" gives "/" and plain "system.ini" gives ".".
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    // `mustExist` serves as sectionRequired too: a file that has to be there must hold limits,
    // while an optional one may have none.
    return ParseQualityLimits(text, shownName, dir, mustExist,
                              limits, error);
}

// The result says whether the number means anything. PSNR and SSIM need a comparison that took
// place, and the chart's measures a chart that was found; otherwise *value is written but must not
// be judged.
bool MeasureFor(QualityKey id, const QualityMeasures& m, double* value) {
    switch (id) {
    case K::MinSharpness:
        *value = m.sharpness;
        return true;
    case K::MinCentreSharpness:
        *value = m.centreSharpness;
        return true;
    case K::MinRelativeSharpness:
        *value = m.relativeSharpness;
        return true;
    case K::MinBrightness:
    case K::MaxBrightness:
        *value = m.brightness;
        return true;
    case K::MinContrast:
        *value = m.contrast;
        return true;
    // The two shares are each the worst channel's and may belong to different channels, so the sum
    // can exceed 1: a picture wholly of 0, 0, 255 has 1 dark and 1 bright, giving 2.
    case K::MaxClipped:
        *value = m.clippedDark + m.clippedBright;
        return true;
    case K::MaxDefectPixels:
        *value = double(m.defectCount);
        return true;
    case K::MaxCardError:
        *value = m.cardError;
        return true;
    case K::MinPsnr:
        *value = m.psnr;
        return m.compared;
    case K::MinSsim:
        *value = m.ssim;
        return m.compared;
    case K::MinMtf50:
        *value = m.chart.mtf50[chart::kCentre];
        return m.chart.found;
    case K::MinCornerMtf50Ratio:
        *value = m.chart.cornerRatio;
        return m.chart.found;
    case K::MaxMeanDeltaE:
        *value = m.chart.meanDeltaE;
        return m.chart.found;
    case K::MaxDeltaE:
        *value = m.chart.maxDeltaE;
        return m.chart.found;
    case K::MinSnr:
        *value = m.chart.flatSnr;
        return m.chart.found;
    case K::MaxShading:
        *value = m.chart.shading;
        return m.chart.found;
    // Named instead of covered by a default, so a compiler that warns about unhandled enum values
    // can point out a new key without a case.
    case K::Count:
        break;
    }
    return false;
}

// Looks at the merged values only and ignores l.kinds, so call LimitsForKind first. Verdicts
// follow the table's order, and a limit whose measure is not available counts as missed, not as
// skipped.
std::vector<LimitVerdict> CheckQualityLimits(const QualityMeasures& m, const QualityLimits& l) {
    std::vector<LimitVerdict> verdicts;
    for (const QualityLimitInfo& info : QualityLimitTable()) {
        if (!l[info.id])
            continue;
        LimitVerdict v;
        v.id = info.id;
        v.limit = *l[info.id];
        v.measured = MeasureFor(info.id, m, &v.value);
        // Relies on the enum's order: the keys from MinMtf50 on are the chart's. A key of another
        // sort placed after it would be explained with the chart's reason.
        if (!v.measured && info.id >= K::MinMtf50) {
            v.ok = false;
            v.reason = std::string(info.measure) + " not measured for " + info.key + ": " +
                       m.chart.why;
        } else if (!v.measured) {
            // An empty note means that no reference was given; otherwise the comparison has said
            // why it failed.
            v.ok = false;
            v.reason = std::string(info.measure) + " not measured: " +
                       (m.compareNote.empty() ? "no reference picture" : m.compareNote);
        } else {
            // Compared as shown, so that "40.0 is below 40" never happens.
            const double shown = std::strtod(FormatMeasure(info.id, v.value).c_str(), nullptr);
            // Meeting the limit exactly passes. With MinSharpness 40, a measure of 39.96 shows as
            // "40.0" and passes, while 39.94 shows as "39.9" and fails. The limit itself is not
            // rounded, so 40.04 measured against MinSharpness 40.04 shows as 40.0 and fails.
            v.ok = info.minimum ? shown >= v.limit : shown <= v.limit;
            if (!v.ok)
                v.reason = std::string(info.measure) + " " + FormatMeasure(info.id, v.value) +
                           (info.minimum ? " is below " : " is above ") + info.key + " " +
                           FormatLimit(v.limit);
            // A kind's own limit says so: the general one may be another.
            const std::string& from = l.section[static_cast<int>(info.id)];
            // An empty section means the limit's origin was not recorded, and then nothing is
            // added.
            if (!v.ok && !from.empty() && from != settings::kQualitySection)
                v.reason += " of [" + from + "]";
        }
        v.section = l.section[static_cast<int>(info.id)];
        verdicts.push_back(v);
    }
    return verdicts;
}

// Joins the reasons in the order of the verdicts; an empty text means that no limit was missed.
std::string MissedLimits(const std::vector<LimitVerdict>& verdicts) {
    std::string text;
    for (const LimitVerdict& v : verdicts)
        if (!v.ok)
            text += (text.empty() ? "" : "; ") + v.reason;
    return text;
}

} // namespace picture
