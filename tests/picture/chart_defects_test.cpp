// Defect pixels as camsim places them on the test chart: stuck and dead
// pixels, hot pixels 60 levels over their ground, pairs and 2 x 2
// clusters, single stuck channels, on the chart's dark squares, its light
// ground, its grey steps and colour patches alike. camsim gives the places
// it chose (TestCardPixels' `placed`), so the finder (picture/defects.h) is
// held to recall and precision: every placed pixel found, nothing else.
//
// Lossless, both are 100 %. Through JPEG at quality 90 the 8 x 8 blocks'
// rounding blurs a lone pixel into its block and rings round it: a stuck
// or dead pixel and a cluster still stand clear, but a hot pixel of 60
// levels and a single stuck channel (its colour is carried at half
// resolution) may sink under the finder's 40 levels. What that costs is
// measured below and held as a floor; docs/pictures.md gives the figures.
#include "defects.h"

#include "jpeg_craft.h"
#include "picture.h"
#include "picture_faults.h"
#include "quality.h"
#include "testcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using picture::DefectKind;
using picture::RgbImage;

struct Outcome {
    double recall = 0, precision = 0;
    picture::DefectTally tally;
};

Outcome Score(const RgbImage& image, const std::vector<camsim::PixelPosition>& placed) {
    Outcome o;
    o.tally = picture::FindDefects(image);
    std::set<std::pair<int, int>> truth, found;
    for (const camsim::PixelPosition& p : placed)
        truth.insert({p.x, p.y});
    for (const picture::DefectPixel& d : o.tally.listed)
        found.insert({d.x, d.y});
    long hits = 0;
    for (const auto& f : found)
        hits += truth.count(f) > 0;
    o.recall = truth.empty() ? 1 : double(hits) / double(truth.size());
    o.precision = found.empty() ? 1 : double(hits) / double(found.size());
    return o;
}

RgbImage Image(camsim::Size s, std::vector<uint8_t> pixels) {
    RgbImage image;
    image.width = s.width;
    image.height = s.height;
    image.pixels = std::move(pixels);
    return image;
}

camsim::PictureFaults AllDefects(uint32_t seed) {
    camsim::PictureFaults f;
    f.stuck = 6, f.dead = 6, f.hot = 10, f.clusters = 8, f.channelStuck = 9;
    f.seed = seed;
    return f;
}

TEST(ChartDefects, EveryPlacedDefectFoundAndNothingElseLossless) {
    for (const camsim::Size s : {camsim::Size{320, 240}, camsim::Size{640, 480}})
        for (const uint32_t seed : {1u, 2u, 3u}) {
            const camsim::PictureFaults f = AllDefects(seed);
            std::vector<camsim::PixelPosition> placed;
            const RgbImage clean = Image(s, camsim::TestCardPixels(s, 1, nullptr, nullptr,
                                                                   camsim::Scene::Chart));
            const RgbImage image =
                Image(s, camsim::TestCardPixels(s, 1, &f, &placed, camsim::Scene::Chart));
            // Every defect asked for was placed: 2 pixels a pair, 4 a square.
            ASSERT_EQ(placed.size(), 6u + 6 + 10 + 4 * 2 + 4 * 4 + 9);
            const Outcome o = Score(image, placed);
            EXPECT_EQ(o.recall, 1.0) << s.width << " seed " << seed;
            EXPECT_EQ(o.precision, 1.0) << s.width << " seed " << seed;
            EXPECT_EQ(o.tally.pairs, 4);
            EXPECT_EQ(o.tally.largest, 4);
            // Found on dark and on light grounds, and each kind classed.
            int onDark = 0, onLight = 0;
            std::set<DefectKind> kinds;
            for (const picture::DefectPixel& d : o.tally.listed) {
                const double ground = picture::Luma(clean.At(d.x, d.y));
                onDark += ground < 80, onLight += ground > 150;
                for (DefectKind k : d.kind)
                    kinds.insert(k);
            }
            EXPECT_GT(onDark, 0);
            EXPECT_GT(onLight, 0);
            for (DefectKind k : {DefectKind::Stuck, DefectKind::Dead, DefectKind::Hot})
                EXPECT_TRUE(kinds.count(k)) << picture::DefectKindWord(k);
        }
}

// Through JPEG 90, per kind, over three seeds at 640 x 480: nothing is
// ever found that was not placed, and each kind keeps at least the recall
// measured when this was written: stuck, dead and clusters all of them,
// hot pixels of 60 levels 87 %, a single stuck channel 58 %.
TEST(ChartDefects, WhatJpegNinetyCosts) {
    struct Case {
        const char* fault;
        double recall; // the floor
    };
    const Case cases[] = {{"stuck=10", 1.0},  {"dead=10", 1.0},         {"hot=10", 0.85},
                          {"cluster=10", 1.0}, {"channel-stuck=12", 0.55}};
    for (const Case& c : cases) {
        double recall = 0, precision = 0;
        for (const uint32_t seed : {1u, 2u, 3u}) {
            camsim::PictureFaults f;
            std::string error;
            ASSERT_TRUE(camsim::ParsePictureFault(c.fault, f, error)) << error;
            f.seed = seed;
            const camsim::Size s{640, 480};
            std::vector<camsim::PixelPosition> placed;
            const std::vector<uint8_t> pixels =
                camsim::TestCardPixels(s, 1, &f, &placed, camsim::Scene::Chart);
            const std::vector<uint8_t> jpeg =
                testutil::EncodeRgbJpeg(s.width, s.height, pixels, 90);
            RgbImage image;
            ASSERT_TRUE(picture::DecodeJpeg(jpeg.data(), jpeg.size(), &image, &error)) << error;
            const Outcome o = Score(image, placed);
            recall += o.recall / 3, precision += o.precision / 3;
        }
        EXPECT_GE(recall, c.recall) << c.fault << ": recall " << recall;
        EXPECT_EQ(precision, 1.0) << c.fault;
    }
}

} // namespace
