// SSIM as the usual image tools report it, against values that
// scikit-image computed once for a reference scene and six distortions of
// it (fixtures/ssim/: the pictures, expected.txt and make_fixture.py, the
// script that made both).
#include "ssim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kFixtures = std::string(TARVIK_SOURCE_DIR) + "/tests/picture/fixtures/ssim/";

// An 8-bit binary PGM (as the fixture script writes it) as an RGB picture
// with R = G = B, so that its luma is the grey value.
picture::RgbImage ReadPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    picture::RgbImage image;
    if (magic != "P5" || maxValue != 255 || width <= 0 || height <= 0)
        return image;
    std::string grey(static_cast<size_t>(width) * static_cast<size_t>(height), '\0');
    in.read(&grey[0], static_cast<std::streamsize>(grey.size()));
    if (!in)
        return image;
    image.width = width;
    image.height = height;
    for (char c : grey)
        image.pixels.insert(image.pixels.end(), 3, static_cast<uint8_t>(c));
    return image;
}

TEST(GaussianSsim, MatchesTheKeptFixtureWithin0005) {
    const picture::RgbImage reference = ReadPgm(kFixtures + "reference.pgm");
    ASSERT_FALSE(reference.Empty());
    std::ifstream expected(kFixtures + "expected.txt");
    std::string line;
    int checked = 0;
    while (std::getline(expected, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        double want = 0;
        fields >> name >> want;
        const picture::RgbImage distorted = ReadPgm(kFixtures + name + ".pgm");
        ASSERT_FALSE(distorted.Empty()) << name;
        double got = 0;
        std::string note;
        ASSERT_TRUE(picture::GaussianSsim(distorted, reference, &got, &note)) << name << ": " << note;
        EXPECT_NEAR(got, want, 0.005) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "expected.txt lists no picture";
}

TEST(GaussianSsim, IdenticalPicturesGiveOne) {
    const picture::RgbImage reference = ReadPgm(kFixtures + "reference.pgm");
    double got = 0;
    ASSERT_TRUE(picture::GaussianSsim(reference, reference, &got, nullptr));
    EXPECT_NEAR(got, 1.0, 1e-12);
}

TEST(GaussianSsim, RefusesOtherSizesAndPicturesSmallerThanTheWindow) {
    picture::RgbImage a, b;
    a.width = b.width = 10;
    a.height = b.height = 40;
    a.pixels.assign(10 * 40 * 3, 100);
    b.pixels = a.pixels;
    double ssim = -7;
    std::string note;
    EXPECT_FALSE(picture::GaussianSsim(a, b, &ssim, &note));
    EXPECT_NE(note.find("11 x 11"), std::string::npos) << note;
    b.width = 40;
    b.height = 10;
    EXPECT_FALSE(picture::GaussianSsim(a, b, &ssim, &note));
    EXPECT_NE(note.find("10 x 40 against 40 x 10"), std::string::npos) << note;
    EXPECT_EQ(ssim, -7);
}

} // namespace
