// The quality of a captured picture in the capture report: the picture file
// decoded, measured (picture/quality.h) and held against the limits
// (picture/quality_limits.h), and the report's "quality" object made of it.
//
// The report's "quality" (null when there was no picture to measure):
//   ok                 every limit met (true when none is given)
//   missed             the missed limits' reasons joined with "; ", or null
//   sharpness, centre_sharpness, relative_sharpness, brightness, contrast,
//   clipped_dark, clipped_bright, mean_rgb [r, g, b], card_bars [[r, g, b] x 8],
//   card_error, defect_pixels, defect_positions [[x, y], ...] (at most 64),
//   psnr, ssim (null without a reference), reference (its path or null),
//   kind               the kind whose limits applied, "640x480.jpeg"; null
//                      when the picture's kind is not known
//   chart              the test chart's measures (picture/chart.h):
//                      {"found": false, "why"} for any other picture, else
//                      found, mtf50 and mtf50_lw_ph {centre, top_left, ...},
//                      corner_mtf50_ratio, colours [{name, lab, delta_e}],
//                      mean_delta_e, max_delta_e, greys [{reference_l, l,
//                      luma, snr_db}], grey_chroma, flat_snr_db, shading
//                      {falloff_percent, corners_percent, corners_delta_e,
//                      max_corner_delta_e}
//   limits             {"MinSharpness": {"limit", "value", "ok", "section"},
//                      ...}; "section" is where the limit came from,
//                      "quality" or "quality.640x480.jpeg"
//
// A picture's kind is its resolution and type: a JPEG's resolution is that
// of its size (a board run asks for none), a raw picture's the one it was
// taken or opened with. The limits it is held to are those of its kind
// (picture::LimitsForKind), chosen here for every caller.
//
// Error contract: nothing throws. MeasurePictureFile answers false with a
// sentence in `error` when the picture does not decode; the capture's
// picture check has then failed already for the same reason.
#pragma once

#include "quality.h"
#include "quality_limits.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct QualityOutcome {
    picture::QualityMeasures measures;
    std::vector<picture::LimitVerdict> verdicts;
    std::string missed; // empty: every limit met
    // The kind the picture was measured as; none when it is not known (a
    // PNG whose type was not said, a JPEG of a size the camera does not
    // take): the general limits alone applied.
    std::optional<picture::PictureKind> kind;
    // The limits as they applied to this kind; null: none were given.
    std::shared_ptr<const picture::QualityLimits> applied;
    bool Ok() const { return missed.empty(); }
};

// The kind of a decoded picture of `pictureType`: the resolution of its
// size, none when the camera takes no picture of that size.
std::optional<picture::PictureKind> KindOfPicture(const picture::RgbImage& image,
                                                  int pictureType);

// Measures a decoded picture against the limits of `kind` (`limits` as
// loaded, may be null: measures only). `cardType` is the picture type whose
// test card the bars are held against.
QualityOutcome MeasurePicture(const picture::RgbImage& image, int cardType,
                              const std::optional<picture::PictureKind>& kind,
                              const picture::QualityLimits* limits);

// Decodes the picture file of a capture (JPEG when picture::IsJpeg, else
// raw of the resolution and type) and measures it against `limits` (may be
// null: measures only).
bool MeasurePictureFile(const std::string& path, int resolutionCode, int pictureType,
                        const picture::QualityLimits* limits, QualityOutcome* out,
                        std::string* error);

nlohmann::ordered_json QualityJson(const QualityOutcome& outcome);

// "sharpness 788.8 · brightness 110.4 · contrast 86.7 · defects 0" and, when
// a limit was missed, its reasons.
std::string QualitySummary(const QualityOutcome& outcome);

// The limits for a capture: the file named by --limits (`limitsFile`, which
// must exist and hold [quality]) when given, else [quality] of the settings
// file `settingsPath` (none there, or no such file: no limits). `shownName`
// names the settings file in messages. *limits is null when no limit or
// reference is given. False with a sentence in *error for a refused value.
bool LoadCaptureLimits(const std::string& limitsFile, const std::string& settingsPath,
                       const std::string& shownName,
                       std::shared_ptr<const picture::QualityLimits>* limits, std::string* error);
