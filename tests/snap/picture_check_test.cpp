// The picture check in tarvik-snap's report, against camsim: good pictures
// of every resolution and type pass with their size; cut-off, oversized and
// short pictures fail with their reason and are kept, and a picture taken
// that fails its check exits 6 with the reason on stderr. And --png: the
// picture taken as a PNG, pixel for pixel.
#include "picture.h"
#include "snap_fixture.h"
#include "testcard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using snaptest::SnapRun;
using Json = nlohmann::json;

namespace {

class SnapCheck : public snaptest::SnapFixture {
protected:
    // A camsim of its own for each capture: a capture that fails at sync on
    // a loaded machine leaves camsim's late replies on the line, where the
    // next capture would read them.
    void FreshCamera(std::vector<std::string> args = {}) {
        camsim.Stop();
        StartCamera(std::move(args));
    }

    // One direct capture with --json; the report's picture_check.
    Json Capture(const std::string& resolution, const std::string& type, int wantStatus,
                 std::vector<std::string> extra = {}, std::string* err = nullptr) {
        std::vector<std::string> args = {"--direct", "--resolution", resolution,
                                         "--type",   type,           "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        SnapRun r = Run(args);
        EXPECT_EQ(r.status, wantStatus) << r.err;
        // With --json the progress goes to stderr: the last line is the reason.
        if (err) {
            const size_t nl = r.err.size() > 1 ? r.err.rfind('\n', r.err.size() - 2) : 0;
            *err = nl == std::string::npos ? r.err : r.err.substr(nl + 1);
        }
        const Json report = Json::parse(r.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << r.out;
        if (!report.is_object())
            return Json();
        EXPECT_EQ(report["exit"], wantStatus);
        // Right after "picture", as the report table lists it.
        auto it = report.find("picture");
        EXPECT_NE(it, report.end());
        return report["picture_check"];
    }
};

void ExpectPasses(const Json& check, const char* format, int width, int height) {
    ASSERT_TRUE(check.is_object()) << check;
    EXPECT_EQ(check["ok"], true) << check;
    EXPECT_TRUE(check["reason"].is_null()) << check;
    EXPECT_EQ(check["format"], format);
    EXPECT_EQ(check["width"], width);
    EXPECT_EQ(check["height"], height);
    EXPECT_EQ(check["warnings"], 0);
}

TEST_F(SnapCheck, GoodJpegOfEachResolutionPassesWithItsSize) {
    const struct {
        const char* code;
        int width, height;
    } sizes[] = {{"1", 80, 60}, {"3", 160, 120}, {"5", 320, 240}, {"7", 640, 480}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.code);
        ASSERT_NO_FATAL_FAILURE(FreshCamera());
        ExpectPasses(Capture(s.code, "jpeg", 0), "jpeg", s.width, s.height);
    }
}

TEST_F(SnapCheck, PaddedJpegStillPasses) {
    StartCamera({"--fault", "jpeg-size=30000"});
    ExpectPasses(Capture("1", "jpeg", 0), "jpeg", 80, 60);
    EXPECT_GE(fs::file_size(work / "picture.jpg"), 29000u);
}

TEST_F(SnapCheck, BoardPicturePassesWithTheSizeItHas) {
    StartCamera();
    SnapRun r = Run({"--board", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectPasses(Json::parse(r.out)["picture_check"], "jpeg", 320, 240);
}

// A fault cuts the JPEG short: the capture fails as before, and the check
// of what arrived (the ".partial" fragment, kept) says where it ends.
TEST_F(SnapCheck, CutOffJpegFailsWithWhereItEnds) {
    const struct {
        const char* fault;
        size_t bytes;
    } cases[] = {{"stop-after=6", 1200}, {"hangup-after=4", 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_NO_FATAL_FAILURE(FreshCamera({"--fault", c.fault}));
        const Json check = Capture("3", "jpeg", 2);
        ASSERT_TRUE(check.is_object()) << check;
        EXPECT_EQ(check["ok"], false);
        EXPECT_EQ(check["reason"],
                  "JPEG ends without EOI after " + picture::Grouped(c.bytes) + " bytes");
        EXPECT_EQ(check["format"], "jpeg");
        EXPECT_EQ(check["width"], 160) << "the header arrived whole";
        EXPECT_GT(check["warnings"].get<int>(), 0) << "libjpeg saw the premature end";
        EXPECT_EQ(fs::file_size(work / "picture.jpg.partial"), c.bytes);
    }
}

TEST_F(SnapCheck, JpegOfAnotherSizeFailsIsKeptAndExitsSix) {
    std::string error;
    const std::vector<uint8_t> card = camsim::MakeTestCard({160, 120}, 7, 0, error);
    ASSERT_FALSE(card.empty()) << error;
    const fs::path other = root / "other.jpg";
    testutil::WriteFile(other, std::string(card.begin(), card.end()));
    StartCamera({"--picture", other.string()});
    std::string err;
    const Json check = Capture("1", "jpeg", 6, {}, &err);
    EXPECT_EQ(err, "tarvik-snap: the picture failed its check: JPEG is 160 x 120, not the 80 x "
                   "60 asked for (kept in picture.jpg)\n");
    ASSERT_TRUE(check.is_object());
    EXPECT_EQ(check["ok"], false);
    EXPECT_EQ(check["reason"], "JPEG is 160 x 120, not the 80 x 60 asked for");
    EXPECT_EQ(check["width"], 160);
    EXPECT_EQ(check["height"], 120);
    EXPECT_EQ(testutil::ReadFile(work / "picture.jpg"), std::string(card.begin(), card.end()));
}

TEST_F(SnapCheck, RawPictureOfEveryTypePasses) {
    for (const char* type : {"1", "2", "3", "5", "6"}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(FreshCamera());
        ExpectPasses(Capture("3", type, 0), "raw", 160, 120);
    }
}

TEST_F(SnapCheck, ShortRawPictureFailsWithHowShort) {
    // 80 x 60 at 8 bits is 4,800 bytes; camsim sends 23 whole blocks.
    StartCamera({"--fault", "raw-length=4600"});
    std::string err;
    const Json check = Capture("1", "grey8", 6, {}, &err);
    EXPECT_EQ(err, "tarvik-snap: the picture failed its check: raw picture is 200 bytes short "
                   "(kept in picture.raw)\n");
    ASSERT_TRUE(check.is_object());
    EXPECT_EQ(check["ok"], false);
    EXPECT_EQ(check["reason"], "raw picture is 200 bytes short");
    EXPECT_EQ(check["format"], "raw");
    EXPECT_EQ(fs::file_size(work / "picture.raw"), 4600u);
}

TEST_F(SnapCheck, NoPictureFileNoCheck) {
    StartCamera({"--fault", "silent"});
    EXPECT_TRUE(Capture("1", "jpeg", 1).is_null());
}

// ---- --png -------------------------------------------------------------------

picture::RgbImage ReadPngOrFail(const fs::path& path) {
    picture::RgbImage image;
    std::string error;
    EXPECT_TRUE(picture::ReadPng(path.string(), &image, &error)) << error;
    return image;
}

// Raw: the PNG holds camsim's pattern decoded in the type's usual layout,
// which is what camsim serves by default.
TEST_F(SnapCheck, PngOfARawPictureHoldsTheDecodedPattern) {
    for (int type : {1, 2, 3, 5, 6}) {
        SCOPED_TRACE(type);
        ASSERT_NO_FATAL_FAILURE(FreshCamera());
        SnapRun r = Run(
            {"--direct", "--resolution", "1", "--type", std::to_string(type), "--png", "shot.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        const picture::RgbImage png = ReadPngOrFail(work / "shot.png");
        const std::string served = testutil::ReadFile(dump / "served.raw");
        const std::vector<uint8_t> pattern =
            camsim::MakeRawPicture({80, 60}, type, camsim::DefaultRawLayout(type));
        ASSERT_EQ(std::vector<uint8_t>(served.begin(), served.end()), pattern);
        picture::RgbImage decoded;
        std::string error;
        ASSERT_TRUE(picture::DecodeRaw(pattern.data(), pattern.size(), {80, 60},
                                       *picture::DefaultLayout(type), &decoded, &error));
        EXPECT_EQ(png.width, 80);
        EXPECT_EQ(png.height, 60);
        EXPECT_TRUE(png.pixels == decoded.pixels);
        // A grey type gives grey pixels, a colour type some colour.
        bool colour = false;
        for (size_t i = 0; i < png.pixels.size(); i += 3)
            colour |= png.pixels[i] != png.pixels[i + 1] || png.pixels[i + 1] != png.pixels[i + 2];
        EXPECT_EQ(colour, type >= 5);
    }
}

TEST_F(SnapCheck, PngOfAJpegHoldsTheDecodedJpeg) {
    StartCamera();
    SnapRun r = Run({"--direct", "--resolution", "3", "--png", "shot.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string served = testutil::ReadFile(dump / "served.jpg");
    picture::RgbImage decoded;
    std::string error;
    ASSERT_TRUE(picture::DecodeJpeg(reinterpret_cast<const uint8_t*>(served.data()), served.size(),
                                    &decoded, &error));
    const picture::RgbImage png = ReadPngOrFail(work / "shot.png");
    EXPECT_EQ(png.width, 160);
    EXPECT_EQ(png.height, 120);
    EXPECT_TRUE(png.pixels == decoded.pixels);
}

TEST_F(SnapCheck, PngThatCannotBeWrittenGivesExit74AndTheReason) {
    StartCamera();
    SnapRun r = Run({"--direct", "--resolution", "1", "--png", "missing/shot.png"});
    EXPECT_EQ(r.status, 74);
    EXPECT_NE(r.err.find("cannot write 'missing/shot.png': No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(work / "picture.jpg"));
}

} // namespace
