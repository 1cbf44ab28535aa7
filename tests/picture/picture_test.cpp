// The picture library on its own: every raw type and layout decoded from
// camsim's test pattern, pixel for pixel; raw files of the wrong length;
// the JPEG check's verdicts; the limits on size and scans; PNG and BMP
// files.
#include "jpeg_craft.h"
#include "picture.h"
#include "run_program.h"
#include "testcard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using picture::RawLayout;
using picture::RgbImage;

// A level widened to 8 bits as the decoder promises: its bits repeated.
uint8_t Widened(unsigned level, int bits) {
    switch (bits) {
    case 2:
        return static_cast<uint8_t>(level * 0x55);
    case 4:
        return static_cast<uint8_t>(level * 0x11);
    case 5:
        return static_cast<uint8_t>(level << 3 | level >> 2);
    case 6:
        return static_cast<uint8_t>(level << 2 | level >> 4);
    default:
        return static_cast<uint8_t>(level);
    }
}

// What camsim's pattern looks like in RGB for a layout.
RgbImage ExpectedPattern(camsim::Size size, const RawLayout& layout) {
    RgbImage out;
    out.width = size.width;
    out.height = size.height;
    out.pixels.resize(static_cast<size_t>(size.width) * size.height * 3);
    const bool grey = layout.redBits == 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            uint8_t* p = &out.pixels[(static_cast<size_t>(y) * size.width + x) * 3];
            if (grey) {
                const int bits = layout.bitsPerPixel;
                p[0] = p[1] = p[2] =
                    Widened(camsim::RawPatternLevel(size, x, y, 0, bits, true), bits);
                continue;
            }
            const int channelBits[3] = {layout.redBits, layout.greenBits, layout.blueBits};
            for (int c = 0; c < 3; ++c)
                p[c] = Widened(camsim::RawPatternLevel(size, x, y, c, channelBits[c], false),
                               channelBits[c]);
        }
    return out;
}

// The first pixel where two images differ, in words; "" when they agree.
std::string FirstDifference(const RgbImage& got, const RgbImage& want) {
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) +
               ", expected " + std::to_string(want.width) + " x " + std::to_string(want.height);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            if (std::memcmp(got.At(x, y), want.At(x, y), 3) != 0) {
                const uint8_t *g = got.At(x, y), *w = want.At(x, y);
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(g[0]) + "," + std::to_string(g[1]) + "," +
                       std::to_string(g[2]) + ", expected " + std::to_string(w[0]) + "," +
                       std::to_string(w[1]) + "," + std::to_string(w[2]);
            }
    return "";
}

const int kResolutions[] = {1, 3, 5, 7};

// Every layout of the table at every resolution: camsim packs its pattern
// in that layout, the decoder unpacks it, and the pixels are the pattern.
TEST(RawDecode, EveryLayoutGivesCamsimsPatternExactly) {
    ASSERT_EQ(picture::RawLayouts().size(), 13u);
    for (const RawLayout& layout : picture::RawLayouts()) {
        for (int code : kResolutions) {
            SCOPED_TRACE(std::string(layout.id) + " at resolution " + std::to_string(code));
            picture::Size size;
            ASSERT_TRUE(picture::ResolutionSize(code, &size));
            const camsim::Size s{size.width, size.height};
            const std::vector<uint8_t> raw =
                camsim::MakeRawPicture(s, layout.pictureType, layout.id);
            ASSERT_EQ(raw.size(), picture::RawPictureBytes(size, layout.bitsPerPixel));
            ASSERT_EQ(raw.size() * 8, static_cast<size_t>(size.width) * size.height *
                                          picture::RawBitsPerPixel(layout.pictureType));
            RgbImage image;
            std::string error;
            ASSERT_TRUE(picture::DecodeRaw(raw.data(), raw.size(), size, layout, &image, &error))
                << error;
            EXPECT_EQ(FirstDifference(image, ExpectedPattern(s, layout)), "");
        }
    }
}

// The layouts of one type are real alternatives: the same bytes read in any
// other layout of the type give another picture, so the switch in the
// window always shows a change.
TEST(RawDecode, EachOtherLayoutOfATypeGivesAnotherPicture) {
    const picture::Size size{80, 60};
    for (int type : {1, 2, 5, 6}) {
        const auto layouts = picture::LayoutsFor(type);
        ASSERT_GE(layouts.size(), 2u);
        EXPECT_EQ(layouts.front(), picture::DefaultLayout(type));
        for (const RawLayout* served : layouts) {
            const std::vector<uint8_t> raw =
                camsim::MakeRawPicture({size.width, size.height}, type, served->id);
            RgbImage right;
            std::string error;
            ASSERT_TRUE(picture::DecodeRaw(raw.data(), raw.size(), size, *served, &right, &error));
            for (const RawLayout* other : layouts) {
                if (other == served)
                    continue;
                RgbImage wrong;
                ASSERT_TRUE(
                    picture::DecodeRaw(raw.data(), raw.size(), size, *other, &wrong, &error));
                EXPECT_NE(wrong.pixels, right.pixels) << served->id << " read as " << other->id;
            }
        }
    }
}

// A length that is not exactly the picture's is refused with a sentence,
// and nothing is read beyond the bytes given (the buffers are exactly that
// long, so AddressSanitizer would see an overread).
TEST(RawDecode, WrongLengthIsRefusedWithoutReadingPastTheEnd) {
    const picture::Size size{80, 60};
    for (const RawLayout& layout : picture::RawLayouts()) {
        const size_t want = picture::RawPictureBytes(size, layout.bitsPerPixel);
        for (size_t length : {size_t(0), want - 1, want - 200, want + 1}) {
            SCOPED_TRACE(std::string(layout.id) + ", " + std::to_string(length) + " bytes");
            std::vector<uint8_t> bytes(length, 0x5A);
            RgbImage image;
            image.width = 7; // untouched on failure
            std::string error;
            EXPECT_FALSE(
                picture::DecodeRaw(bytes.data(), bytes.size(), size, layout, &image, &error));
            EXPECT_EQ(image.width, 7);
            EXPECT_EQ(error, "the raw picture has " + picture::Grouped(length) +
                                 " bytes, not the " + picture::Grouped(want) +
                                 " of 80 x 60 pixels at " + std::to_string(layout.bitsPerPixel) +
                                 " bits");
        }
    }
}

TEST(RawDecode, FileOfAnotherTypeOrResolutionIsRefused) {
    testutil::TempDir dir;
    const std::string path = (dir.path() / "picture.raw").string();
    // 80 x 60 at 8 bits: 4,800 bytes, which is also 160 x 120 at 2 bits.
    testutil::WriteFile(path, std::string(4800, '\x10'));
    RgbImage image;
    std::string error;
    EXPECT_TRUE(picture::DecodeRawFile(path, 1, 3, nullptr, &image, &error)) << error;
    EXPECT_TRUE(picture::DecodeRawFile(path, 3, 1, nullptr, &image, &error)) << error;
    EXPECT_FALSE(picture::DecodeRawFile(path, 1, 6, nullptr, &image, &error));
    EXPECT_EQ(error, path + ": the raw picture has 4,800 bytes, not the 9,600 of 80 x 60 pixels "
                            "at 16 bits");
    EXPECT_FALSE(picture::DecodeRawFile(path, 1, 7, nullptr, &image, &error));
    EXPECT_EQ(error, "picture type 7 is not a raw type");
    EXPECT_FALSE(picture::DecodeRawFile(path, 2, 3, nullptr, &image, &error));
    EXPECT_EQ(error, "unknown resolution code 2");
    EXPECT_FALSE(
        picture::DecodeRawFile(path, 1, 3, picture::FindLayout("rgb565-be"), &image, &error));
    EXPECT_EQ(error, "layout rgb565-be is not one of 8-bit grey");
}

std::vector<uint8_t> TestCard(int width, int height, size_t padTo = 0) {
    std::string error;
    std::vector<uint8_t> jpeg = camsim::MakeTestCard({width, height}, 1, padTo, error);
    EXPECT_FALSE(jpeg.empty()) << error;
    return jpeg;
}

struct JpegCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    picture::Size expected;
    const char* reason; // nullptr: passes; else the reason's start
    bool someWarnings;
};

// The check's verdicts on JPEG bytes, one rule broken at a time.
TEST(JpegCheck, Verdicts) {
    const JpegCase cases[] = {
        {"good", [] { return TestCard(80, 60); }, {80, 60}, nullptr, false},
        {"padded with comments", [] { return TestCard(80, 60, 20000); }, {80, 60}, nullptr, false},
        {"size not compared", [] { return TestCard(160, 120); }, {0, 0}, nullptr, false},
        {"cut after 1,000 bytes",
         [] {
             auto j = TestCard(160, 120);
             j.resize(1000);
             return j;
         },
         {160, 120},
         "JPEG ends without EOI after 1,000 bytes",
         true},
        {"no SOI",
         [] {
             auto j = TestCard(80, 60);
             j[1] = 0xD9;
             return j;
         },
         {80, 60},
         "JPEG does not start with SOI (it starts ff d9 ff e0)",
         false},
        {"corrupt scan data, EOI intact",
         [] {
             auto j = TestCard(160, 120);
             // Markers in the middle of the entropy-coded data.
             for (size_t i = j.size() / 2; i < j.size() / 2 + 40; i += 4) {
                 j[i] = 0xFF;
                 j[i + 1] = 0xD0 + (i % 8);
             }
             return j;
         },
         {160, 120},
         "JPEG decodes with ",
         true},
        {"another size",
         [] { return TestCard(160, 120); },
         {80, 60},
         "JPEG is 160 x 120, not the 80 x 60 asked for",
         false},
        {"not a JPEG at all",
         [] { return std::vector<uint8_t>{0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9}; },
         {80, 60},
         "JPEG does not decode: ",
         false},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.make();
        const picture::PictureCheck check =
            picture::CheckJpeg(bytes.data(), bytes.size(), c.expected);
        EXPECT_EQ(check.format, "jpeg");
        if (c.reason == nullptr) {
            EXPECT_TRUE(check.ok) << check.reason;
            EXPECT_EQ(check.reason, "");
            EXPECT_EQ(check.warnings, 0);
        } else {
            EXPECT_FALSE(check.ok);
            EXPECT_EQ(check.reason.rfind(c.reason, 0), 0u) << check.reason;
            if (c.someWarnings) {
                EXPECT_GT(check.warnings, 0);
            }
        }
    }
}

TEST(RawCheck, LengthMustBeExact) {
    const picture::Size size{80, 60};
    EXPECT_TRUE(picture::CheckRaw(4800, size, 3).ok);
    EXPECT_TRUE(picture::CheckRaw(1200, size, 1).ok);
    EXPECT_TRUE(picture::CheckRaw(7200, size, 5).ok);
    EXPECT_EQ(picture::CheckRaw(4600, size, 3).reason, "raw picture is 200 bytes short");
    EXPECT_EQ(picture::CheckRaw(9601, size, 6).reason, "raw picture is 1 bytes too long");
    const picture::PictureCheck c = picture::CheckRaw(0, size, 6);
    EXPECT_EQ(c.reason, "raw picture is 9,600 bytes short");
    EXPECT_EQ(c.format, "raw");
    EXPECT_EQ(c.width, 80);
    EXPECT_EQ(c.height, 60);
}

// ---- Limits ----------------------------------------------------------------

const std::string kTooLarge = " pixels is too large (at most 4096 x 4096)";

// One size limit for every decoder: a picture of kMaxPictureSide on a side
// decodes, one pixel more is refused with the same words. A header that
// claims 65,500 x 65,500 in a few hundred bytes is refused at the header.
TEST(PictureLimits, EveryDecoderHoldsTheOneSizeLimit) {
    ASSERT_EQ(picture::kMaxPictureSide, 4096);
    testutil::TempDir dir;
    static auto jpeg = [](std::vector<uint8_t> bytes, RgbImage* image, std::string* error) {
        return picture::DecodeJpeg(bytes.data(), bytes.size(), image, error);
    };
    auto png = [&](int width, int height, RgbImage* image, std::string* error) {
        RgbImage blank;
        blank.width = width;
        blank.height = height;
        blank.pixels.assign(static_cast<size_t>(width) * height * 3, 0x80);
        const std::string path = (dir.path() / "blank.png").string();
        std::string why;
        EXPECT_TRUE(picture::WritePng(blank, path, &why)) << why;
        return picture::ReadPng(path, image, error);
    };
    auto raw = [](int width, int height, RgbImage* image, std::string* error) {
        const picture::Size size{width, height};
        const std::vector<uint8_t> bytes(picture::RawPictureBytes(size, 8), 0x40);
        return picture::DecodeRaw(bytes.data(), bytes.size(), size, *picture::DefaultLayout(3),
                                  image, error);
    };
    const std::vector<uint8_t> small = testutil::EncodeJpeg(16, 16, false);
    const struct {
        const char* name;
        std::function<bool(RgbImage*, std::string*)> decode;
        int width, height;
        const char* refusal; // nullptr: decodes
    } cases[] = {
        {"JPEG 4096 wide",
         [](RgbImage* i, std::string* e) {
             return jpeg(testutil::EncodeJpeg(4096, 8, false), i, e);
         },
         4096, 8, nullptr},
        {"JPEG 4097 wide",
         [](RgbImage* i, std::string* e) {
             return jpeg(testutil::EncodeJpeg(4097, 8, false), i, e);
         },
         4097, 8, "a picture of 4097 x 8"},
        {"JPEG 4097 high",
         [](RgbImage* i, std::string* e) {
             return jpeg(testutil::EncodeJpeg(8, 4097, true), i, e);
         },
         8, 4097, "a picture of 8 x 4097"},
        {"JPEG header claiming 65500 x 65500",
         [&](RgbImage* i, std::string* e) {
             return jpeg(testutil::ClaimSize(small, 65500, 65500), i, e);
         },
         65500, 65500, "a picture of 65500 x 65500"},
        {"PNG 4096 wide", [&](RgbImage* i, std::string* e) { return png(4096, 1, i, e); }, 4096, 1,
         nullptr},
        {"PNG 4097 wide", [&](RgbImage* i, std::string* e) { return png(4097, 1, i, e); }, 4097, 1,
         "a picture of 4097 x 1"},
        {"raw 4096 high", [&](RgbImage* i, std::string* e) { return raw(2, 4096, i, e); }, 2, 4096,
         nullptr},
        {"raw 4097 high", [&](RgbImage* i, std::string* e) { return raw(2, 4097, i, e); }, 2, 4097,
         "a raw picture of 2 x 4097 pixels cannot be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RgbImage image;
        std::string error;
        const bool decoded = c.decode(&image, &error);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(decoded) << error;
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            continue;
        }
        EXPECT_FALSE(decoded);
        EXPECT_TRUE(image.pixels.empty());
        const std::string want =
            std::string(c.refusal) + (std::string(c.refusal).find("a raw") == 0 ? "" : kTooLarge);
        EXPECT_NE(error.find(want), std::string::npos) << error;
    }

    // The check says why, and still reports the size the header claims.
    const std::vector<uint8_t> huge = testutil::ClaimSize(small, 65500, 65500);
    const picture::PictureCheck check = picture::CheckJpeg(huge.data(), huge.size(), {});
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.reason, "JPEG does not decode: a picture of 65500 x 65500" + kTooLarge);
    EXPECT_EQ(check.width, 65500);
    EXPECT_EQ(check.height, 65500);
}

// A progressive JPEG whose last scan is repeated: the check stops at the
// scan limit and names it, however many repeats follow. The work is counted
// in scans, not time: each repeated refinement scan draws libjpeg warnings
// (an inconsistent progression), so equal warnings mean equal work done.
TEST(PictureLimits, RepeatedScansStopAtTheScanLimit) {
    ASSERT_EQ(picture::kMaxJpegScans, 100);
    const std::vector<uint8_t> good = testutil::EncodeJpeg(32, 32, true);
    const int scans = testutil::CountScans(good);
    ASSERT_GT(scans, 1) << "not progressive";
    EXPECT_TRUE(picture::CheckJpeg(good.data(), good.size(), {32, 32}).ok);

    const std::string limit = "JPEG does not decode: it has more than 100 scans, the scan limit "
                              "(a progressive JPEG has about 10)";
    auto check = [&](int total) {
        const std::vector<uint8_t> bytes = testutil::RepeatLastScan(good, total - scans);
        EXPECT_EQ(testutil::CountScans(bytes), total);
        return picture::CheckJpeg(bytes.data(), bytes.size(), {32, 32});
    };
    const picture::PictureCheck atLimit = check(100);
    EXPECT_FALSE(atLimit.ok);
    EXPECT_EQ(atLimit.reason.rfind("JPEG decodes with ", 0), 0u)
        << "100 scans are decoded (their repeats are corrupt data): " << atLimit.reason;
    const picture::PictureCheck over = check(101);
    EXPECT_EQ(over.reason, limit);
    EXPECT_EQ(over.width, 32);
    const picture::PictureCheck far = check(20000);
    EXPECT_EQ(far.reason, limit);
    EXPECT_EQ(far.warnings, over.warnings) << "decoding went on past the scan limit";
    EXPECT_LE(over.warnings, atLimit.warnings + 3 * 64)
        << "one scan's worth past the limit at most";

    // The picture window decodes with the same limit.
    const std::vector<uint8_t> bytes = testutil::RepeatLastScan(good, 20000 - scans);
    RgbImage image;
    std::string error;
    EXPECT_FALSE(picture::DecodeJpeg(bytes.data(), bytes.size(), &image, &error));
    EXPECT_EQ("JPEG does not decode: " + error, limit);
}

// A decode under way ends when its stop flag is raised (the main window
// drops a picture that a newer one replaces, or closes).
TEST(PictureLimits, RaisedStopFlagEndsTheDecode) {
    const std::vector<uint8_t> bytes = testutil::EncodeJpeg(64, 64, true);
    picture::StopFlag stop{true};
    RgbImage image;
    std::string error;
    EXPECT_FALSE(
        picture::DecodeJpeg(bytes.data(), bytes.size(), &image, &error, nullptr, nullptr, &stop));
    EXPECT_EQ(error, "decoding was stopped");
    stop = false;
    EXPECT_TRUE(
        picture::DecodeJpeg(bytes.data(), bytes.size(), &image, &error, nullptr, nullptr, &stop))
        << error;
    EXPECT_EQ(image.width, 64);
}

RgbImage Gradient(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(static_cast<uint8_t>(x * 7));
            image.pixels.push_back(static_cast<uint8_t>(y * 11));
            image.pixels.push_back(static_cast<uint8_t>(x * y));
        }
    return image;
}

TEST(PictureFiles, PngKeepsEveryPixel) {
    testutil::TempDir dir;
    const RgbImage image = Gradient(33, 17);
    const std::string path = (dir.path() / "out.png").string();
    std::string error;
    ASSERT_TRUE(picture::WritePng(image, path, &error)) << error;
    RgbImage back;
    ASSERT_TRUE(picture::ReadPng(path, &back, &error)) << error;
    EXPECT_EQ(FirstDifference(back, image), "");
    // Written whole: nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(PictureFiles, BmpIsBottomUpBgrWithPaddedRows) {
    testutil::TempDir dir;
    const RgbImage image = Gradient(3, 2); // rows of 9 bytes, padded to 12
    const std::string path = (dir.path() / "out.bmp").string();
    std::string error;
    ASSERT_TRUE(picture::WriteBmp(image, path, &error)) << error;
    const std::string bmp = testutil::ReadFile(path);
    ASSERT_EQ(bmp.size(), 54u + 24u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(bmp[i]); };
    EXPECT_EQ(u8(18), 3);  // width
    EXPECT_EQ(u8(22), 2);  // height, positive: bottom row first
    EXPECT_EQ(u8(28), 24); // bits a pixel
    // The first row in the file is the picture's last (y = 1), blue first.
    const uint8_t* last = image.At(2, 1);
    EXPECT_EQ(u8(54 + 6), last[2]);
    EXPECT_EQ(u8(54 + 7), last[1]);
    EXPECT_EQ(u8(54 + 8), last[0]);
    const uint8_t* first = image.At(0, 0);
    EXPECT_EQ(u8(54 + 12), first[2]);
}

TEST(PictureFiles, WriteIntoAMissingFolderFailsWithTheReason) {
    testutil::TempDir dir;
    const std::string path = (dir.path() / "no such folder" / "out.png").string();
    std::string error;
    EXPECT_FALSE(picture::WritePng(Gradient(4, 4), path, &error));
    EXPECT_EQ(error, "cannot write '" + path + "': No such file or directory");
    EXPECT_FALSE(picture::WriteBmp(RgbImage{}, path, &error));
    EXPECT_EQ(error, "cannot write '" + path + "': no picture to write");
}

} // namespace
