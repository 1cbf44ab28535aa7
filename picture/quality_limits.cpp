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

namespace picture {

namespace {

using K = QualityKey;

std::string Trim(const std::string& s) {
    return std::string(ini::Trim(s));
}

std::string Range(const QualityLimitInfo& info) {
    return "allowed " + FormatLimit(info.low) + " to " + FormatLimit(info.high) +
           (info.whole ? ", whole numbers" : "");
}

bool ParseValue(const QualityLimitInfo& info, const std::string& text, const std::string& where,
                double* out, std::string* error) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || errno == ERANGE || *end || !std::isfinite(v) ||
        text.find_first_of("xXnN") != std::string::npos) { // no hex, inf or nan
        *error = where + " is not a number: " + Range(info);
        return false;
    }
    if (info.whole && v != std::floor(v)) {
        *error = where + " is not a whole number: " + Range(info);
        return false;
    }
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
    const size_t close = header.find(']');
    std::string name =
        Trim(header.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "quality";
}

std::string KnownKeys() {
    std::string keys;
    for (const QualityLimitInfo& i : QualityLimitTable())
        keys += std::string(i.key) + ", ";
    return keys + settings::kReference;
}

} // namespace

const std::vector<QualityLimitInfo>& QualityLimitTable() {
    static const std::vector<QualityLimitInfo> table = {
        {K::MinSharpness, settings::kMinSharpness, "sharpness", "sharpness", true, 0, 1e7, false},
        {K::MinCentreSharpness, settings::kMinCentreSharpness, "centre sharpness",
         "centre_sharpness", true, 0, 1e7, false},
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

const QualityLimitInfo& QualityLimitOf(QualityKey id) {
    return QualityLimitTable()[static_cast<size_t>(id)];
}

bool QualityLimits::Any() const {
    for (const auto& v : value)
        if (v)
            return true;
    return reference != nullptr;
}

std::string FormatLimit(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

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

bool ReadPictureFile(const std::string& path, RgbImage* image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, &bytes, error))
        return false;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        // The check a capture must pass: libjpeg makes a picture of a cut or
        // damaged file too, with warnings, and measuring cameras against that
        // would blame them for the reference's fault.
        const PictureCheck check = CheckJpeg(bytes.data(), bytes.size(), {});
        if (!check.ok) {
            *error = path + " fails the picture check a capture must pass: " + check.reason;
            return false;
        }
        std::string why;
        if (!DecodeJpeg(bytes.data(), bytes.size(), image, &why)) {
            *error = path + " does not decode as a JPEG: " + why;
            return false;
        }
        return true;
    }
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin()))
        return ReadPng(path, image, error);
    *error = path + " is neither a JPEG nor a PNG picture";
    return false;
}

bool ParseQualityLimits(const std::string& text, const std::string& shownName,
                        const std::string& baseDir, bool sectionRequired, QualityLimits* out,
                        std::string* error) {
    QualityLimits limits;
    limits.source = "[quality] of " + shownName;
    bool inSection = false, found = false;
    size_t sectionLine = 0;
    std::string referenceName;
    // Where each key was given (0: not yet): a second line for a key would
    // otherwise win silently over the first.
    std::vector<size_t> givenAt(static_cast<size_t>(K::Count) + 1, 0);
    // The lines as the one reader sees them (ini_reader.h); the section's
    // keys are matched by their whole names, and what the reader would pass
    // over in silence is refused here.
    ini::Lines lines(text);
    ini::Line entry;
    while (lines.Next(&entry)) {
        const std::string line = Trim(std::string(entry.text));
        const std::string at = "line " + std::to_string(entry.number) + " of " + shownName;
        if (ini::IsHeader(entry.text)) {
            inSection = ini::OpensSection(entry.text, settings::kQualitySection);
            if (!inSection && NamesQuality(line)) {
                *error = "the header " + line + " at " + at +
                         " is not read as [quality]: write exactly \"[quality]\", in lower "
                         "case, with nothing after the \"]\" (else its limits would not apply)";
                return false;
            }
            if (inSection && found) {
                *error = "a second [quality] section at " + at + " would not be read: put its "
                         "limits in the first one (line " + std::to_string(sectionLine) + ")";
                return false;
            }
            if (inSection) {
                found = true;
                sectionLine = entry.number;
            }
            continue;
        }
        if (!inSection || line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        std::string_view name, written;
        if (!ini::SplitKeyLine(entry.text, &name, &written)) {
            *error = "\"" + line + "\" at " + at + " in [quality] is not Key=value (a comment "
                     "begins with ; or #): a limit written so would not apply";
            return false;
        }
        const std::string key(name), value(written);
        const std::string where = key + "=" + value + " in " + limits.source;
        const QualityLimitInfo* info = nullptr;
        for (const QualityLimitInfo& i : QualityLimitTable())
            if (key == i.key)
                info = &i;
        if (!info && key != settings::kReference) {
            *error =
                "unknown key " + key + " in " + limits.source + ": the keys are " + KnownKeys();
            return false;
        }
        size_t& first = givenAt[info ? static_cast<size_t>(info->id) : givenAt.size() - 1];
        if (first != 0) {
            *error = key + " is given twice in " + limits.source + " (lines " +
                     std::to_string(first) + " and " + std::to_string(entry.number) +
                     "): give it once, so that no line silently wins";
            return false;
        }
        first = entry.number;
        if (!info) {
            referenceName = value;
            continue;
        }
        if (value.empty())
            continue; // counts as missing, as everywhere in the settings
        double v = 0;
        if (!ParseValue(*info, value, where, &v, error))
            return false;
        limits[info->id] = v;
    }
    if (!found && sectionRequired) {
        *error = shownName + " has no [quality] section";
        return false;
    }
    if (limits[K::MinBrightness] && limits[K::MaxBrightness] &&
        *limits[K::MinBrightness] > *limits[K::MaxBrightness]) {
        *error = "MinBrightness " + FormatLimit(*limits[K::MinBrightness]) +
                 " is above MaxBrightness " + FormatLimit(*limits[K::MaxBrightness]) + " in " +
                 limits.source;
        return false;
    }
    if (!referenceName.empty()) {
        limits.referencePath = referenceName[0] == '/' || baseDir.empty()
                                   ? referenceName
                                   : baseDir + "/" + referenceName;
        auto image = std::make_shared<RgbImage>();
        std::string why;
        if (!ReadPictureFile(limits.referencePath, image.get(), &why)) {
            *error =
                "Reference=" + referenceName + " in " + limits.source + " cannot be used: " + why;
            return false;
        }
        limits.reference = std::move(image);
    }
    for (K k : {K::MinPsnr, K::MinSsim})
        if (limits[k] && !limits.reference) {
            *error = std::string(QualityLimitOf(k).key) + " in " + limits.source +
                     " needs a Reference picture to compare with";
            return false;
        }
    *out = std::move(limits);
    return true;
}

bool LoadQualityLimits(const std::string& path, const std::string& shownName, bool mustExist,
                       QualityLimits* limits, std::string* error) {
    std::string text;
    const files::ReadOutcome read =
        files::ReadFileBounded(path, files::kMaxTextFileBytes, shownName, &text, error);
    if (read == files::ReadOutcome::Missing && !mustExist) {
        error->clear();
        return true; // no settings file: no limits
    }
    if (read != files::ReadOutcome::Read)
        return false; // a limit that cannot be read must not silently not apply
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    return ParseQualityLimits(text, shownName, dir, mustExist,
                              limits, error);
}

bool MeasureFor(QualityKey id, const QualityMeasures& m, double* value) {
    switch (id) {
    case K::MinSharpness:
        *value = m.sharpness;
        return true;
    case K::MinCentreSharpness:
        *value = m.centreSharpness;
        return true;
    case K::MinBrightness:
    case K::MaxBrightness:
        *value = m.brightness;
        return true;
    case K::MinContrast:
        *value = m.contrast;
        return true;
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
    case K::Count:
        break;
    }
    return false;
}

std::vector<LimitVerdict> CheckQualityLimits(const QualityMeasures& m, const QualityLimits& l) {
    std::vector<LimitVerdict> verdicts;
    for (const QualityLimitInfo& info : QualityLimitTable()) {
        if (!l[info.id])
            continue;
        LimitVerdict v;
        v.id = info.id;
        v.limit = *l[info.id];
        v.measured = MeasureFor(info.id, m, &v.value);
        if (!v.measured && info.id >= K::MinMtf50) {
            v.ok = false;
            v.reason = std::string(info.measure) + " not measured for " + info.key + ": " +
                       m.chart.why;
        } else if (!v.measured) {
            v.ok = false;
            v.reason = std::string(info.measure) + " not measured: " +
                       (m.compareNote.empty() ? "no reference picture" : m.compareNote);
        } else {
            // Compared as shown, so that "40.0 is below 40" never happens.
            const double shown = std::strtod(FormatMeasure(info.id, v.value).c_str(), nullptr);
            v.ok = info.minimum ? shown >= v.limit : shown <= v.limit;
            if (!v.ok)
                v.reason = std::string(info.measure) + " " + FormatMeasure(info.id, v.value) +
                           (info.minimum ? " is below " : " is above ") + info.key + " " +
                           FormatLimit(v.limit);
        }
        verdicts.push_back(v);
    }
    return verdicts;
}

std::string MissedLimits(const std::vector<LimitVerdict>& verdicts) {
    std::string text;
    for (const LimitVerdict& v : verdicts)
        if (!v.ok)
            text += (text.empty() ? "" : "; ") + v.reason;
    return text;
}

} // namespace picture
