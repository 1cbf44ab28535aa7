// JPEG files as a hostile or broken camera could send them, made with
// libjpeg for the tests of the picture limits: a real picture of any size,
// baseline or progressive; its header rewritten to claim another size; its
// last scan repeated.
//
// Error contract: nothing throws; a picture that cannot be made is an empty
// vector (the caller's ASSERT says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testutil {

// A picture of width x height (a pattern in colour, or in grey: one
// component), quality 90, colour subsampled as libjpeg does by default.
std::vector<uint8_t> EncodeJpeg(int width, int height, bool progressive, bool grey = false);
// The same bytes with the frame header (SOF) claiming width x height.
std::vector<uint8_t> ClaimSize(std::vector<uint8_t> jpeg, int width, int height);
// A progressive JPEG's last scan written `extra` more times before EOI.
std::vector<uint8_t> RepeatLastScan(const std::vector<uint8_t>& jpeg, int extra);
// How many scans (SOS markers) the file has.
int CountScans(const std::vector<uint8_t>& jpeg);

} // namespace testutil

namespace testutil {

// Packed 8-bit RGB pixels (width x height x 3) as a baseline JPEG of the
// given quality, colour subsampled as libjpeg does by default.
std::vector<uint8_t> EncodeRgbJpeg(int width, int height, const std::vector<uint8_t>& rgb,
                                   int quality);

} // namespace testutil
