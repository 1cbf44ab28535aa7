/*
 * Measures a picture already on disk and judges it against quality limits, without a camera.
 * MeasureCommand settles the limits first, laying a reference picture over them if one is named,
 * and then has the file read into a Measured. What the picture is comes from the file's own bytes
 * where they tell it, and from --resolution and --type where they do not. The measures and
 * verdicts then go out as JSON or as one line. The reading helpers here print nothing: they fill
 * *error, and MeasureCommand prints it and picks the exit status.
 */
#include "measure.h"

#include "exit_codes.h"
#include "options.h"
#include "output.h"
#include "quality_report.h"
#include "tarvik_version.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The picture as it was read, and what it is.
struct Measured {
    picture::RgbImage image;
    const char* format = "jpeg"; // "jpeg", "png" or "raw"
    int type = 0;                // the picture type; 0: not known (a PNG without --type)
    // Empty when the type is not known; MeasurePicture is handed it as it stands.
    std::optional<picture::PictureKind> kind;
};

// Usage means that options are missing and ends in kExitUsage. File means that the file cannot be
// read or contradicts the options, and ends in kExitSettings.
enum class Refusal { None, Usage, File };

// Types without a bits-per-pixel figure are left out, so the message offers only those that
// ReadRaw can take.
std::string RawTypeWords() {
    std::string words;
    for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds)
        if (t.bitsPerPixel > 0)
            words += std::string(words.empty() ? "" : ", ") + t.word;
    return words;
}

// A raw picture: no header, so its kind comes from the options alone.
Refusal ReadRaw(const Options& o, const std::vector<uint8_t>& bytes, Measured* m,
                std::string* error) {
    const std::string& path = o.measure;
    // Must come before the test for missing options: otherwise --type jpeg without --resolution
    // would be answered with a request for a raw type.
    if (o.typeGiven && picture::IsJpeg(o.pictureType)) {
        *error = path + " is no JPEG (--type jpeg): it does not begin as one does";
        return Refusal::File;
    }
    if (!o.resolutionGiven || !o.typeGiven) {
        *error = path +
                 " is neither a JPEG nor a PNG: a raw picture is measured with "
                 "--resolution and --type (a raw type: " +
                 RawTypeWords() + ")";
        return Refusal::Usage;
    }
    picture::Size size;
    picture::ResolutionSize(o.resolutionCode, &size);
    std::string why;
    // The type was given and is not JPEG by now, so a raw layout is what is asked for. DecodeRaw
    // gets the byte count along with the size to check one against the other.
    if (!picture::DecodeRaw(bytes.data(), bytes.size(), size,
                            *picture::DefaultLayout(o.pictureType), &m->image, &why)) {
        *error = path + ": " + why;
        return Refusal::File;
    }
    m->format = "raw";
    m->type = o.pictureType;
    m->kind = picture::PictureKind{o.resolutionCode, o.pictureType};
    return Refusal::None;
}

// The file read and decoded as what it is, its kind from itself where it
// says it, else from --resolution and --type.
Refusal ReadMeasured(const Options& o, Measured* m, std::string* error) {
    const std::string& path = o.measure;
    std::vector<uint8_t> bytes;
    if (!picture::ReadFileBytes(path, &bytes, error))
        return Refusal::File;
    // The content decides, not the file's extension. These bytes serve to tell the format and to
    // decode a raw picture; a JPEG or PNG is read again from its path below.
    const picture::FileFormat format = picture::FormatOf(bytes);
    if (format == picture::FileFormat::Other)
        return ReadRaw(o, bytes, m, error);
    const bool jpeg = format == picture::FileFormat::Jpeg;
    // Only a JPEG can contradict --type here. A PNG does not say which type it was made from, so
    // its --type is taken at its word further down.
    if (jpeg && o.typeGiven && !picture::IsJpeg(o.pictureType)) {
        *error = path + " is a JPEG, not a raw picture of " +
                 picture::PictureTypeLabel(o.pictureType) + " (--type " +
                 picture::PictureTypeSlug(o.pictureType) + ")";
        return Refusal::File;
    }
    // The check a capture's JPEG passes: a cut or damaged file is refused,
    // as is a header that claims a size beyond kMaxPictureSide.
    if (!picture::ReadPictureFile(path, &m->image, error))
        return Refusal::File;
    picture::Size size;
    // The size is compared only when --resolution was given, and read only after ResolutionSize
    // has filled it. A 320 x 240 file named as a 640 x 480 resolution is refused.
    if (o.resolutionGiven && picture::ResolutionSize(o.resolutionCode, &size) &&
        (size.width != m->image.width || size.height != m->image.height)) {
        *error = path + " is " + std::to_string(m->image.width) + " x " +
                 std::to_string(m->image.height) + ", not the " +
                 picture::ResolutionLabel(o.resolutionCode) + " of --resolution " +
                 picture::ResolutionSlug(o.resolutionCode);
        return Refusal::File;
    }
    m->format = jpeg ? "jpeg" : "png";
    // A JPEG is its own type, a PNG has the one from --type, and 0 is left when there is none.
    // With 0 no kind is worked out.
    m->type = jpeg ? picture::kJpegType : o.typeGiven ? o.pictureType : 0;
    if (m->type != 0)
        m->kind = KindOfPicture(m->image, m->type);
    return Refusal::None;
}

// --reference FILE: the picture to compare with, for every kind, over the
// limits' own Reference.
bool UseReference(const std::string& path, std::shared_ptr<const picture::QualityLimits>* limits,
                  std::string* error) {
    auto image = std::make_shared<picture::RgbImage>();
    std::string why;
    if (!picture::ReadPictureFile(path, image.get(), &why)) {
        *error = "--reference " + path + " cannot be used: " + why;
        return false;
    }
    // The limits are const behind a shared pointer, so a copy is changed and put in their place at
    // the end; a null pointer starts from default limits. A reference that cannot be read has
    // returned before this and leaves *limits as it was.
    picture::QualityLimits l = *limits ? **limits : picture::QualityLimits();
    l.reference = std::move(image);
    l.referencePath = path;
    // Each kind can hold a reference of its own, which has to go for the one named on the command
    // line to count for every kind.
    for (picture::KindLimits& k : l.kinds) {
        k.reference.reset();
        k.referencePath.clear();
    }
    *limits = std::make_shared<const picture::QualityLimits>(std::move(l));
    return true;
}

Json Report(const Options& o, const Measured& m, const QualityOutcome& q, int status) {
    Json r;
    r["tool"] = "tarvik";
    r["version"] = TARVIK_VERSION;
    r["file"] = o.measure;
    r["format"] = m.format;
    r["width"] = m.image.width;
    r["height"] = m.image.height;
    const picture::ResolutionKind* res =
        picture::FindResolutionOfSize(m.image.width, m.image.height);
    // A size that matches no known resolution, such as that of a cropped PNG, gives null here.
    r["resolution"] = res ? Json{{"code", res->code}, {"label", res->label}} : Json();
    r["type"] =
        m.type != 0 ? Json{{"code", m.type}, {"label", picture::PictureTypeLabel(m.type)}} : Json();
    r["quality"] = QualityJson(q);
    r["exit"] = status;
    return r;
}

// "picture.jpg: 320 x 240 JPEG · sharpness 788.8 · ... · limits met", as a
// capture's summary line ends.
std::string SummaryLine(const Options& o, const Measured& m, const QualityOutcome& q) {
    const char* dot = " \u00b7 ";
    // format is a char pointer, so it is compared through std::string; a plain == would compare
    // addresses.
    std::string what = std::to_string(m.image.width) + " x " + std::to_string(m.image.height) +
                       " " +
                       (m.format == std::string("raw")    ? picture::PictureTypeLabel(m.type)
                        : m.format == std::string("jpeg") ? "JPEG"
                                                          : "PNG");
    std::string limits = "no limits";
    // Limits that led to no verdict for this picture still read "no limits", so that "limits met"
    // is said only when something was judged.
    if (q.applied && !q.verdicts.empty())
        limits = q.Ok() ? "limits met" : "limits missed: " + q.missed;
    return o.measure + ": " + what + dot + QualitySummary(q) + dot + limits;
}

} // namespace

int MeasureCommand(const Options& o) {
    std::shared_ptr<const picture::QualityLimits> limits;
    if (!LimitsFor(o, &limits))
        return kExitSettings;
    std::string error;
    if (!o.reference.empty() && !UseReference(o.reference, &limits, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitSettings;
    }
    Measured m;
    switch (ReadMeasured(o, &m, &error)) {
    case Refusal::Usage:
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitUsage;
    case Refusal::File:
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitSettings;
    case Refusal::None:
        break;
    }
    // A PNG without --type has type 0 and is measured as kJpegType, while its kind stays empty.
    // limits may be null, when no limits and no reference were given.
    const QualityOutcome q =
        MeasurePicture(m.image, m.type != 0 ? m.type : picture::kJpegType, m.kind, limits.get());
    int status = q.Ok() ? kExitTaken : kExitPictureCheck;
    Output out(stdout);
    // An indent of -1 keeps the JSON on one line. The file's name goes into it and need not be
    // valid UTF-8, so bad bytes are replaced instead of throwing.
    if (o.json)
        out.Printf("%s\n", Report(o, m, q, status)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                               .c_str());
    else
        out.Printf("%s\n", SummaryLine(o, m, q).c_str());
    if (!q.Ok())
        std::fprintf(stderr, "%s: %s missed its quality limits: %s\n", kProgram, o.measure.c_str(),
                     q.missed.c_str());
    if (!out.Finish()) {
        out.TellFailure();
        // A missed limit outranks a failed write: a picture that missed its limits on a full disk
        // still exits with kExitPictureCheck, and only a success turns into kExitOutput.
        if (status == kExitTaken)
            status = kExitOutput;
    }
    return status;
}
