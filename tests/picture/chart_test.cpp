// The test chart against known truth: camsim draws it (with its picture
// faults, through the real JPEG encoder where said), the program finds and
// measures it. What is known: an edge blurred by a Gaussian of sigma reads
// MTF50 = 0.1874 / sigma (the chart's own edge is a Gaussian of
// kEdgeSigma, so camsim's blur sigma gives sqrt(sigma^2 + kEdgeSigma^2));
// a plain patch with noise of sigma levels a channel has an SNR of its
// mean luma over 0.668 sigma; a radial quadratic vignetting of F leaves
// 1 - F r^2 of the level at r.
#include "chart.h"

#include "chart_layout.h"
#include "chart_render.h"
#include "jpeg_craft.h"
#include "picture.h"
#include "picture_faults.h"
#include "quality.h"
#include "quality_limits.h"
#include "testcard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace chart = picture::chart;
using camsim::PictureFaults;
using picture::ChartMeasures;
using picture::RgbImage;

constexpr double kPi = 3.14159265358979323846;

RgbImage FromPixels(camsim::Size s, std::vector<uint8_t> pixels) {
    RgbImage image;
    image.width = s.width;
    image.height = s.height;
    image.pixels = std::move(pixels);
    return image;
}

// The chart as camsim makes it; through JPEG at `quality` when it is not 0.
RgbImage Chart(camsim::Size s, const PictureFaults& faults = {}, int quality = 0,
               std::vector<camsim::PixelPosition>* placed = nullptr, unsigned counter = 1) {
    RgbImage image = FromPixels(
        s, camsim::TestCardPixels(s, counter, &faults, placed, camsim::Scene::Chart));
    if (quality == 0)
        return image;
    const std::vector<uint8_t> jpeg =
        testutil::EncodeRgbJpeg(s.width, s.height, image.pixels, quality);
    RgbImage decoded;
    std::string error;
    EXPECT_TRUE(picture::DecodeJpeg(jpeg.data(), jpeg.size(), &decoded, &error)) << error;
    return decoded;
}

PictureFaults Faults(std::initializer_list<const char*> list) {
    PictureFaults f;
    std::string error;
    for (const char* text : list)
        EXPECT_TRUE(camsim::ParsePictureFault(text, f, error)) << text << ": " << error;
    return f;
}

double TrueMtf50(double blur) {
    const double sigma = std::sqrt(blur * blur + chart::kEdgeSigma * chart::kEdgeSigma);
    return std::sqrt(std::log(2.0) / 2) / (kPi * sigma);
}

const camsim::Size k320{320, 240}, k640{640, 480};

TEST(ChartFinder, FoundAtEverySizeFromTheSmallestAndRefusedBelowIt) {
    for (const camsim::Size s : {camsim::Size{160, 120}, k320, k640, camsim::Size{2592, 1944}}) {
        const ChartMeasures m = picture::MeasureChart(Chart(s));
        EXPECT_TRUE(m.found) << s.width << " x " << s.height << ": " << m.why;
        // Without blur the chart's own edge: 0.1874 / 0.5 cycles/pixel.
        for (int p = 0; p < chart::kPlaces; ++p)
            EXPECT_NEAR(m.mtf50[p], TrueMtf50(0), 0.05 * TrueMtf50(0))
                << s.width << " x " << s.height << " " << chart::kPlaceNames[p];
    }
    const ChartMeasures small = picture::MeasureChart(Chart({80, 60}));
    EXPECT_FALSE(small.found);
    EXPECT_EQ(small.why, "too small for the chart measures: 80 x 60, at least 160 x 120");
    EXPECT_EQ(small.mtf50[chart::kCentre], 0);
}

// Every fault camsim plays, and JPEG down to quality 75, leave the chart
// found; its counter changing leaves it found too.
TEST(ChartFinder, FoundThroughFaultsAndJpeg) {
    struct Case {
        std::initializer_list<const char*> faults;
        int quality;
    };
    const Case cases[] = {
        {{}, 75},
        {{"blur=3"}, 0},
        {{"noise=12"}, 75},
        {{"gain=0.4"}, 0},
        {{"gain=1.3"}, 85},
        {{"colour=40,-30,20"}, 0},
        {{"gamma=2.2"}, 0},
        {{"gamma=0.45"}, 0},
        {{"vignetting=0.5"}, 0},
        {{"tilt=4"}, 0},
        {{"blur=1", "noise=4", "vignetting=0.3", "gamma=1.5"}, 75},
        {{"stuck=20", "dead=20", "cluster=10", "hot=10"}, 0},
    };
    for (const Case& c : cases)
        for (const camsim::Size s : {k320, k640}) {
            const ChartMeasures m = picture::MeasureChart(Chart(s, Faults(c.faults), c.quality, nullptr, 987));
            std::string name;
            for (const char* f : c.faults)
                name += std::string(f) + " ";
            EXPECT_TRUE(m.found) << name << "JPEG " << c.quality << " at " << s.width << ": " << m.why;
        }
}

// Pictures that are not the chart give the reason and no figure at all.
TEST(ChartFinder, OtherPicturesAreNotTheChart) {
    std::vector<std::pair<std::string, RgbImage>> others;
    others.emplace_back("the test card", FromPixels(k320, camsim::TestCardPixels(k320, 1, nullptr)));
    others.emplace_back("a flat grey", FromPixels(k320, std::vector<uint8_t>(320 * 240 * 3, 128)));
    RgbImage mirrored = Chart(k320);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                std::swap(mirrored.pixels[(y * 320 + x) * 3 + c],
                          mirrored.pixels[(y * 320 + 319 - x) * 3 + c]);
    others.emplace_back("the chart mirrored", mirrored);
    // The chart moved by a tenth of the frame: the layout's places miss it.
    const RgbImage chartImage = Chart(k320);
    RgbImage moved = chartImage;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c)
                moved.pixels[(y * 320 + x) * 3 + c] =
                    chartImage.pixels[(y * 320 + std::min(319, x + 32)) * 3 + c];
    others.emplace_back("the chart moved", moved);
    const RgbImage rawCard = Chart(k320, Faults({"noise=120"}));
    others.emplace_back("noise over everything", rawCard);
    for (const auto& [name, image] : others) {
        const ChartMeasures m = picture::MeasureChart(image);
        EXPECT_FALSE(m.found) << name;
        EXPECT_EQ(m.why.rfind("not the chart: ", 0), 0u) << name << ": " << m.why;
        EXPECT_EQ(m.mtf50[chart::kCentre], 0) << name;
        EXPECT_EQ(m.meanDeltaE, 0) << name;
        EXPECT_EQ(m.flatSnr, 0) << name;
        EXPECT_EQ(m.shading, 0) << name;
    }
}

// MTF50 at the centre and every corner within 3 % of the Gaussian truth,
// lossless and through JPEG 90, with noise of 1 level. camsim's blur is a
// sampled Gaussian whose response, sum k_i cos(2 pi f i), is the Gaussian's
// to well under 1 % below 0.5 cycles/pixel for sigma of 0.7 and more.
TEST(ChartMtf, Mtf50AtCentreAndCornersWithinThreePercentOfTheTruth) {
    for (const camsim::Size s : {k320, k640})
        for (const char* blur : {"blur=0.8", "blur=1.5", "blur=2.5"})
            for (const int quality : {0, 90}) {
                const double sigma = std::stod(std::string(blur).substr(5));
                const ChartMeasures m =
                    picture::MeasureChart(Chart(s, Faults({blur, "noise=1"}), quality));
                ASSERT_TRUE(m.found) << m.why;
                for (int p = 0; p < chart::kPlaces; ++p)
                    EXPECT_NEAR(m.mtf50[p], TrueMtf50(sigma), 0.03 * TrueMtf50(sigma))
                        << s.width << " x " << s.height << " " << blur << " JPEG " << quality
                        << " " << chart::kPlaceNames[p];
                EXPECT_DOUBLE_EQ(m.lwph[chart::kCentre], 2 * m.mtf50[chart::kCentre] * s.height);
            }
}

// The drifting focus: sharp on the first picture, most blurred half a
// period later, where the chart reads the truth for that blur.
TEST(ChartMtf, DriftingFocusIsReadFromPictureToPicture) {
    const PictureFaults drift = Faults({"focus-drift=2,4"});
    const ChartMeasures first = picture::MeasureChart(Chart(k320, drift, 0, nullptr, 1));
    const ChartMeasures worst = picture::MeasureChart(Chart(k320, drift, 0, nullptr, 3));
    ASSERT_TRUE(first.found && worst.found) << first.why << worst.why;
    EXPECT_NEAR(first.mtf50[chart::kCentre], TrueMtf50(0), 0.05 * TrueMtf50(0));
    EXPECT_NEAR(worst.mtf50[chart::kCentre], TrueMtf50(2), 0.03 * TrueMtf50(2));
}

// The chart through the raw types: 8-bit grey and 16-bit colour keep it
// and its edges (4-bit grey keeps it, its 16 levels sharpen the edges'
// profile); 2-bit grey has four levels, too few for eight grey steps, and
// is not taken for the chart.
TEST(ChartFinder, RawTypesThatHoldTheGreyStepsKeepTheChart) {
    struct Case {
        const char* layout;
        bool found;
        bool edges; // the edges' MTF50 as drawn
    };
    for (const Case& c : {Case{"grey8", true, true}, Case{"rgb565-be", true, true},
                          Case{"grey4", true, false}, Case{"grey2", false, false}}) {
        int type = 0;
        ASSERT_TRUE(camsim::RawLayoutType(c.layout, &type));
        const std::vector<uint8_t> raw =
            camsim::MakeRawPicture(k320, type, c.layout, nullptr, 1, nullptr, camsim::Scene::Chart);
        RgbImage image;
        std::string error;
        ASSERT_TRUE(picture::DecodeRaw(raw.data(), raw.size(), {320, 240},
                                       *picture::FindLayout(c.layout), &image, &error))
            << error;
        const ChartMeasures m = picture::MeasureChart(image);
        EXPECT_EQ(m.found, c.found) << c.layout << ": " << m.why;
        if (c.edges) {
            EXPECT_NEAR(m.mtf50[chart::kCentre], TrueMtf50(0), 0.05 * TrueMtf50(0)) << c.layout;
        }
    }
}

// The tilted lens softens the top-left corner only: its MTF50 falls, the
// worst-corner ratio with it, the centre stays.
TEST(ChartMtf, TiltSoftensTheTopLeftCornerAndLowersTheRatio) {
    const ChartMeasures sharp = picture::MeasureChart(Chart(k320, Faults({"blur=1"})));
    const ChartMeasures tilted = picture::MeasureChart(Chart(k320, Faults({"blur=1", "tilt=3"})));
    ASSERT_TRUE(sharp.found && tilted.found) << sharp.why << tilted.why;
    EXPECT_GT(sharp.cornerRatio, 0.95);
    EXPECT_LT(tilted.mtf50[chart::kTopLeft], 0.75 * sharp.mtf50[chart::kTopLeft]);
    EXPECT_LT(tilted.cornerRatio, 0.75);
    EXPECT_NEAR(tilted.mtf50[chart::kCentre], sharp.mtf50[chart::kCentre],
                0.02 * sharp.mtf50[chart::kCentre]);
    EXPECT_NEAR(tilted.mtf50[chart::kBottomRight], sharp.mtf50[chart::kBottomRight],
                0.02 * sharp.mtf50[chart::kBottomRight]);
}

// A clean lossless chart differs from its references only by the 8-bit
// rounding of its colours: CIEDE2000 under 0.5 every patch. A colour cast
// raises it, the more the larger the cast, and tints the greys.
TEST(ChartColour, DeltaENearZeroWhenCleanAndGrowingWithACast) {
    const ChartMeasures clean = picture::MeasureChart(Chart(k320));
    ASSERT_TRUE(clean.found) << clean.why;
    EXPECT_LT(clean.maxDeltaE, 0.5);
    EXPECT_LT(clean.greyChroma, 0.5);
    for (int i = 0; i < chart::kGreySteps; ++i)
        EXPECT_NEAR(clean.greyL[i], chart::kGreyL[i], 0.3) << i;
    double mean = clean.meanDeltaE, chroma = clean.greyChroma;
    for (const char* cast : {"colour=6,0,-6", "colour=15,0,-15", "colour=30,0,-30"}) {
        const ChartMeasures m = picture::MeasureChart(Chart(k320, Faults({cast})));
        ASSERT_TRUE(m.found) << cast << ": " << m.why;
        EXPECT_GT(m.meanDeltaE, mean + 1) << cast;
        EXPECT_GT(m.greyChroma, chroma + 2) << cast;
        EXPECT_GE(m.maxDeltaE, m.meanDeltaE) << cast;
        mean = m.meanDeltaE, chroma = m.greyChroma;
    }
}

// The tone curve: gamma=G maps level v to 255 (v / 255)^G, so each grey
// step's mean luma reads as that of its drawn level.
TEST(ChartTone, GreyStepsFollowTheToneCurve) {
    const ChartMeasures clean = picture::MeasureChart(Chart(k320));
    const ChartMeasures curved = picture::MeasureChart(Chart(k320, Faults({"gamma=1.8"})));
    ASSERT_TRUE(clean.found && curved.found) << curved.why;
    for (int i = 0; i < chart::kGreySteps; ++i)
        EXPECT_NEAR(curved.greyLuma[i], 255 * std::pow(clean.greyLuma[i] / 255, 1.8), 1.0) << i;
    EXPECT_LT(curved.greyL[4], clean.greyL[4] - 10);
}

// SNR falls as the noise rises, and reads what it is: mean luma over the
// luma's spread, 0.668 sigma for independent noise of sigma on each
// channel (the rounding to 8 bits adds 1/12 to the variance).
TEST(ChartSnr, FallsAsNoiseRisesAndMatchesMeanOverSigma) {
    EXPECT_EQ(picture::MeasureChart(Chart(k320)).flatSnr, picture::kSnrNoNoise);
    double last = picture::kSnrNoNoise;
    for (const double noise : {2.0, 4.0, 8.0, 16.0}) {
        const ChartMeasures m = picture::MeasureChart(
            Chart(k640, Faults({("noise=" + std::to_string(noise)).c_str()})));
        ASSERT_TRUE(m.found) << m.why;
        const double sigma = std::sqrt(std::pow(0.668 * noise, 2) + 1.0 / 12);
        EXPECT_LT(m.flatSnr, last) << noise;
        // The ground as drawn: grey, so its luma is its level.
        const double groundLuma = std::round(camsim::LabToSrgb(chart::kGroundL, 0, 0)[0]);
        EXPECT_NEAR(m.flatSnr, 20 * std::log10(groundLuma / sigma), 0.5) << noise;
        // A grey step in the middle of the range, far from clipping.
        EXPECT_NEAR(m.greySnr[4], 20 * std::log10(m.greyLuma[4] / sigma), 0.7) << noise;
        last = m.flatSnr;
    }
}

// Shading: a radial quadratic vignetting of F leaves 1 - F r^2 of the
// level at r (r 1 at the picture's corner); the corner boxes against the
// boxes beside the centre square read the ratio of the two.
TEST(ChartShading, VignettingIsSeenAtTheCornersAsPredicted) {
    const auto r2 = [](const chart::Box& b) {
        const double x = (b.x0 + b.x1) / 2 - 0.5, y = (b.y0 + b.y1) / 2 - 0.5;
        const double w = 4, h = 3; // 4:3, the frame's shape here
        return (x * x * w * w + y * y * h * h) / (w * w / 4 + h * h / 4);
    };
    const ChartMeasures clean = picture::MeasureChart(Chart(k640));
    ASSERT_TRUE(clean.found) << clean.why;
    EXPECT_LT(clean.shading, 0.1);
    EXPECT_LT(clean.maxCornerDeltaE, 0.1);
    for (const double fraction : {0.2, 0.4}) {
        const ChartMeasures m = picture::MeasureChart(
            Chart(k640, Faults({("vignetting=" + std::to_string(fraction)).c_str()})));
        ASSERT_TRUE(m.found) << m.why;
        const double centre = 1 - fraction * r2(chart::kFlatCentre[0]);
        double lowest = 100;
        for (int c = 0; c < 4; ++c) {
            const double expected = 100 * (1 - fraction * r2(chart::kFlatCorner[c])) / centre;
            EXPECT_NEAR(m.cornerPercent[c], expected, 1.0) << fraction << " corner " << c;
            lowest = std::min(lowest, expected);
        }
        EXPECT_NEAR(m.shading, 100 - lowest, 1.0);
        EXPECT_GT(m.maxCornerDeltaE, 2);
    }
}

picture::QualityLimits Limits(const std::string& text) {
    picture::QualityLimits limits;
    std::string error;
    EXPECT_TRUE(picture::ParseQualityLimits(text, "limits.ini", "", true, &limits, &error))
        << error;
    return limits;
}

// Each chart limit met by the clean chart, missed with its reason by the
// camsim fault that moves its measure, and missed on a picture that is not
// the chart, naming the limit and "not the chart": a verdict never passes
// on a measure it could not take.
TEST(ChartLimits, EachLimitFailsWithItsReason) {
    struct Case {
        const char* key;
        std::initializer_list<const char*> faults;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"MinMtf50=0.2", {"blur=1.5"}, "centre MTF50 0.1"},
        {"MinCornerMtf50Ratio=0.9", {"tilt=3"}, "corner MTF50 ratio 0."},
        {"MaxMeanDeltaE=2", {"colour=20,0,-20"}, "mean colour delta E "},
        {"MaxDeltaE=3", {"colour=20,0,-20"}, "largest colour delta E "},
        {"MinSnr=35", {"noise=6"}, "flat-field SNR "},
        {"MaxShading=10", {"vignetting=0.3"}, "corner shading "},
    };
    const RgbImage card = FromPixels(k320, camsim::TestCardPixels(k320, 1, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const picture::QualityLimits limits = Limits(std::string("[quality]\n") + c.key + "\n");
        const std::string key = std::string(c.key).substr(0, std::string(c.key).find('='));
        const std::string limit = std::string(c.key).substr(key.size() + 1);
        const auto good = picture::CheckQualityLimits(
            picture::MeasureQuality(Chart(k320), picture::CardKind::JpegCard), limits);
        ASSERT_EQ(good.size(), 1u);
        EXPECT_TRUE(good[0].ok) << good[0].reason;
        const auto bad = picture::CheckQualityLimits(
            picture::MeasureQuality(Chart(k320, Faults(c.faults)), picture::CardKind::JpegCard),
            limits);
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_FALSE(bad[0].ok);
        EXPECT_EQ(bad[0].reason.rfind(c.reasonStart, 0), 0u) << bad[0].reason;
        EXPECT_NE(bad[0].reason.find(key + " " + limit), std::string::npos) << bad[0].reason;
        const auto notChart = picture::CheckQualityLimits(
            picture::MeasureQuality(card, picture::CardKind::JpegCard), limits);
        ASSERT_EQ(notChart.size(), 1u);
        EXPECT_FALSE(notChart[0].ok);
        EXPECT_FALSE(notChart[0].measured);
        EXPECT_NE(notChart[0].reason.find("not measured for " + key + ": not the chart: "),
                  std::string::npos)
            << notChart[0].reason;
    }
}

} // namespace
