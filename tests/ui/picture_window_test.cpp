// The picture window on the X display: a raw picture in camsim's pattern is
// opened through the main window, and the screen shows exactly the decoded
// pattern; at 4:1 every picture pixel is a 4 x 4 block of its colour; the
// layout switch shows another picture; export writes what is shown.
#include "capture_details.h"
#include "capture_open.h"
#include "main_frame_fixture.h"
#include "picture_window.h"
#include "run_program.h"
#include "testcard.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include <filesystem>
#include <string>

// Checks the picture window by comparing three things: the bytes on disk, the pixels the window
// holds and the pixels on the screen. WriteRaw puts camsim's pattern in a temporary file, Open has
// the main frame show it, and Shot grabs the canvas area that ShowsImage compares pixel by pixel
// with a reference image. Painting and measuring happen while events are pumped, so the checks
// that depend on them are retried through PumpUntil until a timeout. Modal dialogs are answered by
// hooks that work only while the hook object lives, so a hook must be created before the call that
// opens the dialog.
TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::PumpEvents;
using testutil::PumpUntil;

// Records message boxes instead of showing them.
class BoxRecorder : public wxModalDialogHook {
public:
    BoxRecorder() { Register(); }
    ~BoxRecorder() override { Unregister(); }
    std::vector<wxString> texts;

protected:
    // Any return value but wxID_NONE makes ShowModal return it at once without showing the dialog.
    // Dialogs that are not message boxes get OK too, but leave no entry in texts.
    int Enter(wxDialog* dlg) override {
        if (auto* m = dynamic_cast<wxMessageDialog*>(dlg))
            texts.push_back(m->GetMessage());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// Answers File > Open picture...'s dialogs without showing them: the file
// dialog with `openPath`, the raw picture dialog with OK as preset (its
// choices recorded).
class OpenAnswers : public wxModalDialogHook {
public:
    OpenAnswers() { Register(); }
    ~OpenAnswers() override { Unregister(); }
    fs::path openPath;
    std::vector<wxString> rawDialogChoices; // resolution, type as preset

protected:
    // A file dialog is handled first; any other dialog is taken for the raw picture dialog and its
    // choices are read.
    int Enter(wxDialog* dlg) override {
        if (auto* f = dynamic_cast<wxFileDialog*>(dlg)) {
            f->SetPath(openPath.string());
            // GTK's file chooser takes a path asynchronously, so OK is answered only once GetPath
            // gives the path back; before that the command could read an empty one.
            EXPECT_TRUE(PumpUntil([&] { return f->GetPath() == openPath.string(); }, 5s));
            return wxID_OK;
        }
        // Looks at direct children only, in the order they were added to the dialog, which is why
        // the resolution is expected ahead of the type.
        for (wxWindow* child : dlg->GetChildren())
            if (auto* c = dynamic_cast<wxChoice*>(child))
                rawDialogChoices.push_back(c->GetStringSelection());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

class PictureWindowTest : public MainFrameFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ShowFrame()); }
    void TearDown() override { CloseFrame(); }

    // camsim's pattern at 80 x 60 in `layout`, as a picture.raw of its own.
    fs::path WriteRaw(int type, const char* layout) {
        const std::vector<uint8_t> raw = camsim::MakeRawPicture({80, 60}, type, layout);
        // The name is fixed, so a second call in the same test would overwrite the first file.
        const fs::path path = dir_.path() / "picture.raw";
        testutil::WriteFile(path, std::string(raw.begin(), raw.end()));
        return path;
    }

    // Gives null when the frame refuses the file. A window that does not appear within 5 seconds
    // fails the test but is still returned. The raw tests pass resolution code 1 for 80 x 60;
    // files known by their content are opened with 0, 0.
    PictureWindow* Open(const fs::path& path, int resolution, int type) {
        PictureWindow* w = frame_->OpenPicture(path.string(), resolution, type);
        if (w != nullptr) {
            EXPECT_TRUE(PumpUntil([&] { return w->IsShownOnScreen(); }, 5s));
        }
        return w;
    }

    // The picture as the X server shows it in the window's canvas.
    testutil::RgbImage Shot(PictureWindow* w) {
        // PictureRect is relative to the canvas, while the grab needs screen coordinates. The
        // rectangle already includes the zoom: 80 x 60 at 4:1 gives a grab of 320 x 240.
        const wxRect r = w->PictureRect();
        const wxPoint origin = w->Canvas()->ClientToScreen(r.GetTopLeft());
        return x_.GrabScreen(origin.x, origin.y, r.width, r.height);
    }

    // Whether the screen shows `image` at `zoom` screen pixels a pixel;
    // *why says where it does not.
    bool ShowsImage(PictureWindow* w, const picture::RgbImage& image, int zoom, std::string* why) {
        const testutil::RgbImage shot = Shot(w);
        // The sizes must agree before the loop, since this keeps x / zoom and y / zoom inside the
        // image: at zoom 4, screen column 319 of 320 falls on picture column 79, the last one.
        if (shot.width != image.width * zoom || shot.height != image.height * zoom) {
            *why = "shot is " + std::to_string(shot.width) + " x " + std::to_string(shot.height);
            return false;
        }
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const uint8_t* p = image.At(x / zoom, y / zoom);
                const testutil::Rgb got = shot.At(x, y);
                if (got != testutil::Rgb{p[0], p[1], p[2]}) {
                    *why = "screen pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") is " + std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                           std::to_string(got.b) + ", the picture has " + std::to_string(p[0]) +
                           "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
                    return false;
                }
            }
        return true;
    }

    // Each try writes its own reason, so after a timeout *why describes the last mismatch. After a
    // success it may still hold the reason of an earlier try, so print it only on failure.
    bool WaitShows(PictureWindow* w, const picture::RgbImage& image, int zoom, std::string* why) {
        return PumpUntil([&] { return ShowsImage(w, image, zoom, why); }, 5s);
    }

    testutil::TempDir dir_;
};

// The reference is decoded straight from the file, without the window. Resolution code 1 is built
// in, so this suits only the 80 x 60 files of WriteRaw. A failed decode fails the test but still
// returns the image.
picture::RgbImage Decode(const fs::path& path, int type, const char* layout) {
    picture::RgbImage image;
    std::string error;
    EXPECT_TRUE(
        picture::DecodeRawFile(path.string(), 1, type, picture::FindLayout(layout), &image, &error))
        << error;
    return image;
}

TEST_F(PictureWindowTest, RawPictureShowsTheDecodedPatternPixelForPixel) {
    const fs::path path = WriteRaw(6, "rgb565-be");
    PictureWindow* w = Open(path, 1, 6);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsRaw());
    EXPECT_STREQ(w->RawLayoutShown()->id, "rgb565-be");
    EXPECT_EQ(w->Zoom(), 1);
    const picture::RgbImage want = Decode(path, 6, "rgb565-be");
    // Comparing the window's own pixels before the screen tells a decoding mistake from a drawing
    // one.
    EXPECT_TRUE(w->Image().pixels == want.pixels);
    std::string why;
    EXPECT_TRUE(WaitShows(w, want, 1, &why)) << why;
    // The colour bars are there: the top left is white, the first bar.
    const uint8_t* white = want.At(0, 0);
    // Each channel is at most 255, so the sum reaches 765 only if all three are full.
    EXPECT_EQ(white[0] + white[1] + white[2], 3 * 255);
    EXPECT_EQ(w->PixelText(0, 0), "x 0, y 0: R 255 G 255 B 255");
}

TEST_F(PictureWindowTest, ZoomFourToOneShowsFourByFourBlocksOfOneColour) {
    const fs::path path = WriteRaw(2, "grey4");
    PictureWindow* w = Open(path, 1, 2);
    ASSERT_NE(w, nullptr);
    w->SetZoom(4);
    EXPECT_EQ(w->PictureRect().GetSize(), wxSize(320, 240));
    std::string why;
    // The reference here is the window's own image, so this checks the scaling and not the
    // decoding.
    ASSERT_TRUE(WaitShows(w, w->Image(), 4, &why)) << why;
    // And the fine band does change from one block to the next.
    const testutil::RgbImage shot = Shot(w);
    // Screen row 239 lies in picture row 59, the last; columns 0 and 4 belong to picture pixels 0
    // and 1, so these are neighbouring blocks.
    EXPECT_NE(shot.At(0, 239), shot.At(4, 239));
    // 3 / 4 is 0 and 236 / 4 is 59, so both points are opposite corners of the block of picture
    // pixel (0, 59).
    EXPECT_EQ(shot.At(0, 239), shot.At(3, 236));
    EXPECT_EQ(w->PixelText(0, 59), "x 0, y 59: level " + std::to_string(w->Image().At(0, 59)[0]));
    // The pixel under the mouse, in the window's status bar.
    const wxPoint at = w->Canvas()->ClientToScreen(w->PictureRect().GetTopLeft());
    // The offsets 2 and 1 land inside the block and not on its edge: 42 / 4 is 10 and 201 / 4 is
    // 50, so the click means picture pixel (10, 50).
    ASSERT_TRUE(testutil::ClickAt(at.x + 10 * 4 + 2, at.y + 50 * 4 + 1));
    EXPECT_TRUE(
        PumpUntil([&] { return w->GetStatusBar()->GetStatusText() == w->PixelText(10, 50); }, 5s))
        << w->GetStatusBar()->GetStatusText();
    EXPECT_EQ(w->PixelText(10, 50),
              "x 10, y 50: level " + std::to_string(w->Image().At(10, 50)[0]));
    // Fit: the picture fills the canvas one way, keeping its shape.
    w->SetZoom(0);
    const wxSize room = w->Canvas()->GetClientSize();
    const wxRect fit = w->PictureRect();
    // Which side touches depends on the canvas's shape, so either one is accepted.
    EXPECT_TRUE(fit.width == room.x || fit.height == room.y) << fit.width << " x " << fit.height;
    // The sides are whole pixels, so the ratio can miss 1.333 slightly; the tolerance allows for
    // that.
    EXPECT_NEAR(double(fit.width) / fit.height, 80.0 / 60.0, 0.05);
}

TEST_F(PictureWindowTest, LayoutSwitchShowsAnotherPicture) {
    const fs::path path = WriteRaw(6, "rgb565-le");
    PictureWindow* w = Open(path, 1, 6);
    ASSERT_NE(w, nullptr);
    // This must be a copy, because SetLayout changes the window's image and the old pixels are
    // compared further down.
    const picture::RgbImage usual = w->Image(); // read high byte first: wrong
    std::string why;
    ASSERT_TRUE(WaitShows(w, usual, 1, &why)) << why;
    ASSERT_TRUE(w->SetLayout("rgb565-le"));
    const picture::RgbImage right = Decode(path, 6, "rgb565-le");
    EXPECT_TRUE(w->Image().pixels == right.pixels);
    // Without this, a pattern that decodes alike in both layouts would let the switch test pass
    // though nothing changed.
    EXPECT_FALSE(usual.pixels == right.pixels);
    EXPECT_TRUE(WaitShows(w, right, 1, &why)) << why;
    EXPECT_TRUE(w->GetTitle().Contains("RGB 5-6-5, low byte first")) << w->GetTitle();
    // Another type's layout is refused and changes nothing.
    EXPECT_FALSE(w->SetLayout("grey8"));
    EXPECT_STREQ(w->RawLayoutShown()->id, "rgb565-le");
}

TEST_F(PictureWindowTest, ExportsWhatIsShown) {
    const fs::path path = WriteRaw(5, "rgb444");
    PictureWindow* w = Open(path, 1, 5);
    ASSERT_NE(w, nullptr);
    wxString error;
    const fs::path png = dir_.path() / "out.png", bmp = dir_.path() / "out.bmp",
                   copy = dir_.path() / "copy.raw";
    ASSERT_TRUE(w->Export(PictureWindow::ExportKind::Png, png.string(), &error)) << error;
    ASSERT_TRUE(w->Export(PictureWindow::ExportKind::Bmp, bmp.string(), &error)) << error;
    ASSERT_TRUE(w->Export(PictureWindow::ExportKind::Original, copy.string(), &error)) << error;
    picture::RgbImage back;
    std::string why;
    // PNG and BMP are lossless, so the files read back must match the window's pixels exactly, not
    // just closely.
    ASSERT_TRUE(picture::ReadPng(png.string(), &back, &why)) << why;
    EXPECT_TRUE(back.pixels == w->Image().pixels);
    wxImage fromBmp(bmp.string(), wxBITMAP_TYPE_BMP);
    ASSERT_TRUE(fromBmp.IsOk());
    // wxImage keeps its data as packed R, G, B bytes from the top row down, the same order as
    // pixels, so the two can be compared directly.
    EXPECT_TRUE(std::equal(w->Image().pixels.begin(), w->Image().pixels.end(), fromBmp.GetData()));
    EXPECT_EQ(testutil::ReadFile(copy), testutil::ReadFile(path));
    // The folder "missing" is not created, so the file cannot be opened and the system's reason
    // must reach the caller's error text.
    EXPECT_FALSE(w->Export(PictureWindow::ExportKind::Png,
                           (dir_.path() / "missing" / "x.png").string(), &error));
    EXPECT_TRUE(error.Contains("No such file or directory")) << error;
}

TEST_F(PictureWindowTest, JpegAndPngOpenByTheirContent) {
    picture::RgbImage image;
    image.width = 40;
    image.height = 30;
    // The values wrap at 256, and the three factors make the channels differ: i = 100 gives 100,
    // 44, 188. Swapped channels or shifted rows would therefore show up.
    for (int i = 0; i < 40 * 30; ++i)
        image.pixels.insert(image.pixels.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7)});
    const fs::path png = dir_.path() / "shot.png";
    std::string error;
    ASSERT_TRUE(picture::WritePng(image, png.string(), &error));
    PictureWindow* w = Open(png, 0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->IsRaw());
    std::string why;
    EXPECT_TRUE(WaitShows(w, image, 1, &why)) << why;
    w->Close(true);

    std::vector<uint8_t> card = camsim::MakeTestCard({80, 60}, 3, 0, error);
    const fs::path jpg = dir_.path() / "picture.jpg";
    testutil::WriteFile(jpg, std::string(card.begin(), card.end()));
    w = Open(jpg, 0, 0);
    ASSERT_NE(w, nullptr);
    picture::RgbImage decoded;
    // JPEG is lossy, so the screen is compared with the decoded file and not with the pattern the
    // card was made from.
    ASSERT_TRUE(picture::DecodeJpeg(card.data(), card.size(), &decoded, &error));
    EXPECT_TRUE(WaitShows(w, decoded, 1, &why)) << why;
}

// The menu: a raw file asks for its kind (preset: no capture yet, 80 x 60
// 8-bit grey); a JPEG opens without a question.
TEST_F(PictureWindowTest, OpenPictureMenuAsksOnlyForARawFilesKind) {
    const fs::path raw = WriteRaw(3, "grey8");
    auto openedWindows = [] {
        std::vector<PictureWindow*> out;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* p = dynamic_cast<PictureWindow*>(w))
                out.push_back(p);
        return out;
    };
    {
        // The block limits the hook to this one command. ProcessEvent runs the handler before it
        // returns, so the dialogs are answered while the hook is still registered.
        OpenAnswers answers;
        answers.openPath = raw;
        wxCommandEvent open(wxEVT_MENU, XRCID("ID_FILE_OPEN_PICTURE_MENU"));
        frame_->GetEventHandler()->ProcessEvent(open);
        EXPECT_EQ(answers.rawDialogChoices, (std::vector<wxString>{"80 x 60", "8-bit grey"}));
    }
    ASSERT_EQ(openedWindows().size(), 1u);
    PictureWindow* w = openedWindows()[0];
    EXPECT_STREQ(w->RawLayoutShown()->id, "grey8");
    EXPECT_TRUE(w->Image().pixels == Decode(raw, 3, "grey8").pixels);
    w->Close(true);
    // Close on a frame only schedules its destruction. Events must run until the window has left
    // the top level list, or the count of one after the next open would find two.
    PumpUntil([&] { return openedWindows().empty(); }, 5s);

    std::string error;
    std::vector<uint8_t> card = camsim::MakeTestCard({80, 60}, 3, 0, error);
    const fs::path jpg = dir_.path() / "picture.jpg";
    testutil::WriteFile(jpg, std::string(card.begin(), card.end()));
    {
        OpenAnswers answers;
        answers.openPath = jpg;
        wxCommandEvent open(wxEVT_MENU, XRCID("ID_FILE_OPEN_PICTURE_MENU"));
        frame_->GetEventHandler()->ProcessEvent(open);
        // An empty list means that no dialog with choices was opened, so the kind was not asked
        // for.
        EXPECT_TRUE(answers.rawDialogChoices.empty());
    }
    ASSERT_EQ(openedWindows().size(), 1u);
    EXPECT_FALSE(openedWindows()[0]->IsRaw());
    EXPECT_EQ(openedWindows()[0]->Image().width, 80);
}

// The quality line shows what tarvik-snap --measure reports for the same
// file and limits, the kind's own section named; a layout switch measures
// the picture now shown.
TEST_F(PictureWindowTest, QualityLineShowsWhatMeasureReports) {
    const fs::path ini = dir_.path() / "limits.ini";
    // The limits are picked so that the verdicts are known: the card's brightness is above 10, so
    // MaxBrightness is missed, and the pattern's contrast is above 1, so MinContrast is met.
    testutil::WriteFile(ini, "[quality]\nMinSharpness=1\n[quality.80x60.jpeg]\nMaxBrightness=10\n"
                             "[quality.80x60.colour16]\nMinContrast=1\n");
    std::string error;
    std::vector<uint8_t> card = camsim::MakeTestCard({80, 60}, 3, 0, error);
    const fs::path jpg = dir_.path() / "card.jpg";
    testutil::WriteFile(jpg, std::string(card.begin(), card.end()));
    const fs::path raw = WriteRaw(6, "rgb565-be");
    // tarvik-snap's quality object for the file, as the Capture details
    // block shows it.
    auto measured = [&](std::vector<std::string> args) {
        // args is the lambda's own copy, so the shared options are added after whatever each call
        // passes.
        args.insert(args.end(), {"--limits", ini.string(), "--json"});
        testutil::RunOptions options;
        options.outFile = dir_.path() / "out.json";
        const testutil::ProgramResult r = testutil::RunProgram(SNAP_PATH, args, options);
        EXPECT_TRUE(r.started && !r.timedOut);
        const std::string out = testutil::ReadFile(options.outFile);
        // Parsing empty text would throw; an empty string instead makes the comparison fail with a
        // readable difference.
        return out.empty() ? std::string()
                           : QualityBlock(nlohmann::ordered_json::parse(out)["quality"]);
    };
    const wxString saved = gSettingsFile;
    // The program is given the limits file by option, the window through this global, so both
    // judge by the same limits.
    gSettingsFile = wxString::FromUTF8(ini.string());
    PictureWindow* w = Open(jpg, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return w->Measured(); }, 30s));
    std::string shown = w->QualityText().utf8_string();
    EXPECT_EQ(shown, measured({"--measure", jpg.string()}));
    EXPECT_NE(shown.find("MaxBrightness 10.0 MISSED"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[quality.80x60.jpeg]"), std::string::npos) << shown;
    w->Close(true);

    w = Open(raw, 1, 6);
    // Put back as soon as the raw window is open and ahead of the ASSERTs below, so that a failure
    // in one of them cannot leave the global naming this test's file.
    gSettingsFile = saved;
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return w->Measured(); }, 30s));
    const std::string usual = w->QualityText().utf8_string();
    EXPECT_EQ(usual, measured({"--measure", raw.string(), "--resolution", "80x60", "--type",
                               "colour16"}));
    EXPECT_NE(usual.find("MinContrast 1.0 met"), std::string::npos) << usual;
    ASSERT_TRUE(w->SetLayout("rgb565-le"));
    // The wait relies on SetLayout withdrawing the earlier result before it returns; if Measured()
    // stayed true, the next check would read the old text.
    ASSERT_TRUE(PumpUntil([&] { return w->Measured(); }, 30s));
    EXPECT_NE(w->QualityText().utf8_string(), usual);
}

TEST_F(PictureWindowTest, RawFileOfTheWrongLengthIsRefusedWithTheReason) {
    const fs::path path = WriteRaw(3, "grey8");
    // Must exist before OpenPicture is called, or the message box would really open and wait for a
    // user.
    BoxRecorder boxes;
    // The file holds 80 x 60 = 4,800 pixels of one byte, but type 6 takes two bytes each, 9,600 in
    // all, so the length gives the mismatch away.
    EXPECT_EQ(frame_->OpenPicture(path.string(), 1, 6), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], path.string() + ": the raw picture has 4,800 bytes, not the 9,600 "
                                              "of 80 x 60 pixels at 16 bits");
}

} // namespace
