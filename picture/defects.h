// Defect pixels as sensors have them: judged per channel against the
// pixel's own neighbourhood, grouped into clusters, and classed.
//
// A channel of a pixel is off when it stands clear of its surroundings,
// alone or in a touching group of at most 3 x 3 pixels that stand with it
// (within half of `levels` on its side): by more than half of `levels`
// over the nearest pixel round the group, by more than `levels` over their
// median, and by more than `ratio` times their spread (1.4826 times the
// median absolute deviation, at least 1 level). A group that grows past
// 3 x 3 is a feature of the scene (a corner, a stroke, a band), not a
// defect; a scene's own dot of 3 x 3 or less on a plain ground cannot be
// told from one, so defects are judged best on a flat field or a chart's
// plain areas. Each channel that is off is classed:
//   stuck  at full scale (255)            hot  brighter, below full scale
//   dead   at zero                        dim  darker, above zero
// Pixels with any channel off are grouped by touching (8 neighbours) into
// clusters: a single, a pair, or a cluster of N. The picture's outermost
// rows and columns are not judged.
//
// Error contract: nothing throws; an empty picture or one under 3 x 3 has
// no defects. At most kMaxDefectsListed pixels are listed (row by row);
// `count` and the cluster tallies cover them all.
#pragma once

#include "picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture {

constexpr double kDefectLevels = 40; // default: levels off the neighbourhood's median
constexpr double kDefectRatio = 4;   // default: times the spread round it
constexpr size_t kMaxDefectsListed = 4096;

enum class DefectKind : uint8_t { None, Stuck, Hot, Dead, Dim };
const char* DefectKindWord(DefectKind kind); // "stuck", "hot", "dead", "dim", ""

struct DefectSettings {
    double levels = kDefectLevels;
    double ratio = kDefectRatio;
};

struct DefectPixel {
    int x = 0, y = 0;
    std::array<DefectKind, 3> kind{}; // per channel R, G, B; None where fine
    std::array<int, 3> level{};       // the channel's value
    std::array<int, 3> local{};       // its neighbourhood's median
    int clusterSize = 1;              // pixels in its touching group
};

struct DefectTally {
    long count = 0;    // pixels with a channel off
    long singles = 0;  // clusters of one pixel
    long pairs = 0;    // of two
    long clusters = 0; // of three or more
    int largest = 0;   // pixels in the largest cluster
    std::vector<DefectPixel> listed; // the first kMaxDefectsListed, row by row
};

DefectTally FindDefects(const RgbImage& image, const DefectSettings& settings = {});

} // namespace picture
