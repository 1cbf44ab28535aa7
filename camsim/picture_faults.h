// Picture faults that camsim can play on the pictures it makes (the JPEG
// test card and the raw patterns), so that every quality measure and limit
// of the program can be tested against a picture that really has the
// fault: blur, a lens tilted so that one corner is soft, vignetting, a
// gain, a changed tone curve, a colour shift, stuck (white) and dead
// (black) pixels, hot pixels, clusters, single stuck channels, noise, and a
// focus that drifts from picture to picture.
//
// Everything here is deterministic: the noise and the places of the stuck
// and dead pixels come from a small generator seeded with `seed` (and, for
// the noise, the picture's counter), never from the clock, so a test can
// make the same picture again and know where the faults are.
//
// Error contract: nothing throws; ParsePictureFault answers false with one
// sentence in `error`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testcard.h"

namespace camsim {

struct PictureFaults {
    double blur = 0;          // Gaussian blur, sigma in pixels (0: none)
    double gain = 1;          // every channel multiplied by it (0.3: dark, 2: bright)
    int shift[3] = {0, 0, 0}; // added to red, green, blue (-255 .. 255)
    double tilt = 0;          // more blur towards the top-left corner, sigma there
    double vignetting = 0;    // corners darkened by this fraction (radial quadratic)
    double gamma = 1;         // tone curve: out = 255 (in / 255)^gamma
    int stuck = 0;            // pixels stuck at full white
    int dead = 0;             // pixels stuck at black
    int hot = 0;              // pixels brighter by hotLevels, every channel
    int hotLevels = 60;
    int clusters = 0;         // clusters: pairs and 2 x 2, alternately
    int channelStuck = 0;     // pixels with one channel stuck
    double noise = 0;         // Gaussian noise, standard deviation in levels of 255
    double focusDrift = 0;    // the most blur the drifting focus reaches (sigma)
    int driftPeriod = 12;     // pictures from sharp to sharp again
    uint32_t seed = 1;        // the generator's seed

    bool Any() const {
        return blur > 0 || gain != 1 || shift[0] || shift[1] || shift[2] || stuck > 0 || dead > 0 ||
               noise > 0 || focusDrift > 0 || tilt > 0 || vignetting > 0 || gamma != 1 ||
               hot > 0 || clusters > 0 || channelStuck > 0;
    }
};

struct PixelPosition {
    int x = 0, y = 0;
    bool operator==(const PixelPosition& o) const { return x == o.x && y == o.y; }
};

// One --picture-fault argument, NAME=VALUE: blur=SIGMA, tilt=SIGMA,
// vignetting=FRACTION, gain=FACTOR, gamma=G, colour=R,G,B, stuck=N, dead=N,
// hot=N[,LEVELS], cluster=N, channel-stuck=N, noise=SIGMA,
// focus-drift=SIGMA[,PERIOD], seed=N.
bool ParsePictureFault(const std::string& text, PictureFaults& faults, std::string& error);

// The blur of picture number `counter` (1 for the first): the fixed blur
// plus the drifting focus, which goes from sharp to focusDrift and back
// over driftPeriod pictures (a raised cosine).
double BlurFor(const PictureFaults& faults, unsigned counter);

// Plays the faults on 8-bit RGB pixels (rows top to bottom, no padding) of
// picture number `counter`, in this order: blur, tilt, vignetting, gain,
// gamma, colour shift, noise, then the defect pixels. The stuck and dead
// pixels are put where they show: at least two pixels in from the edge,
// three apart from each other, a stuck pixel where its 3 x 3 neighbourhood
// is at most half bright and a dead one where it is at least half bright
// (luma). Hot pixels, clusters and stuck channels go anywhere plain (the
// 6 x 6 round them within 8 levels plus six times the noise on every
// channel), dark or bright, four apart from every other defect: a hot pixel
// where every channel has room for its levels, a cluster stuck white on a
// ground of luma 127 or less and dead black on a lighter one, a channel
// (red, green, blue in turn) stuck at 255 where it is 127 or less, else at
// 0. Every defect pixel's place is added to `placed` (may be null): stuck,
// dead, hot, the clusters' pixels, stuck channels.
void ApplyPictureFaults(std::vector<uint8_t>& rgb, Size size, const PictureFaults& faults,
                        unsigned counter, std::vector<PixelPosition>* placed = nullptr);

} // namespace camsim
