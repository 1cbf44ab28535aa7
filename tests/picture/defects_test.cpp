// Defects as sensors have them, each drawn on a plain ground the way a
// flat-field or a chart's plain patch shows it: clusters, partial (hot)
// pixels, a single stuck channel, faults on bright and dark grounds; and
// what is not a defect: a feature larger than 3 x 3, noise.
#include "defects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using picture::DefectKind;
using picture::RgbImage;

// Pixels lie row after row without padding, three bytes each, so 32 x 24 gives 768 pixels and
// 2,304 bytes. Put computes its offsets from this layout.
RgbImage Plain(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    RgbImage image;
    image.width = w;
    image.height = h;
    for (int i = 0; i < w * h; ++i)
        image.pixels.insert(image.pixels.end(), {r, g, b});
    return image;
}

// Changes one channel and leaves the other two at the ground's level, which is how a
// single-channel fault is drawn. The caller keeps x, y and c inside the picture and v within 0 to
// 255. In a 32-wide picture, pixel (10, 10) channel 0 is byte (10 * 32 + 10) * 3 = 990.
void Put(RgbImage& image, int x, int y, int c, int v) {
    image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3 +
                 static_cast<size_t>(c)] = static_cast<uint8_t>(v);
}

// All three channels get the same value, so the block is grey. The far edges are excluded: w = 2,
// h = 1 at (10, 10) covers x 10 and 11 of row 10.
void Block(RgbImage& image, int x0, int y0, int w, int h, int v) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c)
                Put(image, x, y, c, v);
}

struct Case {
    const char* name;
    uint8_t ground;
    void (*draw)(RgbImage&);
    // count is in pixels, the other three in groups: a 2 x 2 block gives count 4 and one cluster,
    // a 1 x 2 block count 2 and one pair.
    long count, singles, pairs, clusters;
    DefectKind kind[3]; // of the first listed pixel
};

const Case kCases[] = {
    {"stuck white on grey", 128, [](RgbImage& i) { Block(i, 10, 10, 1, 1, 255); }, 1, 1, 0, 0,
     {DefectKind::Stuck, DefectKind::Stuck, DefectKind::Stuck}},
    {"partial hot pixel, 60 over grey", 100, [](RgbImage& i) { Block(i, 10, 10, 1, 1, 160); }, 1, 1,
     0, 0, {DefectKind::Hot, DefectKind::Hot, DefectKind::Hot}},
    {"dead on white", 235, [](RgbImage& i) { Block(i, 10, 10, 1, 1, 0); }, 1, 1, 0, 0,
     {DefectKind::Dead, DefectKind::Dead, DefectKind::Dead}},
    {"hot on black", 16, [](RgbImage& i) { Block(i, 10, 10, 1, 1, 120); }, 1, 1, 0, 0,
     {DefectKind::Hot, DefectKind::Hot, DefectKind::Hot}},
    {"dim on white", 235, [](RgbImage& i) { Block(i, 10, 10, 1, 1, 150); }, 1, 1, 0, 0,
     {DefectKind::Dim, DefectKind::Dim, DefectKind::Dim}},
    {"red channel stuck on grey", 128, [](RgbImage& i) { Put(i, 10, 10, 0, 255); }, 1, 1, 0, 0,
     {DefectKind::Stuck, DefectKind::None, DefectKind::None}},
    {"a red pixel on grey", 128,
     [](RgbImage& i) {
         // On a ground of 128, red goes far above and green and blue far below: the pixel still
         // counts once, though its channels differ in kind.
         Put(i, 10, 10, 0, 255);
         Put(i, 10, 10, 1, 0);
         Put(i, 10, 10, 2, 0);
     },
     1, 1, 0, 0, {DefectKind::Stuck, DefectKind::Dead, DefectKind::Dead}},
    {"1 x 2 pair", 128, [](RgbImage& i) { Block(i, 10, 10, 2, 1, 250); }, 2, 0, 1, 0,
     {DefectKind::Hot, DefectKind::Hot, DefectKind::Hot}},
    {"2 x 2 cluster", 128, [](RgbImage& i) { Block(i, 10, 10, 2, 2, 250); }, 4, 0, 0, 1,
     {DefectKind::Hot, DefectKind::Hot, DefectKind::Hot}},
    {"3 x 3 cluster", 60, [](RgbImage& i) { Block(i, 10, 10, 3, 3, 0); }, 9, 0, 0, 1,
     {DefectKind::Dead, DefectKind::Dead, DefectKind::Dead}},
    {"4 x 4 square: a feature", 128, [](RgbImage& i) { Block(i, 10, 10, 4, 4, 255); }, 0, 0, 0, 0,
     {}},
    {"a line: a feature", 128, [](RgbImage& i) { Block(i, 5, 10, 20, 1, 255); }, 0, 0, 0, 0, {}},
    {"30 levels: under the threshold", 128, [](RgbImage& i) { Block(i, 10, 10, 1, 1, 158); }, 0, 0,
     0, 0, {}},
};

TEST(Defects, FoundClassedAndClusteredOnAPlainGround) {
    for (const Case& c : kCases) {
        RgbImage image = Plain(32, 24, c.ground, c.ground, c.ground);
        c.draw(image);
        const picture::DefectTally t = picture::FindDefects(image);
        EXPECT_EQ(t.count, c.count) << c.name;
        EXPECT_EQ(t.singles, c.singles) << c.name;
        EXPECT_EQ(t.pairs, c.pairs) << c.name;
        EXPECT_EQ(t.clusters, c.clusters) << c.name;
        ASSERT_EQ(t.listed.size(), static_cast<size_t>(c.count)) << c.name;
        // Without defects the list is empty, so listed[0] must not be read; such cases leave their
        // kinds as {}.
        if (c.count == 0)
            continue;
        EXPECT_EQ(t.listed[0].x, c.count == 9 ? 10 : 10) << c.name;
        // A case draws a single group, so the group's size equals the pixel count, 9 for the 3 x 3
        // block.
        EXPECT_EQ(t.listed[0].clusterSize, c.count) << c.name;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(t.listed[0].kind[ch], c.kind[ch]) << c.name << " channel " << ch;
    }
}

// The threshold is settable: a 30-level pixel is a defect at 20.
TEST(Defects, ThresholdIsSettable) {
    RgbImage image = Plain(32, 24, 128, 128, 128);
    Block(image, 10, 10, 1, 1, 158);
    picture::DefectSettings strict;
    // The pixel is 158 - 128 = 30 levels off its ground, over 20 but under the default that the
    // second call uses.
    strict.levels = 20;
    EXPECT_EQ(picture::FindDefects(image, strict).count, 1);
    EXPECT_EQ(picture::FindDefects(image).count, 0);
}

// Every place is listed up to the stated bound; the count goes on past it.
TEST(Defects, ListsEveryPlaceUpToTheBound) {
    RgbImage image = Plain(300, 200, 128, 128, 128);
    long put = 0;
    // Steps of 3 leave two clean pixels between neighbours, so each defect stays a single. There
    // are 66 rows of 99, 6,534 defects in all.
    for (int y = 2; y < 198; y += 3)
        for (int x = 2; x < 298; x += 3, ++put)
            Block(image, x, y, 1, 1, 255);
    // With fewer defects than the bound, the last check could not show that the list is cut off.
    ASSERT_GT(put, static_cast<long>(picture::kMaxDefectsListed));
    const picture::DefectTally t = picture::FindDefects(image);
    EXPECT_EQ(t.count, put);
    EXPECT_EQ(t.singles, put);
    EXPECT_EQ(t.listed.size(), picture::kMaxDefectsListed);
}

} // namespace
