// The one table of picture kinds: what the command line takes, and that the
// window's choices (in the resource file) show the table's labels in the
// table's order, since the choice's index is looked up in the table.
#include "kinds.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The file a capture writes: every board run writes a JPEG, whatever type
// was asked for; a direct run writes the raw file for every raw type, and
// for a code the camera does not have (never a JPEG by accident).
TEST(PictureKinds, FileAndJpegFollowTheRunAndTheType) {
    struct Case {
        bool board;
        int type;
        bool jpeg;
        const char* file;
    } cases[] = {
        {true, 7, true, "picture.jpg"},   {true, 1, true, "picture.jpg"},
        {true, 6, true, "picture.jpg"},   {false, 7, true, "picture.jpg"},
        {false, 1, false, "picture.raw"}, {false, 6, false, "picture.raw"},
        {false, 4, false, "picture.raw"}, {false, 0, false, "picture.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board ? "board " : "direct ") + std::to_string(c.type));
        EXPECT_EQ(picture::IsJpeg(picture::WrittenPictureType(c.board, c.type)), c.jpeg);
        EXPECT_STREQ(picture::PictureFileName(c.board, c.type), c.file);
    }
    EXPECT_TRUE(picture::IsJpeg(7));
    EXPECT_FALSE(picture::IsJpeg(6));
}

TEST(PictureKinds, CommandLineTakesCodeWordLabelAndAlias) {
    struct Case {
        const char* text;
        int code; // 0: refused
    } cases[] = {
        {"6", 6},
        {"colour16", 6},
        {"color16", 6},
        {"16-bit colour", 6},
        {"16-BIT Colour", 6},
        {"jpg", 7},
        {"JPEG", 7},
        {"gray8", 3},
        {"rgb565-be", 0},
        {"4", 0},
        {"", 0},
        {"colour", 0},
        {"16-bit color", 0},
    };
    for (const Case& c : cases) {
        const picture::PictureTypeKind* t = picture::ParsePictureType(c.text);
        EXPECT_EQ(t ? t->code : 0, c.code) << c.text;
    }
    for (const auto& [text, code] : std::vector<std::pair<const char*, int>>{
             {"7", 7}, {"640x480", 7}, {"640 x 480", 7}, {"80X60", 1}, {"2", 0}, {"", 0}}) {
        const picture::ResolutionKind* r = picture::ParseResolution(text);
        EXPECT_EQ(r ? r->code : 0, code) << text;
    }
}

// Each raw type's usual layout is a row of the layout table of that type.
TEST(PictureKinds, UsualLayoutBelongsToItsType) {
    for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds) {
        const picture::RawLayout* layout = picture::DefaultLayout(t.code);
        if (t.bitsPerPixel == 0) {
            EXPECT_EQ(layout, nullptr) << t.word;
            continue;
        }
        ASSERT_NE(layout, nullptr) << t.word;
        EXPECT_EQ(layout->pictureType, t.code);
        EXPECT_EQ(layout->bitsPerPixel, t.bitsPerPixel);
    }
}

std::vector<std::string> ChoiceItems(const std::string& xrc, const std::string& name) {
    const size_t at = xrc.find("name=\"" + name + "\"");
    const size_t end = xrc.find("</content>", at);
    std::vector<std::string> items;
    if (at == std::string::npos || end == std::string::npos)
        return items;
    const std::string content = xrc.substr(at, end - at);
    const std::string open = "<item>", close = "</item>";
    for (size_t from = content.find(open); from != std::string::npos;
         from = content.find(open, from)) {
        from += open.size();
        const size_t to = content.find(close, from);
        if (to == std::string::npos)
            break;
        items.push_back(content.substr(from, to - from));
        from = to + close.size();
    }
    return items;
}

TEST(PictureKinds, WindowChoicesShowTheTableInItsOrder) {
    std::ifstream in(TARVIK_SOURCE_DIR "/resource/mainFrm.xrc");
    ASSERT_TRUE(in) << "resource/mainFrm.xrc";
    const std::string xrc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> resolutions, types;
    for (const picture::ResolutionKind& r : picture::kResolutionKinds)
        resolutions.push_back(r.label);
    for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds)
        types.push_back(t.label);
    EXPECT_EQ(ChoiceItems(xrc, "ID_MAIN_RES_CHOICE"), resolutions);
    EXPECT_EQ(ChoiceItems(xrc, "ID_MAIN_TYPE_CHOICE"), types);
}

} // namespace
