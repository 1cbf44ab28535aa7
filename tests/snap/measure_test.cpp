// tarvik-snap --measure as a user runs it: JPEG, PNG and raw files of known
// pixels measured with and without a reference, a missed limit (exit 6),
// files refused with their own messages, and the limits of each picture's
// kind, through --measure and through captures from camsim at two
// resolutions.
#include "jpeg_craft.h"
#include "picture.h"
#include "snap_fixture.h"
#include "testcard.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <sys/stat.h>

#include <fstream>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Three equal bytes per pixel make a grey of that level; 160 x 120 gives 57,600 bytes. The cast
// comes first so that the whole product is computed as size_t and not as int.
std::vector<uint8_t> Flat(int width, int height, uint8_t level) {
    return std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, level);
}

// The same flat pixels, with their size beside them as the PNG functions take them. The buffer
// must hold exactly width x height x 3 bytes, so build both from the same numbers.
picture::RgbImage FlatImage(int width, int height, uint8_t level) {
    picture::RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels = Flat(width, height, level);
    return image;
}

// A PNG whose header (IHDR, its CRC made good) claims width x height.
std::vector<uint8_t> PngClaiming(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    // Signature (8), IHDR's length (4) and type (4), then width and height.
    for (int i = 0; i < 4; ++i) {
        // PNG stores its numbers with the high byte first: at i = 0 the shift is 24, at i = 3 it
        // is 0. 65500 becomes 00 00 FF DC. The caller must pass a complete header, since nothing
        // here checks the length.
        png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // A chunk's CRC covers its type and data but not its length, hence the start at byte 12. It
    // has to be computed after both sizes are in place; with a stale CRC a decoder could refuse
    // the file for damage before it ever judged the size.
    const uLong crc = crc32(0, png.data() + 12, 17); // type and 13 bytes of data
    // The CRC follows the 17 bytes it covers: 12 + 17 = 29. It too goes high byte first.
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    // The parameter is a copy, so the caller's PNG stays as it was; the refusal test still cuts a
    // second broken file from it.
    return png;
}

// Input files are written into the work directory and then named in the arguments by their bare
// names, which is also how they appear in the messages and in the JSON.
class MeasureTest : public snaptest::SnapFixture {
protected:
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Built from an iterator pair, the string keeps zero bytes, which a C string would end at.
        testutil::WriteFile(work / name, std::string(bytes.begin(), bytes.end()));
    }
    void WritePng(const std::string& name, const picture::RgbImage& image) {
        std::string error;
        // ASSERT leaves only this helper, not the test that called it: after a failed write the
        // test goes on and fails again at its first run.
        ASSERT_TRUE(picture::WritePng(image, (work / name).string(), &error)) << error;
    }
    // The run's JSON; null when it printed none.
    Json Measure(const std::vector<std::string>& args, int status) {
        // The fixed options end with --measure, so the first of args must be the picture's file
        // name, which --measure takes as its value.
        std::vector<std::string> all{"--json", "--measure"};
        all.insert(all.end(), args.begin(), args.end());
        // The status is checked with EXPECT because ASSERT needs a function that returns void.
        // Output that is not JSON makes parse throw, which fails the test.
        const snaptest::SnapRun r = Run(all);
        EXPECT_EQ(r.status, status) << r.err;
        return r.out.empty() ? Json() : Json::parse(r.out);
    }
};

// Flat pictures of level 100: every format gives brightness 100 and no
// contrast, and says what it is and which kind's limits it was held to.
TEST_F(MeasureTest, JpegPngAndRawFilesAreMeasuredAsWhatTheyAre) {
    Write("flat.jpg", testutil::EncodeRgbJpeg(160, 120, Flat(160, 120, 100), 95));
    WritePng("flat.png", FlatImage(320, 240, 100));
    // One byte a pixel and no header: 4,800 bytes that say nothing of their size or type, so the
    // raw case below has to give both.
    Write("flat.raw", std::vector<uint8_t>(80 * 60, 100)); // 8-bit grey
    struct Case {
        std::vector<std::string> args;
        const char* format;
        int width, height;
        // Held as Json so that a case can expect null as well as a string.
        Json type, kind;
    };
    const Case cases[] = {
        {{"flat.jpg"}, "jpeg", 160, 120, "JPEG", "160x120.jpeg"},
        // A PNG's type is not in it: the general limits only, unless said.
        {{"flat.png"}, "png", 320, 240, nullptr, nullptr},
        {{"flat.png", "--type", "grey8"}, "png", 320, 240, "8-bit grey", "320x240.grey8"},
        {{"flat.raw", "--resolution", "80x60", "--type", "grey8"},
         "raw",
         80,
         60,
         "8-bit grey",
         "80x60.grey8"},
    };
    for (const Case& c : cases) {
        // flat.png appears twice; the number of arguments tells the two apart in a failure, as
        // "flat.png 1" and "flat.png 3".
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        const Json r = Measure(c.args, 0);
        // Measure returns null when nothing was printed, and looking up a key in a const null
        // throws. Stopping here gives a plain failure instead.
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["file"], c.args[0]);
        EXPECT_EQ(r["format"], c.format);
        EXPECT_EQ(r["width"], c.width);
        EXPECT_EQ(r["height"], c.height);
        // The type is either null or an object with a label. Null is compared as null, because
        // asking it for a label would throw.
        EXPECT_EQ(r["type"].is_null() ? Json() : r["type"]["label"], c.type);
        EXPECT_EQ(r["quality"]["kind"], c.kind);
        // JPEG coding is lossy, so even a flat picture is compared within half a level.
        EXPECT_NEAR(r["quality"]["brightness"].get<double>(), 100, 0.5);
        EXPECT_NEAR(r["quality"]["contrast"].get<double>(), 0, 0.5);
        EXPECT_TRUE(r["quality"]["ok"]);
        EXPECT_EQ(r["exit"], 0);
    }
    // Without --json, one line as a capture's summary ends.
    const snaptest::SnapRun line = Run({"--measure", "flat.png"});
    EXPECT_EQ(line.status, 0) << line.err;
    // rfind from position 0 can match only at the start, so this means "begins with". The newline
    // in the expected text pins the end of the line too.
    EXPECT_EQ(line.out.rfind("flat.png: 320 x 240 PNG \u00b7 sharpness 0.0 \u00b7 brightness 100.0 "
                             "\u00b7 contrast 0.0 \u00b7 defects 0 \u00b7 no limits\n",
                             0),
              0u)
        << line.out;
}

TEST_F(MeasureTest, ReferenceGivesPsnrAndSsim) {
    WritePng("a.png", FlatImage(64, 48, 100));
    WritePng("b.png", FlatImage(64, 48, 110));
    Write("a.jpg", testutil::EncodeRgbJpeg(64, 48, Flat(64, 48, 100), 95));
    const Json same = Measure({"a.png", "--reference", "a.png"}, 0);
    // Identical pictures have no error, for which the PSNR formula gives no finite number; the
    // report is expected to say exactly 100.
    EXPECT_EQ(same["quality"]["psnr"], 100.0);
    EXPECT_EQ(same["quality"]["ssim"], 1.0);
    EXPECT_EQ(same["quality"]["reference"], "a.png");
    // Every channel 10 levels off: 10 log10(255^2 / 100) dB.
    const Json off = Measure({"b.png", "--reference", "a.png"}, 0);
    // The mean squared error is 10^2 = 100, and 65025 / 100 = 650.25, whose log10 is 2.813.
    EXPECT_NEAR(off["quality"]["psnr"].get<double>(), 28.13, 0.01);
    // A JPEG against a PNG: the reference may be either.
    const Json jpeg = Measure({"a.jpg", "--reference", "a.png"}, 0);
    // Only a lower bound, as the coder may move the level a little: 40 dB allows a mean squared
    // error of about 6.5, some 2.5 levels.
    EXPECT_GT(jpeg["quality"]["psnr"].get<double>(), 40);
    // No reference: no comparison.
    EXPECT_TRUE(Measure({"a.png"}, 0)["quality"]["psnr"].is_null());
}

TEST_F(MeasureTest, MissedLimitExitsSixWithTheReason) {
    WritePng("flat.png", FlatImage(64, 48, 100));
    // One limit that level 100 misses and one that it meets, so that the report must judge each by
    // itself.
    testutil::WriteFile(work / "limits.ini", "[quality]\nMinBrightness=150\nMaxClipped=0.5\n");
    // Run directly and not through Measure, because the reason on stderr is checked as well.
    const snaptest::SnapRun r = Run({"--measure", "flat.png", "--limits", "limits.ini", "--json"});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("tarvik-snap: flat.png missed its quality limits: brightness 100.0 is "
                         "below MinBrightness 150\n"),
              std::string::npos)
        << r.err;
    // A missed limit still prints the whole report; only refused files leave stdout empty.
    const Json j = Json::parse(r.out);
    EXPECT_FALSE(j["quality"]["ok"]);
    EXPECT_EQ(j["quality"]["missed"], "brightness 100.0 is below MinBrightness 150");
    EXPECT_FALSE(j["quality"]["limits"]["MinBrightness"]["ok"]);
    EXPECT_TRUE(j["quality"]["limits"]["MaxClipped"]["ok"]);
    EXPECT_EQ(j["exit"], 6);
    // [quality] of the settings file, as a capture reads it.
    testutil::WriteFile(work / "system.ini", "[quality]\nMaxBrightness=90\n");
    // With no --limits the settings file's limits apply, and with no --json the reason stands in
    // the summary line on stdout.
    const snaptest::SnapRun s = Run({"--measure", "flat.png"});
    EXPECT_EQ(s.status, 6);
    EXPECT_NE(s.out.find("limits missed: brightness 100.0 is above MaxBrightness 90"),
              std::string::npos)
        << s.out;
}

// Files that cannot be measured as asked are refused before anything is
// measured, each with the file and the cause.
TEST_F(MeasureTest, FilesThatCannotBeMeasuredAreRefusedWithTheirCause) {
    const std::vector<uint8_t> jpeg = testutil::EncodeJpeg(160, 120, false);
    Write("good.jpg", jpeg);
    Write("cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 3));
    // 65500 still fits JPEG's 16-bit size fields, so the header is well formed and only its claim
    // is absurd.
    Write("huge.jpg", testutil::ClaimSize(jpeg, 65500, 65500));
    std::string error;
    const std::vector<uint8_t> png = picture::EncodePng(FlatImage(16, 16, 7), &error);
    ASSERT_FALSE(png.empty()) << error;
    Write("huge.png", PngClaiming(png, 65500, 65500));
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
    // chunk before it.
    Write("cut.png", std::vector<uint8_t>(png.begin(), png.end() - 20));
    testutil::WriteFile(work / "notes.txt", "not a picture\n");
    // Opening a FIFO that has no writer normally blocks, so a program that simply opened this one
    // would hang instead of refusing it.
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 64 is for a command line that is wrong or incomplete in itself, 66 for a file that
    // cannot be read or does not fit what was asked. Several messages stop early, since what
    // follows is the detailed cause.
    const Case cases[] = {
        {{"--measure", "notes.txt"},
         64,
         "notes.txt is neither a JPEG nor a PNG: a raw picture is measured with --resolution and "
         "--type (a raw type: grey2, grey4, grey8, colour12, colour16)"},
        {{"--measure", "notes.txt", "--resolution", "80x60", "--type", "grey8"},
         66,
         "notes.txt: the raw picture has 14 bytes, not the 4,800 of 80 x 60 pixels at 8 bits"},
        {{"--measure", "notes.txt", "--resolution", "80x60", "--type", "jpeg"},
         66,
         "notes.txt is no JPEG (--type jpeg)"},
        {{"--measure", "cut.jpg"}, 66, "cut.jpg fails the picture check a capture must pass: "},
        {{"--measure", "huge.jpg"}, 66, "huge.jpg fails the picture check a capture must pass: "},
        {{"--measure", "huge.png"},
         66,
         "huge.png does not decode as a PNG: a picture of 65500 x 65500 pixels is too large (at "
         "most 4096 x 4096)"},
        {{"--measure", "cut.png"}, 66, "cut.png does not decode as a PNG: "},
        {{"--measure", "nosuch.jpg"}, 66, "cannot read 'nosuch.jpg': No such file or directory"},
        {{"--measure", "fifo"}, 66, "'fifo' is not a regular file (a FIFO)"},
        {{"--measure", "good.jpg", "--type", "grey8"},
         66,
         "good.jpg is a JPEG, not a raw picture of 8-bit grey (--type grey8)"},
        {{"--measure", "good.jpg", "--resolution", "640x480"},
         66,
         "good.jpg is 160 x 120, not the 640 x 480 of --resolution 640x480"},
        {{"--measure", "good.jpg", "--reference", "cut.jpg"},
         66,
         "--reference cut.jpg cannot be used: cut.jpg fails the picture check"},
        {{"--reference", "good.jpg"}, 64, "option --reference goes with --measure FILE"},
        {{"--measure", "good.jpg", "--direct"},
         64,
         "option --measure reads a picture file and takes none: --direct does not apply"},
        {{"--measure", ""}, 64, "option --measure needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const snaptest::SnapRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The program's name in front pins where the message begins, while its end stays open.
        EXPECT_NE(r.err.find("tarvik-snap: " + c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The huge JPEG is refused at its header, by its claim.
    const snaptest::SnapRun huge = Run({"--measure", "huge.jpg"});
    // Checked apart because the message in the table stops before the cause.
    EXPECT_NE(huge.err.find("65500 x 65500"), std::string::npos) << huge.err;
}

// Which section's limits a file is held to, by its kind.
TEST_F(MeasureTest, EachPictureIsHeldToTheLimitsOfItsKind) {
    // Every picture below is flat at level 100, which passes 200 but fails 50 and 60, so the exit
    // status alone shows which MaxBrightness applied. MinContrast stands only in [quality], to
    // show that a kind's section replaces single keys and not the whole set.
    testutil::WriteFile(work / "limits.ini", "[quality]\nMaxBrightness=200\nMinContrast=0\n"
                                             "[quality.160x120.jpeg]\nMaxBrightness=50\n"
                                             "[quality.80x60.grey8]\nMaxBrightness=60\n");
    Write("vga.jpg", testutil::EncodeRgbJpeg(160, 120, Flat(160, 120, 100), 95));
    Write("small.jpg", testutil::EncodeRgbJpeg(80, 60, Flat(80, 60, 100), 95));
    WritePng("small.png", FlatImage(80, 60, 100));
    Write("small.raw", std::vector<uint8_t>(80 * 60, 100));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string section; // MaxBrightness's
    };
    // small.jpg has the size of the grey8 section but not its type, so the general limit holds.
    // small.png comes under that section only once --type names it. The raw file gives its
    // resolution by the code 1, which must lead to the same 80x60 kind.
    const Case cases[] = {
        {{"vga.jpg"}, 6, "quality.160x120.jpeg"},
        {{"small.jpg"}, 0, "quality"},
        {{"small.png"}, 0, "quality"},
        {{"small.png", "--type", "grey8"}, 6, "quality.80x60.grey8"},
        {{"small.raw", "--resolution", "1", "--type", "grey8"}, 6, "quality.80x60.grey8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        std::vector<std::string> args = c.args;
        // Added at the end, so the file name stays first, where Measure needs it.
        args.insert(args.end(), {"--limits", "limits.ini"});
        const Json r = Measure(args, c.status);
        const Json& limits = r["quality"]["limits"];
        EXPECT_EQ(limits["MaxBrightness"]["section"], c.section);
        EXPECT_EQ(limits["MinContrast"]["section"], "quality");
        // The reason names the section only when the limit came from a kind's own; a miss of plain
        // [quality] ends after the limit's value, as in the missed limit test above.
        if (c.status == 6) {
            EXPECT_NE(r["quality"]["missed"].get<std::string>().find(" of [" + c.section + "]"),
                      std::string::npos)
                << r["quality"]["missed"];
        }
    }
    // A section that names no kind is refused before anything is measured.
    testutil::WriteFile(work / "typo.ini", "[quality]\nMinSharpness=1\n[quality.160x120.jpg]\n"
                                           "MaxBrightness=50\n");
    // vga.jpg is a good picture, so the refusal can come only from the limits file, where "jpg"
    // stands in place of "jpeg".
    const snaptest::SnapRun typo = Run({"--measure", "vga.jpg", "--limits", "typo.ini"});
    EXPECT_EQ(typo.status, 66);
    EXPECT_NE(typo.err.find("tarvik-snap: the section [quality.160x120.jpg] at line 3 of typo.ini "
                            "names no kind of picture"),
              std::string::npos)
        << typo.err;
    EXPECT_TRUE(typo.out.empty()) << typo.out;
}

// A capture is held to the limits of the kind it took, and --measure of
// the picture it kept gives the same quality object as its report.
TEST_F(MeasureTest, CapturesAtTwoResolutionsAreHeldToTheirKindsLimits) {
    StartCamera();
    // A sharpness limit no 80x60 capture is expected to reach, against a general one that is
    // easily met: the two resolutions must end differently for the same camera.
    testutil::WriteFile(work / "limits.ini", "[quality]\nMinSharpness=1\n"
                                             "[quality.80x60.jpeg]\nMinSharpness=10000000\n");
    struct Case {
        const char* resolution;
        int status;
        const char* section;
    };
    for (const Case& c : {Case{"80x60", 6, "quality.80x60.jpeg"}, Case{"160x120", 0, "quality"}}) {
        SCOPED_TRACE(c.resolution);
        const snaptest::SnapRun r =
            Run({"--direct", "--resolution", c.resolution, "--json", "--limits", "limits.ini"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Parsing empty output would throw, so the test stops here with the program's stderr
        // instead.
        ASSERT_FALSE(r.out.empty()) << r.err;
        const Json capture = Json::parse(r.out);
        const Json& q = capture["quality"];
        EXPECT_EQ(q["kind"], std::string(c.resolution) + ".jpeg");
        EXPECT_EQ(q["limits"]["MinSharpness"]["section"], c.section);
        if (c.status == 6) {
            EXPECT_NE(r.err.find("is below MinSharpness 10000000 of [quality.80x60.jpeg]"),
                      std::string::npos)
                << r.err;
        }
        // This must come before the next capture, which writes picture.jpg again. The first round
        // also shows that a picture that missed its limit is kept.
        const Json measured = Measure({"picture.jpg", "--limits", "limits.ini"}, c.status);
        // The whole object is compared, figures, limits and sections alike, so a field that only
        // one of the two ways reports fails here.
        EXPECT_EQ(measured["quality"], q);
    }
}

// A production run over two kinds holds each capture to its own kind's
// limits, through the same capture code.
TEST_F(MeasureTest, ProductionRunHoldsEachKindToItsLimits) {
    StartCamera();
    testutil::WriteFile(work / "limits.ini", "[quality]\nMinSharpness=1\n"
                                             "[quality.80x60.jpeg]\nMinSharpness=10000000\n");
    const snaptest::SnapRun r = Run({"--direct", "--matrix=80x60:jpeg,160x120:jpeg", "--out",
                                     (root / "run").string(), "--limits", "limits.ini"},
                                    std::chrono::seconds(120));
    // The run as a whole exits 1 when a capture fails; status 6 belongs to a single capture or
    // measurement.
    EXPECT_EQ(r.status, 1) << r.err;
    std::ifstream in(root / "run" / "captures.jsonl");
    std::vector<Json> records;
    // The file holds one JSON object per line, one for each capture.
    for (std::string line; std::getline(in, line);)
        records.push_back(Json::parse(line));
    // Stops before the indexing below, which would read past the end of a shorter list.
    ASSERT_EQ(records.size(), 2u);
    // Records follow the order of --matrix, so the first is 80x60, with the limit it cannot meet,
    // and the second is 160x120, held to the general limit of 1.
    EXPECT_FALSE(records[0]["passed"]);
    EXPECT_NE(records[0]["error"].get<std::string>().find("of [quality.80x60.jpeg]"),
              std::string::npos)
        << records[0]["error"];
    EXPECT_TRUE(records[1]["passed"]) << records[1]["error"];
}

} // namespace
