// The cost of the picture quality measures (picture/quality.h) per picture,
// against the time the picture takes on the line: camsim's test card and
// test chart, each decoded once, then measured again and again (with a
// reference picture for PSNR/SSIM, the dearest case). The chart's own
// measures (MTF50 at five places, colour, tone, noise, shading) are also
// timed alone. Rows: the card and the chart at 640 x 480, the chart at
// 2592 x 1944 (a 5-megapixel sensor's frame).
// Prints one table; asserts nothing. Usage: tarvik-quality-bench [N].
#include "chart.h"
#include "picture.h"
#include "quality.h"
#include "testcard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F> double MsPerRound(int rounds, F&& f) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

bool Row(const char* name, camsim::Size size, camsim::Scene scene, int rounds) {
    std::string error;
    const std::vector<uint8_t> jpeg = camsim::MakeTestCard(size, 1, 0, error, nullptr, nullptr, scene);
    const std::vector<uint8_t> other = camsim::MakeTestCard(size, 2, 0, error, nullptr, nullptr, scene);
    picture::RgbImage image, reference;
    if (jpeg.empty() || other.empty() ||
        !picture::DecodeJpeg(jpeg.data(), jpeg.size(), &image, &error) ||
        !picture::DecodeJpeg(other.data(), other.size(), &reference, &error)) {
        std::fprintf(stderr, "cannot make the %s: %s\n", name, error.c_str());
        return false;
    }
    double sink = 0;
    const double decode =
        MsPerRound(rounds, [&] { picture::DecodeJpeg(jpeg.data(), jpeg.size(), &image, &error); });
    const double plain = MsPerRound(rounds, [&] {
        sink += picture::MeasureQuality(image, picture::CardKind::JpegCard, nullptr).sharpness;
    });
    const double compared = MsPerRound(rounds, [&] {
        sink += picture::MeasureQuality(image, picture::CardKind::JpegCard, &reference).sharpness;
    });
    bool found = false;
    const double chartOnly = MsPerRound(rounds, [&] {
        const picture::ChartMeasures c = picture::MeasureChart(image);
        found = c.found;
        sink += c.found ? c.mtf50[0] : 0;
    });
    // The JPEG's bytes at 115200 bit/s, 10 bits a byte: the fastest line.
    const double line = jpeg.size() * 10.0 / 115200 * 1000;
    std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f%s | %.0f | %.1f %% |\n", name, jpeg.size(),
                decode, plain, compared, chartOnly, found ? "" : " (not the chart)", line,
                (decode + compared) / line * 100);
    return sink >= 0;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("| picture | JPEG bytes | decode ms | measures ms | with reference ms | chart "
                "alone ms | line ms at 115200 | share of line time |\n"
                "|---|---|---|---|---|---|---|---|\n");
    const bool ok = Row("640 x 480 card", {640, 480}, camsim::Scene::Card, rounds) &&
                    Row("640 x 480 chart", {640, 480}, camsim::Scene::Chart, rounds) &&
                    Row("2592 x 1944 chart", {2592, 1944}, camsim::Scene::Chart,
                        std::max(1, rounds / 10));
    return ok ? 0 : 1;
}
