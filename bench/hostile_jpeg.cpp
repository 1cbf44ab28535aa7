// Writes the hostile pictures the window-memory benchmark serves through
// camsim (bench/README.md, "The window and a hostile picture"):
//
//   tarvik-hostile-jpeg huge OUT        a 16 x 16 JPEG whose header claims
//                                       65,500 x 65,500 pixels
//   tarvik-hostile-jpeg scans N OUT     a progressive 4096 x 4096 JPEG with
//                                       its last scan repeated N times
#include "jpeg_craft.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    std::vector<uint8_t> bytes;
    const char* out = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "huge") == 0) {
        bytes = testutil::ClaimSize(testutil::EncodeJpeg(16, 16, false), 65500, 65500);
        out = argv[2];
    } else if (argc == 4 && std::strcmp(argv[1], "scans") == 0) {
        bytes =
            testutil::RepeatLastScan(testutil::EncodeJpeg(4096, 4096, true), std::atoi(argv[2]));
        out = argv[3];
    } else {
        std::fputs("usage: tarvik-hostile-jpeg huge OUT | scans N OUT\n", stderr);
        return 2;
    }
    FILE* f = std::fopen(out, "wb");
    if (f == nullptr || bytes.empty() ||
        std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(out);
        return 1;
    }
    return 0;
}
