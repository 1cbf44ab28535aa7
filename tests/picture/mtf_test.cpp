// MTF50 from a slanted edge against the analytic truth. An edge blurred by
// a Gaussian of sigma pixels has MTF(f) = exp(-2 pi^2 sigma^2 f^2), so its
// MTF50 is sqrt(ln 2 / 2) / (pi sigma) = 0.1874 / sigma cycles/pixel. The
// edges are rendered point-sampled through the Gaussian edge profile (the
// normal distribution's integral across the edge), with noise, and also
// through JPEG at quality 90 as the camera sends them.
#include "mtf.h"

#include "jpeg_craft.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

double TrueMtf50(double sigma) {
    return std::sqrt(std::log(2.0) / 2) / (kPi * sigma);
}

struct Edge {
    int width = 64, height = 64;
    double sigma = 1;
    double angleDegrees = 5; // from the vertical; 90 + a for a horizontal edge
    double dark = 50, light = 200;
    double noise = 1;
    unsigned seed = 1;
};

// The edge through the picture's centre: every pixel sampled at its centre
// from the blurred step, noise added, rounded to 8 bits.
picture::RgbImage Render(const Edge& e) {
    picture::RgbImage image;
    image.width = e.width;
    image.height = e.height;
    image.pixels.resize(static_cast<size_t>(e.width) * static_cast<size_t>(e.height) * 3);
    // Box-Muller on the Mersenne Twister, whose output the standard fixes:
    // the same noise with every standard library.
    std::mt19937 random(e.seed);
    auto noise = [&random, &e] {
        const double u1 = (random() + 1.0) / 4294967297.0, u2 = random() / 4294967296.0;
        return e.noise * std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    };
    const double t = e.angleDegrees * kPi / 180;
    const double cx = (e.width - 1) / 2.0, cy = (e.height - 1) / 2.0;
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x) {
            const double d = (x - cx) * std::cos(t) - (y - cy) * std::sin(t);
            double v = e.dark + (e.light - e.dark) * 0.5 * (1 + std::erf(d / (e.sigma * std::sqrt(2.0))));
            if (e.noise > 0)
                v += noise();
            const auto level = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v))));
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(e.width) + static_cast<size_t>(x)) * 3;
            image.pixels[at] = image.pixels[at + 1] = image.pixels[at + 2] = level;
        }
    return image;
}

picture::RgbImage ThroughJpeg(const picture::RgbImage& image, int quality) {
    const std::vector<uint8_t> jpeg = testutil::EncodeRgbJpeg(image.width, image.height, image.pixels, quality);
    picture::RgbImage out;
    std::string error;
    if (!picture::DecodeJpeg(jpeg.data(), jpeg.size(), &out, &error))
        ADD_FAILURE() << error;
    return out;
}

picture::Region Whole(const picture::RgbImage& image) {
    return picture::Region{0, 0, image.width, image.height};
}

// Within 3 % of the truth from sigma 0.7 (MTF50 near the Nyquist
// frequency's half) to 3 (a soft lens), lossless and through JPEG 90,
// edges near the vertical and near the horizontal, tilted either way.
TEST(SlantedEdge, Mtf50WithinThreePercentOfTheGaussianTruth) {
    for (double sigma : {0.7, 1.0, 1.5, 2.0, 3.0})
        for (double angle : {5.0, -5.0, 95.0, 85.0})
            for (bool jpeg : {false, true}) {
                Edge e;
                e.sigma = sigma;
                e.angleDegrees = angle;
                picture::RgbImage image = Render(e);
                if (jpeg)
                    image = ThroughJpeg(image, 90);
                const picture::EdgeMtf m = picture::MeasureSlantedEdge(image, Whole(image));
                const std::string what = "sigma " + std::to_string(sigma) + ", angle " +
                                         std::to_string(angle) + (jpeg ? ", JPEG 90" : ", lossless");
                ASSERT_TRUE(m.ok) << what << ": " << m.why;
                EXPECT_NEAR(m.mtf50 / TrueMtf50(sigma), 1.0, 0.03)
                    << what << ": MTF50 " << m.mtf50 << " against " << TrueMtf50(sigma);
            }
}

TEST(SlantedEdge, TellsTheEdgesOrientationAndTilt) {
    Edge e;
    e.angleDegrees = 5;
    picture::EdgeMtf m = picture::MeasureSlantedEdge(Render(e), picture::Region{0, 0, 64, 64});
    ASSERT_TRUE(m.ok) << m.why;
    EXPECT_TRUE(m.verticalEdge);
    EXPECT_NEAR(std::fabs(m.angleDegrees), 5.0, 0.3);
    EXPECT_NEAR(m.contrast, 150, 5);
    e.angleDegrees = 95;
    m = picture::MeasureSlantedEdge(Render(e), picture::Region{0, 0, 64, 64});
    ASSERT_TRUE(m.ok) << m.why;
    EXPECT_FALSE(m.verticalEdge);
    EXPECT_NEAR(std::fabs(m.angleDegrees), 5.0, 0.3);
}

// What the measure refuses, each with its reason: never a number from a
// region that holds no measurable edge.
TEST(SlantedEdge, RefusesRegionsWithoutAMeasurableEdge) {
    Edge flat;
    flat.light = flat.dark;
    Edge faint;
    faint.light = faint.dark + 6;
    Edge square;
    square.angleDegrees = 0;
    square.noise = 0;
    struct Case {
        const char* name;
        picture::RgbImage image;
        picture::Region region;
        const char* says;
    } cases[] = {
        {"flat", Render(flat), {0, 0, 64, 64}, "edge"},
        {"faint", Render(faint), {0, 0, 64, 64}, "contrast"},
        {"square to the pixels", Render(square), {0, 0, 64, 64}, "tilted"},
        {"outside", Render(Edge{}), {40, 40, 80, 80}, "outside"},
        {"too small", Render(Edge{}), {24, 24, 36, 36}, "16 x 16"},
    };
    for (const Case& c : cases) {
        const picture::EdgeMtf m = picture::MeasureSlantedEdge(c.image, c.region);
        EXPECT_FALSE(m.ok) << c.name;
        EXPECT_NE(m.why.find(c.says), std::string::npos) << c.name << ": " << m.why;
    }
}

} // namespace
