// Limits per kind of picture: [quality.RESOLUTION.TYPE] over [quality],
// chosen for a picture's kind by LimitsForKind, every key of the limit table
// alike; headers that would leave a kind's limits unread are refused.
#include "picture.h"
#include "quality_limits.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

using picture::PictureKind;
using picture::QualityKey;
using picture::QualityLimits;

// Parses text that must be accepted. The check is EXPECT rather than ASSERT because a fatal
// assertion cannot be used in a function that returns a value; after a failure the caller still
// gets limits and goes on. dir is the folder for a Reference file named without a path.
QualityLimits Parse(const std::string& text, const std::string& dir = ".") {
    QualityLimits limits;
    std::string error;
    EXPECT_TRUE(picture::ParseQualityLimits(text, "system.ini", dir, false, &limits, &error))
        << error;
    return limits;
}

// Each limit given for `kind`: its key, its value and its section.
std::map<std::string, std::pair<double, std::string>> Applied(const QualityLimits& all,
                                                              const PictureKind* kind) {
    // A null kind leaves just the general limits of [quality].
    const QualityLimits l = picture::LimitsForKind(all, kind);
    std::map<std::string, std::pair<double, std::string>> out;
    // Limits that are not given stay out of the map, so comparing whole maps also catches a limit
    // that should not have applied. The section is recorded beside the value because the same
    // number could come from either section.
    for (const picture::QualityLimitInfo& info : picture::QualityLimitTable())
        if (l[info.id])
            out[info.key] = {*l[info.id], l.section[static_cast<int>(info.id)]};
    return out;
}

// The first number is the resolution code (7 is 640 x 480, 1 is 80 x 60), the second the type code
// (3 is 8-bit grey). The pairs differ in one part at a time, so a match on resolution alone or on
// type alone would show up.
const PictureKind kVgaJpeg{7, picture::kJpegType};
const PictureKind kVgaGrey8{7, 3};
const PictureKind kSmallJpeg{1, picture::kJpegType};

TEST(KindLimits, KindSectionOverridesTheGeneralKeysOfItsKindOnly) {
    // Covers the three outcomes of laying a kind over the general limits: MinSharpness is in both
    // and the kind's 100 wins over 40, MaxBrightness is inherited, and MaxDefectPixels is added by
    // the kind.
    const std::string both = "[quality]\nMinSharpness=40\nMaxBrightness=200\n"
                             "[quality.640x480.jpeg]\nMinSharpness=100\nMaxDefectPixels=3\n";
    using Limits = std::map<std::string, std::pair<double, std::string>>;
    struct Case {
        const char* name;
        std::string text;
        std::optional<PictureKind> kind;
        Limits expected;
    };
    const Case cases[] = {
        {"general only",
         "[quality]\nMinSharpness=40\n",
         kVgaJpeg,
         {{"MinSharpness", {40, "quality"}}}},
        {"the kind's section over the general one",
         both,
         kVgaJpeg,
         {{"MinSharpness", {100, "quality.640x480.jpeg"}},
          {"MaxBrightness", {200, "quality"}},
          {"MaxDefectPixels", {3, "quality.640x480.jpeg"}}}},
        {"another resolution's picture",
         both,
         kSmallJpeg,
         {{"MinSharpness", {40, "quality"}}, {"MaxBrightness", {200, "quality"}}}},
        {"another type at the same resolution",
         both,
         kVgaGrey8,
         {{"MinSharpness", {40, "quality"}}, {"MaxBrightness", {200, "quality"}}}},
        {"a picture of no known kind",
         both,
         std::nullopt,
         {{"MinSharpness", {40, "quality"}}, {"MaxBrightness", {200, "quality"}}}},
        {"a kind's section before [quality], none general",
         "[quality.640x480.grey8]\nMinContrast=10\n[comms]\nPort=COM3\n",
         kVgaGrey8,
         {{"MinContrast", {10, "quality.640x480.grey8"}}}},
        {"a kind's section alone, another kind",
         "[quality.640x480.grey8]\nMinContrast=10\n",
         kVgaJpeg,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QualityLimits all = Parse(c.text);
        // Any must hold even in the last case, where the limits belong to another kind and the
        // picture asked about gets none.
        EXPECT_TRUE(all.Any());
        // The pointer refers into the table's own entry, which outlives the call; an empty
        // optional becomes the null kind.
        EXPECT_EQ(Applied(all, c.kind ? &*c.kind : nullptr), c.expected);
    }
}

// Every key of the limit table is taken in a kind's section and applied to
// that kind, with no list of keys of its own to keep.
TEST(KindLimits, EveryKeyOfTheTableWorksPerKind) {
    testutil::TempDir dir;
    // Limits that compare with a reference, such as MinPsnr, are refused without one, so a small
    // plain picture is written first and every key's section names it.
    picture::RgbImage golden;
    golden.width = 16;
    golden.height = 16;
    golden.pixels.assign(16 * 16 * 3, 90);
    std::string error;
    ASSERT_TRUE(picture::WritePng(golden, (dir.path() / "golden.png").string(), &error)) << error;
    for (const picture::QualityLimitInfo& info : picture::QualityLimitTable()) {
        SCOPED_TRACE(info.key);
        // Each key is parsed with no other limit beside it, so no minimum can clash with a
        // maximum. The value is written as text and must come back as exactly the same number,
        // which also ties FormatLimit to the parser.
        const std::string value = picture::FormatLimit(info.high);
        const QualityLimits all =
            Parse(std::string("[quality.80x60.grey2]\nReference=golden.png\n") + info.key + "=" +
                      value + "\n",
                  dir.path().string());
        // Resolution code 1 and type code 1 are the 80x60 and grey2 of the section's name.
        const PictureKind kind{1, 1};
        const QualityLimits l = picture::LimitsForKind(all, &kind);
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(l[info.id]);
        EXPECT_EQ(*l[info.id], info.high);
        EXPECT_EQ(l.section[static_cast<int>(info.id)], "quality.80x60.grey2");
        EXPECT_NE(l.reference, nullptr);
        // Another kind must get neither the limit nor the reference picture, so the section leaks
        // nothing.
        EXPECT_TRUE(Applied(all, &kVgaJpeg).empty());
        EXPECT_EQ(picture::LimitsForKind(all, &kVgaJpeg).reference, nullptr);
    }
}

// A kind's missed limit says which section it is from; a general one does
// not, as before.
TEST(KindLimits, MissedKindLimitNamesItsSection) {
    const QualityLimits all = Parse("[quality]\nMaxBrightness=50\n"
                                    "[quality.80x60.jpeg]\nMinContrast=20\n");
    picture::QualityMeasures m;
    // Each measure misses one limit: 100 is above the general 50, and 5 is below the kind's 20.
    // Both limits apply to kSmallJpeg, which takes the general one unchanged.
    m.brightness = 100;
    m.contrast = 5;
    const QualityLimits l = picture::LimitsForKind(all, &kSmallJpeg);
    const auto verdicts = picture::CheckQualityLimits(m, l);
    // Only two limits are set, so two verdicts are expected; the fatal check guards the indexing
    // below.
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].section, "quality");
    EXPECT_EQ(verdicts[1].section, "quality.80x60.jpeg");
    EXPECT_EQ(picture::MissedLimits(verdicts),
              "brightness 100.0 is above MaxBrightness 50; contrast 5.0 is below MinContrast 20 "
              "of [quality.80x60.jpeg]");
}

// A kind's section that would not be read, or limits that cannot hold for
// a kind, are refused with the section, the file and what to write.
TEST(KindLimits, SectionsThatWouldNotApplyAreRefused) {
    struct Case {
        std::string text;
        // The start of the expected message, which may be the whole of it; long endings such as
        // the list of known keys are left out.
        std::string error;
    };
    // Shared by the two cases that spell the advice out in full. Only the first, jpg for jpeg,
    // also expects a suggested section; vga gets none.
    const std::string kinds = "RESOLUTION one of 80x60, 160x120, 320x240, 640x480 and TYPE one of "
                              "grey2, grey4, grey8, colour12, colour16, jpeg";
    const Case cases[] = {
        {"[quality.640x480.jpg]\nMinSharpness=1\n",
         "the section [quality.640x480.jpg] at line 1 of system.ini names no kind of picture: "
         "write [quality.RESOLUTION.TYPE] exactly, in lower case with nothing after the \"]\", " +
             kinds +
             " (else its limits would not apply); for 640 x 480 JPEG pictures write "
             "[quality.640x480.jpeg]"},
        {"[quality]\n[quality.vga.jpeg]\nMinSharpness=1\n",
         "the section [quality.vga.jpeg] at line 2 of system.ini names no kind of picture: "
         "write [quality.RESOLUTION.TYPE] exactly, in lower case with nothing after the \"]\", " +
             kinds + " (else its limits would not apply)"},
        {"[Quality.80x60.grey8]\nMinSharpness=1\n",
         "the section [Quality.80x60.grey8] at line 1 of system.ini names no kind of picture"},
        {"[quality.80x60.grey8] \nMinSharpness=1\n",
         "the section [quality.80x60.grey8] at line 1 of system.ini names no kind of picture"},
        {"[quality.80x60]\nMinSharpness=1\n",
         "the section [quality.80x60] at line 1 of system.ini names no kind of picture"},
        {"[quality.80x60.grey8]\nMinSharpness=1\n[quality.80x60.grey8]\nMinContrast=1\n",
         "a second [quality.80x60.grey8] section at line 3 of system.ini would not be read: put "
         "its limits in the first one (line 1)"},
        {"[quality.80x60.grey8]\nMinSharpness=1\nMinSharpness=2\n",
         "MinSharpness is given twice in [quality.80x60.grey8] of system.ini (lines 2 and 3)"},
        {"[quality.80x60.grey8]\nMinSharpnes=1\n",
         "unknown key MinSharpnes in [quality.80x60.grey8] of system.ini: the keys are "},
        {"[quality.80x60.grey8]\nMinContrast=200\n",
         "MinContrast=200 in [quality.80x60.grey8] of system.ini is out of range"},
        {"[quality.80x60.grey8]\nMinPsnr=30\n",
         "MinPsnr in [quality.80x60.grey8] of system.ini (with those of [quality]) needs a "
         "Reference picture to compare with"},
        // Possible in each section, impossible for the kind.
        {"[quality]\nMaxBrightness=100\n[quality.80x60.grey8]\nMinBrightness=150\n",
         "MinBrightness 150 is above MaxBrightness 100 in [quality.80x60.grey8] of system.ini "
         "(with those of [quality])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QualityLimits limits;
        std::string error;
        EXPECT_FALSE(
            picture::ParseQualityLimits(c.text, "system.ini", ".", false, &limits, &error));
        // Compares just the first c.error.size() characters. A shorter or empty message is
        // returned whole by substr and fails the comparison instead of throwing.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
    // A limits file with a kind's section alone holds limits.
    QualityLimits limits;
    std::string error;
    // The fourth argument is true here and false in the other calls of these tests. With no
    // [quality] section in the text, the kind's section alone must be enough for the parse to
    // succeed.
    EXPECT_TRUE(picture::ParseQualityLimits("[quality.80x60.jpeg]\nMinSharpness=1\n", "limits.ini",
                                            ".", true, &limits, &error))
        << error;
}

} // namespace
