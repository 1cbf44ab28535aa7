#include "defects.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace picture {
namespace {

constexpr int kReach = 1;    // the outermost rows and columns are not judged
constexpr int kMostInGroup = 9; // a 3 x 3 cluster

struct Judged {
    bool off = false;
    DefectKind kind = DefectKind::None;
    int local = 0;
};

int Channel(const RgbImage& image, int x, int y, int c) {
    return image.At(x, y)[c];
}

// The group of channel c round (x, y): the touching pixels that stand with
// it (within half the threshold on its side: at or above v - levels/2 for
// a bright pixel, at or below v + levels/2 for a dark one), grown no
// further than one more than a 3 x 3 cluster holds or past a 3 x 3 box;
// and the pixels that touch the group without belonging to it.
struct Group {
    std::vector<std::pair<int, int>> members, rim;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Group GrowGroup(const RgbImage& image, int x, int y, int c, bool bright, double levels) {
    const int v = Channel(image, x, y, c);
    auto with = [&](int xx, int yy) {
        const int u = Channel(image, xx, yy, c);
        return bright ? u >= v - levels / 2 : u <= v + levels / 2;
    };
    Group g;
    g.members.push_back({x, y});
    g.x0 = g.x1 = x, g.y0 = g.y1 = y;
    for (size_t i = 0; i < g.members.size() && g.members.size() <= kMostInGroup; ++i) {
        const auto [mx, my] = g.members[i];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = mx + dx, yy = my + dy;
                if (xx < 0 || yy < 0 || xx >= image.width || yy >= image.height)
                    continue;
                const std::pair<int, int> q{xx, yy};
                if (std::find(g.members.begin(), g.members.end(), q) != g.members.end() ||
                    std::find(g.rim.begin(), g.rim.end(), q) != g.rim.end())
                    continue;
                if (with(xx, yy)) {
                    g.members.push_back(q);
                    g.x0 = std::min(g.x0, xx), g.x1 = std::max(g.x1, xx);
                    g.y0 = std::min(g.y0, yy), g.y1 = std::max(g.y1, yy);
                    // Past 3 x 3 it is a feature of the scene whatever
                    // else joins: the caller needs to grow no further.
                    if (g.x1 - g.x0 > 2 || g.y1 - g.y0 > 2)
                        return g;
                } else {
                    g.rim.push_back(q);
                }
            }
    }
    return g;
}

// Which way each channel of (x, y) may stand out: a channel within half
// the threshold of everything one and two away in the four directions (two
// reaches past a 3 x 3 cluster's middle) is no defect, and most pixels end
// here. This look runs for every pixel, so away from the border the eight
// neighbours are read straight from the buffer, all three channels at once.
struct Look {
    bool bright = false, dark = false;
};
void FirstLook(const RgbImage& image, int x, int y, double levels, Look* looks) {
    const int w = image.width, h = image.height;
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    auto see = [&](const uint8_t* q) {
        for (int c = 0; c < 3; ++c)
            lo[c] = std::min(lo[c], int(q[c])), hi[c] = std::max(hi[c], int(q[c]));
    };
    const uint8_t* p = image.At(x, y);
    if (x >= 2 && y >= 2 && x < w - 2 && y < h - 2) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * 3;
        for (const std::ptrdiff_t d : {std::ptrdiff_t{3}, std::ptrdiff_t{6}, row, 2 * row})
            see(p + d), see(p - d);
    } else {
        for (int step = 1; step <= 2; ++step)
            for (const auto& d : {std::pair<int, int>{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
                see(image.At(std::min(w - 1, std::max(0, x + d.first * step)),
                             std::min(h - 1, std::max(0, y + d.second * step))));
    }
    for (int c = 0; c < 3; ++c) {
        looks[c].bright = p[c] - lo[c] > levels / 2;
        looks[c].dark = hi[c] - p[c] > levels / 2;
    }
}

// Channel c of (x, y), which its first look found standing out, is off
// when it stands, alone or in a group of at most 3 x 3, clear of
// everything round the group: by more than half the threshold over the
// nearest of the rim, by more than the threshold over the rim's median,
// and by more than `ratio` times the rim's spread.
Judged JudgeChannel(const RgbImage& image, int x, int y, int c, bool bright,
                    const DefectSettings& s) {
    Judged j;
    const int v = Channel(image, x, y, c);
    const Group g = GrowGroup(image, x, y, c, bright, s.levels);
    if (g.members.size() > kMostInGroup || g.x1 - g.x0 > 2 || g.y1 - g.y0 > 2 || g.rim.empty())
        return j;
    std::vector<int> rim;
    for (const auto& [rx, ry] : g.rim)
        rim.push_back(Channel(image, rx, ry, c));
    std::sort(rim.begin(), rim.end());
    const int median = rim[rim.size() / 2];
    const int nearest = bright ? rim.back() : rim.front();
    std::vector<int> deviation;
    for (int r : rim)
        deviation.push_back(std::abs(r - median));
    std::nth_element(deviation.begin(), deviation.begin() + static_cast<long>(deviation.size() / 2),
                     deviation.end());
    const double spread = std::max(1.0, 1.4826 * deviation[deviation.size() / 2]);
    const double clear = bright ? v - nearest : nearest - v;
    const double off = std::fabs(double(v - median));
    j.local = median;
    if (clear <= s.levels || off <= s.levels || off <= s.ratio * spread)
        return j;
    j.off = true;
    if (bright)
        j.kind = v >= 255 ? DefectKind::Stuck : DefectKind::Hot;
    else
        j.kind = v <= 0 ? DefectKind::Dead : DefectKind::Dim;
    return j;
}

// Sizes of the touching groups of marked pixels (8 neighbours), by a
// flood fill with an explicit stack: no recursion, whatever the picture.
std::vector<int> ClusterSizes(const std::vector<uint8_t>& marked, int w, int h,
                              std::vector<int>* groupOf) {
    std::vector<int> sizes;
    groupOf->assign(marked.size(), -1);
    std::vector<size_t> stack;
    for (size_t start = 0; start < marked.size(); ++start) {
        if (!marked[start] || (*groupOf)[start] >= 0)
            continue;
        const int group = static_cast<int>(sizes.size());
        sizes.push_back(0);
        stack.push_back(start);
        (*groupOf)[start] = group;
        while (!stack.empty()) {
            const size_t at = stack.back();
            stack.pop_back();
            ++sizes[static_cast<size_t>(group)];
            const int x = static_cast<int>(at % static_cast<size_t>(w));
            const int y = static_cast<int>(at / static_cast<size_t>(w));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                        continue;
                    const size_t k = static_cast<size_t>(yy) * static_cast<size_t>(w) + static_cast<size_t>(xx);
                    if (marked[k] && (*groupOf)[k] < 0) {
                        (*groupOf)[k] = group;
                        stack.push_back(k);
                    }
                }
        }
    }
    return sizes;
}

} // namespace

const char* DefectKindWord(DefectKind kind) {
    switch (kind) {
    case DefectKind::Stuck:
        return "stuck";
    case DefectKind::Hot:
        return "hot";
    case DefectKind::Dead:
        return "dead";
    case DefectKind::Dim:
        return "dim";
    case DefectKind::None:
        break;
    }
    return "";
}

DefectTally FindDefects(const RgbImage& image, const DefectSettings& settings) {
    DefectTally t;
    const int w = image.width, h = image.height;
    if (image.Empty() || w < 2 * kReach + 1 || h < 2 * kReach + 1 ||
        image.pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3)
        return t;
    std::vector<uint8_t> marked(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    std::vector<DefectPixel> found;
    for (int y = kReach; y < h - kReach; ++y)
        for (int x = kReach; x < w - kReach; ++x) {
            Look looks[3];
            bool standsOut = false;
            FirstLook(image, x, y, settings.levels, looks);
            for (const Look& look : looks)
                standsOut = standsOut || look.bright || look.dark;
            if (!standsOut)
                continue;
            DefectPixel d;
            bool any = false;
            for (int c = 0; c < 3; ++c) {
                const Judged j = (looks[c].bright || looks[c].dark)
                                     ? JudgeChannel(image, x, y, c, looks[c].bright, settings)
                                     : Judged{};
                d.level[static_cast<size_t>(c)] = image.At(x, y)[c];
                d.local[static_cast<size_t>(c)] = j.off ? j.local : d.level[static_cast<size_t>(c)];
                d.kind[static_cast<size_t>(c)] = j.kind;
                any = any || j.off;
            }
            if (!any)
                continue;
            d.x = x, d.y = y;
            marked[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = 1;
            ++t.count;
            if (found.size() < kMaxDefectsListed)
                found.push_back(d);
        }
    if (t.count == 0)
        return t;
    std::vector<int> groupOf;
    const std::vector<int> sizes = ClusterSizes(marked, w, h, &groupOf);
    for (int size : sizes) {
        (size == 1 ? t.singles : size == 2 ? t.pairs : t.clusters) += 1;
        t.largest = std::max(t.largest, size);
    }
    for (DefectPixel& d : found)
        d.clusterSize = sizes[static_cast<size_t>(
            groupOf[static_cast<size_t>(d.y) * static_cast<size_t>(w) + static_cast<size_t>(d.x)])];
    t.listed = std::move(found);
    return t;
}

} // namespace picture
