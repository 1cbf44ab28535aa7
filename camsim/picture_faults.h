// Picture faults that camsim can play on the pictures it makes (the JPEG
// test card and the raw patterns), so that every quality measure and limit
// of the program can be tested against a picture that really has the
// fault: blur, a gain, a colour shift, stuck (white) and dead (black)
// pixels, noise, and a focus that drifts from picture to picture.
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
    int stuck = 0;            // pixels stuck at full white
    int dead = 0;             // pixels stuck at black
    double noise = 0;         // Gaussian noise, standard deviation in levels of 255
    double focusDrift = 0;    // the most blur the drifting focus reaches (sigma)
    int driftPeriod = 12;     // pictures from sharp to sharp again
    uint32_t seed = 1;        // the generator's seed

    bool Any() const {
        return blur > 0 || gain != 1 || shift[0] || shift[1] || shift[2] || stuck > 0 || dead > 0 ||
               noise > 0 || focusDrift > 0;
    }
};

struct PixelPosition {
    int x = 0, y = 0;
    bool operator==(const PixelPosition& o) const { return x == o.x && y == o.y; }
};

// One --picture-fault argument, NAME=VALUE: blur=SIGMA, gain=FACTOR,
// colour=R,G,B, stuck=N, dead=N, noise=SIGMA, focus-drift=SIGMA[,PERIOD],
// seed=N.
bool ParsePictureFault(const std::string& text, PictureFaults& faults, std::string& error);

// The blur of picture number `counter` (1 for the first): the fixed blur
// plus the drifting focus, which goes from sharp to focusDrift and back
// over driftPeriod pictures (a raised cosine).
double BlurFor(const PictureFaults& faults, unsigned counter);

// Plays the faults on 8-bit RGB pixels (rows top to bottom, no padding) of
// picture number `counter`, in this order: blur, gain, colour shift, noise,
// then the stuck and dead pixels. The stuck and dead pixels are put where
// they show: at least two pixels in from the edge, three apart from each
// other, a stuck pixel where its 3 x 3 neighbourhood is at most half bright
// and a dead one where it is at least half bright (luma). Their places are
// added to `placed` (may be null), stuck ones first.
void ApplyPictureFaults(std::vector<uint8_t>& rgb, Size size, const PictureFaults& faults,
                        unsigned counter, std::vector<PixelPosition>* placed = nullptr);

} // namespace camsim
