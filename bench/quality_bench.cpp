// The cost of the picture quality measures (picture/quality.h) per picture
// at the largest resolution, 640 x 480, against the time the picture takes
// on the line: camsim's test card decoded once, then measured again and
// again (with a reference picture for PSNR/SSIM, the dearest case).
// Prints one table row; asserts nothing. Usage: tarvik-quality-bench [N].
#include "picture.h"
#include "quality.h"
#include "testcard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::string error;
    const std::vector<uint8_t> jpeg = camsim::MakeTestCard({640, 480}, 1, 0, error);
    picture::RgbImage image, reference;
    if (jpeg.empty() || !picture::DecodeJpeg(jpeg.data(), jpeg.size(), &image, &error)) {
        std::fprintf(stderr, "cannot make the test card: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> other = camsim::MakeTestCard({640, 480}, 2, 0, error);
    picture::DecodeJpeg(other.data(), other.size(), &reference, &error);

    using Clock = std::chrono::steady_clock;
    double sink = 0;
    auto time = [&](const picture::RgbImage* ref) {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            sink += picture::MeasureQuality(image, picture::CardKind::JpegCard, ref).sharpness;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
    };
    const double plain = time(nullptr), compared = time(&reference);
    const auto decodeStart = Clock::now();
    for (int i = 0; i < rounds; ++i)
        picture::DecodeJpeg(jpeg.data(), jpeg.size(), &image, &error);
    const double decode =
        std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count() / rounds;
    // The JPEG's bytes at 115200 bit/s, 10 bits a byte: the fastest line.
    const double line = jpeg.size() * 10.0 / 115200 * 1000;
    std::printf("| picture | JPEG bytes | decode ms | measures ms | with reference ms | line ms "
                "at 115200 | share of line time |\n|---|---|---|---|---|---|---|\n");
    std::printf("| 640 x 480 card | %zu | %.1f | %.1f | %.1f | %.0f | %.1f %% |\n", jpeg.size(),
                decode, plain, compared, line, (decode + compared) / line * 100);
    return sink < 0 ? 2 : 0;
}
