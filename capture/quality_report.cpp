#include "quality_report.h"

#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

Json Round(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

Json Rgb(const std::array<double, 3>& c) {
    return Json::array({Round(c[0], 1), Round(c[1], 1), Round(c[2], 1)});
}

} // namespace

std::optional<picture::PictureKind> KindOfPicture(const picture::RgbImage& image, int pictureType) {
    const picture::ResolutionKind* r = picture::FindResolutionOfSize(image.width, image.height);
    if (!r)
        return std::nullopt;
    return picture::PictureKind{r->code, pictureType};
}

QualityOutcome MeasurePicture(const picture::RgbImage& image, int cardType,
                              const std::optional<picture::PictureKind>& kind,
                              const picture::QualityLimits* limits) {
    QualityOutcome out;
    out.kind = kind;
    if (limits)
        out.applied = std::make_shared<const picture::QualityLimits>(
            picture::LimitsForKind(*limits, kind ? &*kind : nullptr));
    const picture::QualityLimits* applied = out.applied.get();
    out.measures = picture::MeasureQuality(image, picture::CardFor(cardType),
                                           applied ? applied->reference.get() : nullptr);
    if (applied)
        out.verdicts = picture::CheckQualityLimits(out.measures, *applied);
    out.missed = picture::MissedLimits(out.verdicts);
    return out;
}

bool MeasurePictureFile(const std::string& path, int resolutionCode, int pictureType,
                        const picture::QualityLimits* limits, QualityOutcome* out,
                        std::string* error) {
    picture::RgbImage image;
    const bool jpeg = picture::IsJpeg(pictureType);
    const bool decoded =
        jpeg ? picture::DecodeJpegFile(path, &image, error)
             : picture::DecodeRawFile(path, resolutionCode, pictureType, nullptr, &image, error);
    if (!decoded)
        return false;
    // A JPEG's kind is its size's (the board run's picture is whatever the
    // board chose); a raw picture's is the one it was decoded as.
    const std::optional<picture::PictureKind> kind =
        jpeg ? KindOfPicture(image, pictureType)
             : std::optional<picture::PictureKind>(
                   picture::PictureKind{resolutionCode, pictureType});
    *out = MeasurePicture(image, pictureType, kind, limits);
    return true;
}

Json QualityJson(const QualityOutcome& o) {
    const picture::QualityLimits* limits = o.applied.get();
    const picture::QualityMeasures& m = o.measures;
    Json q;
    q["ok"] = o.Ok();
    q["missed"] = o.Ok() ? Json() : Json(o.missed);
    q["sharpness"] = Round(m.sharpness, 1);
    q["centre_sharpness"] = Round(m.centreSharpness, 1);
    q["brightness"] = Round(m.brightness, 1);
    q["contrast"] = Round(m.contrast, 1);
    q["clipped_dark"] = Round(m.clippedDark, 4);
    q["clipped_bright"] = Round(m.clippedBright, 4);
    q["clipped_rgb"] = {{"dark", Json::array({Round(m.clippedDarkRgb[0], 4), Round(m.clippedDarkRgb[1], 4),
                                              Round(m.clippedDarkRgb[2], 4)})},
                        {"bright", Json::array({Round(m.clippedBrightRgb[0], 4),
                                                Round(m.clippedBrightRgb[1], 4),
                                                Round(m.clippedBrightRgb[2], 4)})}};
    q["mean_rgb"] = Rgb(m.meanRgb);
    Json bars = Json::array();
    for (const auto& b : m.bars)
        bars.push_back(Rgb(b));
    q["card_bars"] = bars;
    q["card_error"] = Round(m.cardError, 1);
    q["defect_pixels"] = m.defectCount;
    q["defect_clusters"] = {{"single", m.defectSingles},
                            {"pair", m.defectPairs},
                            {"cluster", m.defectClusters},
                            {"largest", m.defectLargest}};
    Json positions = Json::array(), defects = Json::array();
    for (const picture::DefectPixel& d : m.defects) {
        positions.push_back(Json::array({d.x, d.y}));
        Json kinds = Json::array();
        for (picture::DefectKind k : d.kind)
            kinds.push_back(k == picture::DefectKind::None ? Json() : Json(picture::DefectKindWord(k)));
        defects.push_back({{"x", d.x}, {"y", d.y}, {"rgb", kinds},
                           {"level", d.level}, {"local", d.local}, {"cluster", d.clusterSize}});
    }
    q["defect_positions"] = positions;
    q["defects"] = defects;
    q["defects_listed_all"] = static_cast<long>(m.defects.size()) == m.defectCount;
    q["psnr"] = m.compared ? Round(m.psnr, 2) : Json();
    q["psnr_luma"] = m.compared ? Round(m.psnrLuma, 2) : Json();
    q["ssim"] = m.compared ? Round(m.ssim, 4) : Json();
    q["reference"] = limits && limits->reference ? Json(limits->referencePath) : Json();
    if (limits && !m.compared && !m.compareNote.empty())
        q["reference_note"] = m.compareNote;
    q["kind"] = o.kind ? Json(picture::KindWord(*o.kind)) : Json();
    Json l = Json::object();
    for (const picture::LimitVerdict& v : o.verdicts) {
        const picture::QualityLimitInfo& info = picture::QualityLimitOf(v.id);
        l[info.key] = {
            {"limit", v.limit},
            {"value", v.measured ? Json(std::stod(picture::FormatMeasure(v.id, v.value))) : Json()},
            {"ok", v.ok},
            {"section", v.section}};
    }
    q["limits"] = l;
    return q;
}

std::string QualitySummary(const QualityOutcome& o) {
    const picture::QualityMeasures& m = o.measures;
    char text[200];
    std::snprintf(text, sizeof text,
                  "sharpness %.1f \u00b7 brightness %.1f \u00b7 contrast %.1f \u00b7 defects %ld",
                  m.sharpness, m.brightness, m.contrast, m.defectCount);
    std::string s = text;
    if (m.compared) {
        std::snprintf(text, sizeof text, " \u00b7 PSNR %.1f dB", m.psnr);
        s += text;
    }
    return s;
}

bool LoadCaptureLimits(const std::string& limitsFile, const std::string& settingsPath,
                       const std::string& shownName,
                       std::shared_ptr<const picture::QualityLimits>* limits, std::string* error) {
    picture::QualityLimits l;
    const bool ok = limitsFile.empty()
                        ? picture::LoadQualityLimits(settingsPath, shownName, false, &l, error)
                        : picture::LoadQualityLimits(limitsFile, limitsFile, true, &l, error);
    if (!ok)
        return false;
    if (l.Any())
        *limits = std::make_shared<const picture::QualityLimits>(std::move(l));
    else
        limits->reset();
    return true;
}
