/*
 * Turns a picture into a QualityOutcome, and that outcome into JSON or a one-line summary.
 * LoadCaptureLimits yields the shared limits or null; MeasurePictureFile decodes, settles the
 * picture's kind and hands over to MeasurePicture, which narrows the limits to that kind,
 * measures, and holds the measures against them. QualityJson and QualitySummary only read the
 * finished outcome, so one measurement serves both. The JSON type keeps insertion order: moving an
 * assignment moves its key in the report.
 */
#include "quality_report.h"

#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

// Scales, rounds half away from zero and scales back: 0.32146 at 4 decimals becomes 3214.6, then
// 3215, then 0.3215. The result is a JSON number, not text, so trailing zeros are not kept.
Json Round(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

Json Rgb(const std::array<double, 3>& c) {
    return Json::array({Round(c[0], 1), Round(c[1], 1), Round(c[2], 1)});
}

// The chart's measures: {"found": false, "why": ...} for any other picture,
// never a figure it could not take.
Json ChartJson(const picture::ChartMeasures& c) {
    namespace chart = picture::chart;
    Json j;
    j["found"] = c.found;
    j["why"] = c.found ? Json() : Json(c.why);
    // Only found and why exist for such a picture, so a reader has to test found before asking for
    // a later key.
    if (!c.found)
        return j;
    Json mtf = Json::object(), lwph = Json::object();
    // One index serves the names and both arrays, so kPlaceNames must keep the order of the
    // measures; otherwise a corner's figure lands under another corner's name.
    for (int p = 0; p < chart::kPlaces; ++p) {
        mtf[chart::kPlaceNames[p]] = Round(c.mtf50[p], 4);
        lwph[chart::kPlaceNames[p]] = Round(c.lwph[p], 1);
    }
    j["mtf50"] = mtf;
    j["mtf50_lw_ph"] = lwph;
    j["corner_mtf50_ratio"] = Round(c.cornerRatio, 3);
    Json colours = Json::array();
    for (int i = 0; i < chart::kColours; ++i) {
        const picture::Lab& lab = c.colourLab[i];
        colours.push_back({{"name", chart::kColourLab[i].name},
                           {"lab", {Round(lab.L, 2), Round(lab.a, 2), Round(lab.b, 2)}},
                           {"delta_e", Round(c.colourDeltaE[i], 2)}});
    }
    j["colours"] = colours;
    j["mean_delta_e"] = Round(c.meanDeltaE, 2);
    j["max_delta_e"] = Round(c.maxDeltaE, 2);
    Json greys = Json::array();
    for (int i = 0; i < chart::kGreySteps; ++i)
        greys.push_back({{"reference_l", chart::kGreyL[i]},
                         {"l", Round(c.greyL[i], 2)},
                         {"luma", Round(c.greyLuma[i], 1)},
                         {"snr_db", Round(c.greySnr[i], 1)}});
    j["greys"] = greys;
    j["grey_chroma"] = Round(c.greyChroma, 2);
    j["flat_snr_db"] = Round(c.flatSnr, 1);
    // The JSON library makes an object of a braced list whose elements are all pairs starting with
    // a string, and an array of other lists: shading becomes an object, the four bare numbers in
    // it an array.
    j["shading"] = {{"falloff_percent", Round(c.shading, 1)},
                    {"corners_percent", {Round(c.cornerPercent[0], 1), Round(c.cornerPercent[1], 1),
                                         Round(c.cornerPercent[2], 1), Round(c.cornerPercent[3], 1)}},
                    {"corners_delta_e", {Round(c.cornerDeltaE[0], 2), Round(c.cornerDeltaE[1], 2),
                                         Round(c.cornerDeltaE[2], 2), Round(c.cornerDeltaE[3], 2)}},
                    {"max_corner_delta_e", Round(c.maxCornerDeltaE, 2)}};
    return j;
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
    // The narrowed limits are held by the outcome itself, so QualityJson can still read them once
    // the caller's `limits` is gone. An unknown kind is passed on as null.
    if (limits)
        out.applied = std::make_shared<const picture::QualityLimits>(
            picture::LimitsForKind(*limits, kind ? &*kind : nullptr));
    const picture::QualityLimits* applied = out.applied.get();
    out.measures = picture::MeasureQuality(image, picture::CardFor(cardType),
                                           applied ? applied->reference.get() : nullptr);
    if (applied)
        out.verdicts = picture::CheckQualityLimits(out.measures, *applied);
    // Runs after the verdicts are filled in, since Ok() is nothing but a test for this text being
    // empty. Without limits the verdicts are empty here.
    out.missed = picture::MissedLimits(out.verdicts);
    return out;
}

// *out is written only after a successful decode; on failure it keeps what the caller had there.
// resolutionCode is used for raw pictures alone.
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
    // Both keys derive from the same text, so they cannot disagree: missed is null exactly when ok
    // is true.
    q["missed"] = o.Ok() ? Json() : Json(o.missed);
    q["sharpness"] = Round(m.sharpness, 1);
    q["centre_sharpness"] = Round(m.centreSharpness, 1);
    q["relative_sharpness"] = Round(m.relativeSharpness, 5);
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
    // Both arrays are filled in one pass, so entry i of each is the same pixel.
    for (const picture::DefectPixel& d : m.defects) {
        positions.push_back(Json::array({d.x, d.y}));
        // Holds null for a channel without a defect instead of leaving it out, so the position
        // still tells which channel an entry belongs to.
        Json kinds = Json::array();
        for (picture::DefectKind k : d.kind)
            kinds.push_back(k == picture::DefectKind::None ? Json() : Json(picture::DefectKindWord(k)));
        defects.push_back({{"x", d.x}, {"y", d.y}, {"rgb", kinds},
                           {"level", d.level}, {"local", d.local}, {"cluster", d.clusterSize}});
    }
    q["defect_positions"] = positions;
    q["defects"] = defects;
    // False when fewer pixels are listed than were counted: 64 listed of 100 counted, for example.
    q["defects_listed_all"] = static_cast<long>(m.defects.size()) == m.defectCount;
    // Null, not 0, marks a comparison that was not made, so it cannot be taken for a very bad
    // result.
    q["psnr"] = m.compared ? Round(m.psnr, 2) : Json();
    q["psnr_luma"] = m.compared ? Round(m.psnrLuma, 2) : Json();
    q["ssim"] = m.compared ? Round(m.ssim, 4) : Json();
    q["reference"] = limits && limits->reference ? Json(limits->referencePath) : Json();
    // This key is present only when limits were given, no comparison was made and there is a note
    // on it; readers must allow for its absence.
    if (limits && !m.compared && !m.compareNote.empty())
        q["reference_note"] = m.compareNote;
    q["kind"] = o.kind ? Json(picture::KindWord(*o.kind)) : Json();
    q["chart"] = ChartJson(m.chart);
    Json l = Json::object();
    for (const picture::LimitVerdict& v : o.verdicts) {
        const picture::QualityLimitInfo& info = picture::QualityLimitOf(v.id);
        // The value goes through FormatMeasure and back to a number, so the report carries the
        // precision of the formatted text. That text has to begin with a number, because std::stod
        // throws otherwise.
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
        // The buffer can be used again because `s` already holds its own copy of the first part.
        std::snprintf(text, sizeof text, " \u00b7 PSNR %.1f dB", m.psnr);
        s += text;
    }
    return s;
}

bool LoadCaptureLimits(const std::string& limitsFile, const std::string& settingsPath,
                       const std::string& shownName,
                       std::shared_ptr<const picture::QualityLimits>* limits, std::string* error) {
    picture::QualityLimits l;
    // The flag is true only for a file the user named, which has to exist; the settings file may
    // be missing or hold no limits.
    const bool ok = limitsFile.empty()
                        ? picture::LoadQualityLimits(settingsPath, shownName, false, &l, error)
                        : picture::LoadQualityLimits(limitsFile, limitsFile, true, &l, error);
    if (!ok)
        return false;
    // Limits that hold nothing become null, so callers need only one test for "no limits". After a
    // failed load *limits is left as it was.
    if (l.Any())
        *limits = std::make_shared<const picture::QualityLimits>(std::move(l));
    else
        limits->reset();
    return true;
}
