// Quality measures and limits against pictures that really have the fault:
// camsim's test card and raw patterns with its picture faults played on
// them, through the real JPEG encoder and the program's decoders.
#include "picture.h"
#include "picture_faults.h"
#include "quality.h"
#include "quality_limits.h"
#include "testcard.h"
#include "jpeg_craft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using camsim::PictureFaults;
using picture::CardKind;
using picture::QualityKey;
using picture::QualityMeasures;
using picture::RgbImage;

const int kResolutions[] = {1, 3, 5, 7};

camsim::Size SizeOf(int code) {
    return camsim::ResolutionSize(code);
}

// The card as the program sees it: encoded by camsim, decoded here.
RgbImage Card(int code, const PictureFaults& faults, unsigned counter = 1,
              std::vector<camsim::PixelPosition>* placed = nullptr) {
    std::string error;
    const std::vector<uint8_t> jpeg =
        camsim::MakeTestCard(SizeOf(code), counter, 0, error, &faults, placed);
    EXPECT_FALSE(jpeg.empty()) << error;
    RgbImage image;
    EXPECT_TRUE(picture::DecodeJpeg(jpeg.data(), jpeg.size(), &image, &error)) << error;
    return image;
}

RgbImage Raw(int code, const std::string& layout, const PictureFaults& faults,
             std::vector<camsim::PixelPosition>* placed = nullptr) {
    int type = 0;
    EXPECT_TRUE(camsim::RawLayoutType(layout, &type));
    const std::vector<uint8_t> raw =
        camsim::MakeRawPicture(SizeOf(code), type, layout, &faults, 1, placed);
    RgbImage image;
    std::string error;
    const camsim::Size s = SizeOf(code);
    EXPECT_TRUE(picture::DecodeRaw(raw.data(), raw.size(), {s.width, s.height},
                                   *picture::FindLayout(layout), &image, &error))
        << error;
    return image;
}

QualityMeasures Measure(const RgbImage& image, CardKind kind = CardKind::JpegCard,
                        const RgbImage* reference = nullptr) {
    return picture::MeasureQuality(image, kind, reference);
}

TEST(QualityMeasures, BlurLowersSharpnessByAMarginAtEveryResolution) {
    PictureFaults blurred;
    blurred.blur = 1.5;
    for (int code : kResolutions) {
        SCOPED_TRACE("resolution " + std::to_string(code));
        const QualityMeasures sharp = Measure(Card(code, {}));
        const QualityMeasures soft = Measure(Card(code, blurred));
        EXPECT_GT(sharp.sharpness, 4 * soft.sharpness);
        EXPECT_GT(sharp.centreSharpness, 4 * soft.centreSharpness);
        // Blur keeps the light: brightness hardly moves.
        EXPECT_NEAR(soft.brightness, sharp.brightness, 3);
    }
    // Raw pictures too, each type of picture.
    for (const char* layout : {"grey4", "grey8", "rgb444", "rgb565-be"}) {
        SCOPED_TRACE(layout);
        const QualityMeasures sharp = Measure(Raw(5, layout, {}), CardKind::RawColour);
        const QualityMeasures soft = Measure(Raw(5, layout, blurred), CardKind::RawColour);
        EXPECT_GT(sharp.sharpness, 4 * soft.sharpness);
    }
}

// Stripes L = m + a sin(2 pi x / T) have the Laplacian -(2 - 2 cos(2 pi / T))
// times their swing, so the relative sharpness is that factor squared
// whatever the amplitude: the truth the figure is held to, at two gains.
TEST(QualityMeasures, RelativeSharpnessIsTheStripesTruthAtAnyGain) {
    const double pi = std::acos(-1.0);
    for (int period : {6, 8, 12}) {
        const double truth = std::pow(2 - 2 * std::cos(2 * pi / period), 2);
        for (double amplitude : {120.0, 60.0}) {
            SCOPED_TRACE("period " + std::to_string(period) + ", amplitude " +
                         std::to_string(amplitude));
            RgbImage stripes;
            stripes.width = 480, stripes.height = 64;
            stripes.pixels.resize(480 * 64 * 3);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 480; ++x) {
                    const double v = 128 + amplitude * std::sin(2 * pi * x / period);
                    uint8_t* p = &stripes.pixels[(static_cast<size_t>(y) * 480 + x) * 3];
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(std::lround(v));
                }
            // 8-bit rounding adds 20/12 to the Laplacian's variance: well
            // under 2 % of the truth at these periods and amplitudes.
            EXPECT_NEAR(Measure(stripes).relativeSharpness, truth, 0.02 * truth);
        }
    }
    // The card at half its gain: the sharpness falls to about a quarter,
    // the relative figure stays.
    PictureFaults half;
    half.gain = 0.5;
    const QualityMeasures normal = Measure(Card(5, {})), dim = Measure(Card(5, half));
    EXPECT_LT(dim.sharpness, 0.4 * normal.sharpness);
    EXPECT_NEAR(dim.relativeSharpness, normal.relativeSharpness, 0.1 * normal.relativeSharpness);
    RgbImage flat;
    flat.width = 32, flat.height = 32;
    flat.pixels.assign(32 * 32 * 3, 90);
    EXPECT_EQ(Measure(flat).relativeSharpness, 0);
}

TEST(QualityMeasures, GainMovesBrightnessAndClipping) {
    for (int code : kResolutions) {
        SCOPED_TRACE("resolution " + std::to_string(code));
        PictureFaults dark, bright;
        dark.gain = 0.4;
        bright.gain = 2.5;
        const QualityMeasures normal = Measure(Card(code, {}));
        const QualityMeasures low = Measure(Card(code, dark));
        const QualityMeasures high = Measure(Card(code, bright));
        EXPECT_NEAR(low.brightness, 0.4 * normal.brightness, 4);
        EXPECT_LT(low.contrast, 0.5 * normal.contrast);
        EXPECT_GT(high.brightness, normal.brightness + 30);
        // Areas at the limit count, not lone pixels: the smallest card has
        // the fewest whole 3 x 3 blocks.
        EXPECT_GT(high.clippedBright, normal.clippedBright + 0.15);
    }
}

TEST(QualityMeasures, ColourShiftMovesChannelMeansAndBars) {
    PictureFaults cast;
    cast.shift[0] = 60;
    cast.shift[2] = -60;
    for (int code : kResolutions) {
        SCOPED_TRACE("resolution " + std::to_string(code));
        const QualityMeasures normal = Measure(Card(code, {}));
        const QualityMeasures shifted = Measure(Card(code, cast));
        EXPECT_LT(normal.cardError, 20);
        EXPECT_GT(shifted.cardError, 40);
        EXPECT_GT(shifted.meanRgb[0], normal.meanRgb[0] + 35);
        EXPECT_NEAR(shifted.meanRgb[1], normal.meanRgb[1], 8);
        EXPECT_LT(shifted.meanRgb[2], normal.meanRgb[2] - 35);
        // The white bar loses blue, the black one gains red.
        EXPECT_LT(shifted.bars[0][2], 200);
        EXPECT_GT(shifted.bars[7][0], 60);
    }
    // The raw colour pattern is held against its own levels.
    const QualityMeasures raw = Measure(Raw(5, "rgb565-be", {}), CardKind::RawColour);
    EXPECT_LT(raw.cardError, 1);
    const QualityMeasures rawShifted = Measure(Raw(5, "rgb565-be", cast), CardKind::RawColour);
    EXPECT_GT(rawShifted.cardError, 50);
}

// Stuck and dead pixels are found exactly where camsim put them, in JPEG
// and raw pictures, and nowhere else; a clean picture has none.
TEST(QualityMeasures, DefectPixelsAreCountedAtTheirPlaces) {
    struct Case {
        const char* layout; // "" for the JPEG card
        int code;
    };
    const Case cases[] = {{"", 1},      {"", 3},          {"", 5},       {"", 7},
                          {"grey8", 5}, {"rgb565-le", 5}, {"rgb444", 3}, {"grey4", 7}};
    PictureFaults faults;
    faults.stuck = 4;
    faults.dead = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.layout ? c.layout : "jpeg") + " " + std::to_string(c.code));
        const std::string layout = c.layout;
        const RgbImage clean = layout.empty() ? Card(c.code, {}) : Raw(c.code, layout, {});
        EXPECT_EQ(Measure(clean).defectCount, 0);

        std::vector<camsim::PixelPosition> placed;
        const RgbImage image = layout.empty() ? Card(c.code, faults, 1, &placed)
                                              : Raw(c.code, layout, faults, &placed);
        ASSERT_EQ(placed.size(), 7u);
        const QualityMeasures m = Measure(image);
        EXPECT_EQ(m.defectCount, 7);
        for (const picture::DefectPixel& d : m.defects)
            EXPECT_NE(std::find(placed.begin(), placed.end(), camsim::PixelPosition{d.x, d.y}),
                      placed.end())
                << "a defect at " << d.x << "," << d.y << " that camsim did not put there";
    }
}

TEST(QualityMeasures, NoiseRaisesSharpnessWithoutDefects) {
    PictureFaults noisy;
    noisy.noise = 8;
    const QualityMeasures clean = Measure(Card(5, {}));
    const QualityMeasures m = Measure(Card(5, noisy));
    EXPECT_GT(m.sharpness, clean.sharpness);
    EXPECT_EQ(m.defectCount, 0);
    // Seeded: the same picture twice.
    EXPECT_EQ(Card(5, noisy).pixels, Card(5, noisy).pixels);
}

TEST(QualityMeasures, DriftingFocusWandersFromPictureToPicture) {
    PictureFaults drift;
    drift.focusDrift = 3;
    drift.driftPeriod = 8;
    std::vector<double> sharpness;
    for (unsigned k = 1; k <= 9; ++k)
        sharpness.push_back(Measure(Card(5, drift, k)).sharpness);
    // Sharp at the first picture and again a period later, softest half-way.
    EXPECT_GT(sharpness[0], 4 * sharpness[4]);
    EXPECT_GT(sharpness[8], 4 * sharpness[4]);
    EXPECT_GT(sharpness[2], sharpness[4]);
}

TEST(QualityMeasures, ReferenceComparison) {
    const RgbImage first = Card(5, {}, 1);
    const QualityMeasures same = Measure(first, CardKind::JpegCard, &first);
    ASSERT_TRUE(same.compared);
    EXPECT_EQ(same.psnr, picture::kPsnrIdentical);
    EXPECT_NEAR(same.ssim, 1.0, 1e-9);

    // The same scene taken again, with a little sensor noise: close.
    PictureFaults again;
    again.noise = 2;
    const QualityMeasures close = Measure(Card(5, again, 1), CardKind::JpegCard, &first);
    EXPECT_GT(close.psnr, 35);
    EXPECT_GT(close.ssim, 0.9);

    // Another picture: the next counter, or the same card out of focus and
    // with a colour cast.
    PictureFaults bad;
    bad.blur = 2;
    bad.shift[1] = 50;
    for (const RgbImage& another : {Card(5, {}, 2), Card(5, bad, 1)}) {
        const QualityMeasures other = Measure(another, CardKind::JpegCard, &first);
        EXPECT_LT(other.psnr, 20);
        EXPECT_LT(other.ssim, close.ssim);
    }

    const QualityMeasures sizes = Measure(Card(3, {}), CardKind::JpegCard, &first);
    EXPECT_FALSE(sizes.compared);
    EXPECT_EQ(sizes.compareNote, "the reference picture is 320 x 240, this picture 160 x 120");
}

// Clipping counts areas that lost their detail, per channel: a card's
// saturated bars are no fault, a lone pixel at the limit is none, a flat
// saturated colour is clipped in exactly its channels.
TEST(QualityMeasures, ClippingCountsAreasPerChannel) {
    for (const char* layout : {"rgb565-be", "rgb444", "grey8"}) {
        const QualityMeasures card = Measure(Raw(5, layout, {}), CardKind::RawColour);
        EXPECT_LT(card.clippedDark + card.clippedBright, 0.1) << layout;
    }
    RgbImage flat;
    flat.width = 40;
    flat.height = 30;
    for (int i = 0; i < 40 * 30; ++i)
        flat.pixels.insert(flat.pixels.end(), {255, 0, 128});
    QualityMeasures m = Measure(flat);
    EXPECT_EQ(m.clippedBrightRgb, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(m.clippedDarkRgb, (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(m.clippedBright, 1);

    RgbImage specks = flat;
    for (size_t i = 0; i < specks.pixels.size(); ++i)
        specks.pixels[i] = 128;
    for (int k = 0; k < 20; ++k) { // lone white pixels, two apart
        const size_t x = 2 + static_cast<size_t>(k % 10) * 3, y = 5 + static_cast<size_t>(k / 10) * 10;
        std::fill_n(&specks.pixels[(y * 40 + x) * 3], 3, 255);
    }
    m = Measure(specks);
    EXPECT_EQ(m.clippedBright, 0);
}

// Raw grey cards are held against the levels their type can hold: a
// flawless 2-bit or 4-bit card has no card error.
TEST(QualityMeasures, GreyCardErrorIsQuantisedToTheTypesLevels) {
    for (const char* layout : {"grey2", "grey4", "grey8"}) {
        int type = 0;
        ASSERT_TRUE(camsim::RawLayoutType(layout, &type));
        const QualityMeasures m = picture::MeasureQuality(Raw(5, layout, {}), picture::CardFor(type));
        EXPECT_LT(m.cardError, 1) << layout;
    }
}

// PSNR over RGB and over luma against their definition: every channel 10
// levels brighter is an error of 10 in each, so both are
// 10 log10(255^2 / 100) dB; a swap of red and blue leaves the luma nearly
// alone but not the channels.
TEST(QualityMeasures, PsnrOverRgbAndOverLuma) {
    const RgbImage first = Card(5, {}, 1);
    RgbImage base = first, swapped = first;
    for (uint8_t& v : base.pixels) // room for 10 more under 255
        v = static_cast<uint8_t>(std::min(245, int(v)));
    RgbImage brighter = base;
    for (uint8_t& v : brighter.pixels)
        v = static_cast<uint8_t>(v + 10);
    const QualityMeasures m = Measure(brighter, CardKind::JpegCard, &base);
    ASSERT_TRUE(m.compared) << m.compareNote;
    EXPECT_NEAR(m.psnr, 10 * std::log10(255.0 * 255.0 / 100), 1e-9);
    EXPECT_NEAR(m.psnrLuma, 10 * std::log10(255.0 * 255.0 / 100), 1e-6);
    for (size_t i = 0; i < swapped.pixels.size(); i += 3)
        std::swap(swapped.pixels[i], swapped.pixels[i + 2]);
    const QualityMeasures s = Measure(swapped, CardKind::JpegCard, &first);
    EXPECT_GT(s.psnrLuma, s.psnr + 5);
}

// --- Limits -----------------------------------------------------------------

picture::QualityLimits Limits(const std::string& text) {
    picture::QualityLimits limits;
    std::string error;
    EXPECT_TRUE(picture::ParseQualityLimits(text, "system.ini", ".", false, &limits, &error))
        << error;
    return limits;
}

TEST(QualityLimits, EachLimitFailsWithItsReason) {
    PictureFaults blurred, dark, bright, cast, defects;
    blurred.blur = 2;
    dark.gain = 0.3;
    bright.gain = 3;
    cast.shift[0] = 80;
    defects.stuck = 2;
    struct Case {
        const char* key;
        const PictureFaults* faults;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"MinSharpness=400", &blurred, "sharpness "},
        {"MinCentreSharpness=400", &blurred, "centre sharpness "},
        {"MinRelativeSharpness=0.02", &blurred, "relative sharpness "},
        {"MinBrightness=60", &dark, "brightness "},
        {"MaxBrightness=140", &bright, "brightness "},
        {"MinContrast=40", &dark, "contrast "},
        {"MaxClipped=0.2", &bright, "clipped share "},
        {"MaxDefectPixels=0", &defects, "defect pixels 2 is above MaxDefectPixels 0"},
        {"MaxCardError=25", &cast, "test card colour error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const picture::QualityLimits limits = Limits(std::string("[quality]\n") + c.key + "\n");
        const PictureFaults none;
        auto good = picture::CheckQualityLimits(Measure(Card(5, none)), limits);
        ASSERT_EQ(good.size(), 1u);
        EXPECT_TRUE(good[0].ok) << good[0].reason;
        auto bad = picture::CheckQualityLimits(Measure(Card(5, *c.faults)), limits);
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_FALSE(bad[0].ok);
        EXPECT_EQ(bad[0].reason.rfind(c.reasonStart, 0), 0u) << bad[0].reason;
        const std::string key = std::string(c.key).substr(0, std::string(c.key).find('='));
        const std::string limit = std::string(c.key).substr(key.size() + 1);
        EXPECT_NE(bad[0].reason.find(key + " " + limit), std::string::npos) << bad[0].reason;
    }
}

TEST(QualityLimits, ReasonNamesMeasureValueAndLimit) {
    QualityMeasures m;
    m.sharpness = 12.34;
    m.brightness = 200.04;
    const auto verdicts = picture::CheckQualityLimits(
        m, Limits("[quality]\nMinSharpness=40\nMaxBrightness=200\nMinBrightness=0\n"));
    EXPECT_EQ(picture::MissedLimits(verdicts), "sharpness 12.3 is below MinSharpness 40");
    m.brightness = 200.06;
    EXPECT_EQ(picture::MissedLimits(picture::CheckQualityLimits(
                  m, Limits("[quality]\nMinSharpness=40\nMaxBrightness=200\n"))),
              "sharpness 12.3 is below MinSharpness 40; brightness 200.1 is above "
              "MaxBrightness 200");
}

TEST(QualityLimits, ReferenceLimits) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvik-quality-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const RgbImage first = Card(5, {}, 1);
    std::string error;
    ASSERT_TRUE(picture::WritePng(first, (dir / "golden.png").string(), &error)) << error;
    picture::QualityLimits limits;
    ASSERT_TRUE(picture::ParseQualityLimits("[quality]\nReference=golden.png\nMinPsnr=30\n",
                                            "limits.ini", dir.string(), true, &limits, &error))
        << error;
    ASSERT_TRUE(limits.reference);
    auto same = picture::CheckQualityLimits(
        Measure(first, CardKind::JpegCard, limits.reference.get()), limits);
    EXPECT_TRUE(same.at(0).ok);
    PictureFaults blurred;
    blurred.blur = 2;
    auto other = picture::CheckQualityLimits(
        Measure(Card(5, blurred), CardKind::JpegCard, limits.reference.get()), limits);
    EXPECT_FALSE(other.at(0).ok);
    EXPECT_EQ(other.at(0).reason.rfind("PSNR ", 0), 0u) << other.at(0).reason;
    EXPECT_NE(other.at(0).reason.find(" is below MinPsnr 30"), std::string::npos);
    auto sizes = picture::CheckQualityLimits(
        Measure(Card(3, {}), CardKind::JpegCard, limits.reference.get()), limits);
    EXPECT_EQ(sizes.at(0).reason,
              "PSNR not measured: the reference picture is 320 x 240, this picture 160 x 120");
    std::filesystem::remove_all(dir);
}

// Bad keys and values are refused with the value, the key, the range and
// the file; nothing is taken as a default.
TEST(QualityLimits, BadSettingsAreRefused) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[quality]\nMinSharpness=abc\n",
         "MinSharpness=abc in [quality] of system.ini is not a number: allowed 0 to 10000000"},
        {"[quality]\nMaxBrightness=300\n",
         "MaxBrightness=300 in [quality] of system.ini is out of range: allowed 0 to 255"},
        {"[quality]\nMaxClipped=-0.1\n",
         "MaxClipped=-0.1 in [quality] of system.ini is out of range: allowed 0 to 1"},
        {"[quality]\nMaxDefectPixels=1.5\n",
         "MaxDefectPixels=1.5 in [quality] of system.ini is not a whole number: allowed 0 to "
         "100000000, whole numbers"},
        {"[quality]\nMinSharpness=40 # focus\n",
         "MinSharpness=40 # focus in [quality] of system.ini is not a number: allowed 0 to "
         "10000000"},
        {"[quality]\nMinSharpnes=40\n",
         "unknown key MinSharpnes in [quality] of system.ini: the keys are MinSharpness, "
         "MinCentreSharpness, MinRelativeSharpness, MinBrightness, MaxBrightness, MinContrast, MaxClipped, "
         "MaxDefectPixels, MaxCardError, MinPsnr, MinSsim, MinMtf50, MinCornerMtf50Ratio, "
         "MaxMeanDeltaE, MaxDeltaE, MinSnr, MaxShading, Reference"},
        {"[quality]\nMinBrightness=150\nMaxBrightness=100\n",
         "MinBrightness 150 is above MaxBrightness 100 in [quality] of system.ini"},
        {"[quality]\nMinPsnr=30\n",
         "MinPsnr in [quality] of system.ini needs a Reference picture to compare with"},
        {"[quality]\nReference=/nonexistent/golden.png\n",
         "Reference=/nonexistent/golden.png in [quality] of system.ini cannot be used: "},
        {"[quality]\nMinSharpness=nan\n",
         "MinSharpness=nan in [quality] of system.ini is not a number: allowed 0 to 10000000"},
        // What the reader would pass over in silence, switching a limit off.
        {"[comms]\nSpeed=1\n[Quality]\nMinSharpness=1e7\n",
         "the header [Quality] at line 3 of system.ini is not read as [quality]: write exactly "
         "\"[quality]\", in lower case, with nothing after the \"]\""},
        {"[quality];limits\nMinSharpness=1e7\n",
         "the header [quality];limits at line 1 of system.ini is not read as [quality]"},
        {"[quality]\nMaxClipped=1\n[comms]\n[quality]\nMinSharpness=1e7\n",
         "a second [quality] section at line 4 of system.ini would not be read: put its limits "
         "in the first one (line 1)"},
        {"[quality]\nMinSharpness=1e7\nMinSharpness=0\n",
         "MinSharpness is given twice in [quality] of system.ini (lines 2 and 3)"},
        {"[quality]\r\nReference=a.png\r\n\r\nReference=\r\n",
         "Reference is given twice in [quality] of system.ini (lines 2 and 4)"},
        {"[quality]\nMinSharpness 1e7\n",
         "\"MinSharpness 1e7\" at line 2 of system.ini in [quality] is not Key=value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        picture::QualityLimits limits;
        std::string error;
        EXPECT_FALSE(
            picture::ParseQualityLimits(c.text, "system.ini", ".", false, &limits, &error));
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
        EXPECT_FALSE(limits.Any());
    }
    // Other sections, comments and empty values are not read; [quality] is.
    const picture::QualityLimits l =
        Limits("[comms]\nMinSharpness=oops\n[quality]\n; a comment\nMinSharpness=40\nMinContrast=\n"
               "[other]\nx=y\nMaxBrightness=nope\n");
    EXPECT_EQ(*l[QualityKey::MinSharpness], 40);
    EXPECT_FALSE(l[QualityKey::MinContrast]);
    EXPECT_FALSE(l[QualityKey::MaxBrightness]);
    // A limits file must hold the section; system.ini need not.
    picture::QualityLimits none;
    std::string error;
    EXPECT_FALSE(picture::ParseQualityLimits("[comms]\n", "limits.ini", ".", true, &none, &error));
    EXPECT_EQ(error, "limits.ini has no [quality] section");
    EXPECT_TRUE(picture::ParseQualityLimits("[comms]\n", "system.ini", ".", false, &none, &error));
    EXPECT_FALSE(none.Any());
}

// A reference must pass the check a capture passes: libjpeg makes a picture
// of a JPEG cut to a third, or of a few hundred bytes whose header claims
// 4096 x 4096, and every good camera would then fail against it. Such a
// reference is refused when the limits are read; a sound one is taken.
TEST(QualityLimits, DamagedReferenceIsRefused) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarvik-reference-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> good = testutil::EncodeJpeg(160, 120, false);
    ASSERT_FALSE(good.empty());
    const std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 3);
    const std::vector<uint8_t> claims = testutil::ClaimSize(testutil::EncodeJpeg(8, 8, false),
                                                            4096, 4096);
    ASSERT_LT(claims.size(), 1000u);
    std::string error;
    for (const auto& [name, bytes] : {std::pair<const char*, const std::vector<uint8_t>*>{
                                          "good.jpg", &good},
                                      {"cut.jpg", &cut},
                                      {"claims.jpg", &claims}})
        ASSERT_TRUE(picture::WriteFileBytes((dir / name).string(), *bytes, &error)) << error;
    for (const char* name : {"cut.jpg", "claims.jpg"}) {
        SCOPED_TRACE(name);
        picture::QualityLimits limits;
        EXPECT_FALSE(picture::ParseQualityLimits(std::string("[quality]\nReference=") + name +
                                                     "\nMinPsnr=10\n",
                                                 "system.ini", dir.string(), false, &limits,
                                                 &error));
        EXPECT_EQ(error.rfind(std::string("Reference=") + name +
                                  " in [quality] of system.ini cannot be used: " +
                                  (dir / name).string() +
                                  " fails the picture check a capture must pass: ",
                              0),
                  0u)
            << error;
        EXPECT_FALSE(limits.Any());
    }
    picture::QualityLimits limits;
    EXPECT_TRUE(picture::ParseQualityLimits("[quality]\nReference=good.jpg\nMinPsnr=10\n",
                                            "system.ini", dir.string(), false, &limits, &error))
        << error;
    ASSERT_TRUE(limits.reference);
    EXPECT_EQ(limits.reference->width, 160);
    std::filesystem::remove_all(dir);
}

} // namespace
