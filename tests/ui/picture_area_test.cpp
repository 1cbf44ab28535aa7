// The main window's history strip, in process on the X display, with real
// captures through the capture dialog against camsim: each capture serves a
// picture of its own, so that the screen tells them apart.
#include "camsim_process.h"
#include "main_frame_fixture.h"
#include "picture_area.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::PumpUntil;
using testutil::Rgb;
using testutil::RgbImage;

// Lets the capture dialog run for real; message boxes (a failure) are
// answered and counted.
class DialogAnswers : public wxModalDialogHook {
public:
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }
    int boxes = 0;

protected:
    int Enter(wxDialog* dlg) override {
        if (dynamic_cast<wxMessageDialog*>(dlg) != nullptr) {
            ++boxes;
            return wxID_OK;
        }
        return wxID_NONE; // the capture dialog: shown and run
    }
    void Exit(wxDialog*) override {}
};

class HistoryStrip : public MainFrameFixture {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
        ASSERT_TRUE(x_.ParkPointer());
        ChooseDirectJpeg80x60();
    }
    void TearDown() override {
        CloseFrame();
        camsim_.Stop();
        fs::current_path(oldCwd_);
    }

    // Capture `n`: camsim serves an 80 x 60 card of its own; the file as
    // the camera sent it is kept as card<n>.jpg.
    void Capture(int n, std::vector<std::string> extra = {}) {
        wxImage card(80, 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                card.SetRGB(x, y, (x * 3 + n * 40) & 255, (y * 4 + n * 25) & 255, (n * 50) & 255);
        const fs::path file = dir_.path() / ("card" + std::to_string(n) + ".jpg");
        ASSERT_TRUE(card.SaveFile(file.string(), wxBITMAP_TYPE_JPEG));
        camsim_.Stop();
        std::vector<std::string> args = {"--picture", file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(camsim_.Start(args));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim_.Port()));
        frame_->TakePhotograph();
        ASSERT_TRUE(PumpUntil([&] { return !frame_->LoadingPicture(); }, 30s));
    }

    // Whether the area shows card<n>.jpg, decoded, at 1:1 where it says
    // it drew its picture.
    bool ShowsCard(int n, std::string* why) {
        wxImage want;
        if (!want.LoadFile((dir_.path() / ("card" + std::to_string(n) + ".jpg")).string(),
                           wxBITMAP_TYPE_JPEG)) {
            *why = "cannot decode the card";
            return false;
        }
        PictureArea* area = frame_->Pictures();
        return PumpUntil(
            [&] {
                const wxRect at = area->PictureRect();
                if (at.GetSize() != want.GetSize()) {
                    *why = "the picture's rectangle is not 80 x 60";
                    return false;
                }
                const wxPoint screen = area->ClientToScreen(at.GetTopLeft());
                const RgbImage shot = x_.GrabScreen(screen.x, screen.y, at.width, at.height);
                for (int y = 0; y < shot.height; ++y)
                    for (int x = 0; x < shot.width; ++x) {
                        const Rgb got = shot.At(x, y);
                        const int d = std::abs(got.r - want.GetRed(x, y)) +
                                      std::abs(got.g - want.GetGreen(x, y)) +
                                      std::abs(got.b - want.GetBlue(x, y));
                        if (d > 6) {
                            *why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") differs from card " + std::to_string(n);
                            return false;
                        }
                    }
                return true;
            },
            5s);
    }

    void ClickThumb(size_t index) {
        PictureArea* area = frame_->Pictures();
        const wxRect thumb = area->ThumbRect(index);
        ASSERT_FALSE(thumb.IsEmpty());
        const wxPoint at =
            area->ClientToScreen(thumb.GetTopLeft() + wxPoint(thumb.width / 2, thumb.height / 2));
        ASSERT_TRUE(testutil::ClickAt(at.x, at.y));
    }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    CamSimProcess camsim_;
    DialogAnswers answers_;
};

// Seven captures: the strip holds the last six, oldest first; a click on
// one shows that capture's picture, said to be an earlier one; the next
// capture shows the newest again.
TEST_F(HistoryStrip, HoldsTheLastCapturesAndAClickShowsOne) {
    PictureArea* area = frame_->Pictures();
    ASSERT_EQ(area->HistoryCount(), 0u);
    const int kCaptures = static_cast<int>(PictureArea::kHistorySize) + 1;
    for (int n = 0; n < kCaptures; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(Capture(n));
        EXPECT_EQ(area->HistoryCount(), std::min<size_t>(n + 1, PictureArea::kHistorySize));
    }
    EXPECT_EQ(answers_.boxes, 0) << "a capture failed";
    std::string why;
    EXPECT_TRUE(ShowsCard(kCaptures - 1, &why)) << why;
    EXPECT_EQ(area->ViewedHistory(), -1);
    EXPECT_TRUE(area->Caption().empty());

    // Strip entry 1 is the third capture (the first dropped out).
    ClickThumb(1);
    ASSERT_TRUE(PumpUntil([&] { return area->ViewedHistory() == 1; }, 5s));
    EXPECT_TRUE(ShowsCard(2, &why)) << why;
    EXPECT_NE(area->Caption().Find("Earlier picture 2 of 6, taken "), wxNOT_FOUND)
        << area->Caption();
    EXPECT_NE(area->Caption().Find("80 x 60 JPEG"), wxNOT_FOUND) << area->Caption();
    // The last thumbnail is the newest.
    ClickThumb(PictureArea::kHistorySize - 1);
    ASSERT_TRUE(PumpUntil([&] { return area->ViewedHistory() == -1; }, 5s));
    EXPECT_TRUE(ShowsCard(kCaptures - 1, &why)) << why;

    // The next capture ends a look back: its picture is shown.
    ClickThumb(0);
    ASSERT_TRUE(PumpUntil([&] { return area->ViewedHistory() == 0; }, 5s));
    ASSERT_NO_FATAL_FAILURE(Capture(kCaptures));
    EXPECT_EQ(area->ViewedHistory(), -1);
    EXPECT_TRUE(ShowsCard(kCaptures, &why)) << why;
    EXPECT_EQ(area->HistoryCount(), PictureArea::kHistorySize);
}

// A failed capture adds nothing: the newest stays, dimmed and said to be
// the previous picture; an earlier one can still be looked at undimmed.
TEST_F(HistoryStrip, FailedCaptureKeepsTheStripAndSaysThePictureIsThePrevious) {
    ASSERT_NO_FATAL_FAILURE(Capture(0));
    ASSERT_NO_FATAL_FAILURE(Capture(1));
    ASSERT_NO_FATAL_FAILURE(Capture(2, {"--fault", "silent"}));
    EXPECT_EQ(answers_.boxes, 1) << "the failure box";
    PictureArea* area = frame_->Pictures();
    EXPECT_EQ(area->HistoryCount(), 2u);
    EXPECT_TRUE(frame_->PreviousPictureShown());
    EXPECT_NE(area->Caption().Find("previous picture"), wxNOT_FOUND) << area->Caption();
    ClickThumb(0);
    ASSERT_TRUE(PumpUntil([&] { return area->ViewedHistory() == 0; }, 5s));
    std::string why;
    EXPECT_TRUE(ShowsCard(0, &why)) << why;
}

} // namespace
