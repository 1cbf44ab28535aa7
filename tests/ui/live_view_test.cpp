// View > Live view in the real main window against camsim: pictures one
// after another with their figures, Escape on the screen stops it, and the
// port is closed after; the window is never blocked meanwhile.
#include "camsim_process.h"
#include "comm.h"
#include "live_view.h"
#include "main_frame_fixture.h"
#include "run_program.h"

#include <wx/choice.h>
#include <wx/menu.h>

#include <filesystem>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LiveViewInWindow : public MainFrameFixture {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
        ChooseDirectJpeg80x60();
    }
    void TearDown() override {
        CloseFrame();
        camsim_.Stop();
        fs::current_path(oldCwd_);
    }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    CamSimProcess camsim_;
};

TEST_F(LiveViewInWindow, ShowsPicturesWithFiguresAndEscapeStopsWithThePortClosed) {
    ASSERT_TRUE(camsim_.Start({"--picture-fault", "focus-drift=3,6"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim_.Port()));

    wxCommandEvent open(wxEVT_MENU, XRCID("ID_VIEW_LIVE_VIEW_MENU"));
    frame_->GetEventHandler()->ProcessEvent(open);
    LiveView* view = frame_->LiveViewWindow();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Running());

    // Three pictures, each shown with its figures as it arrives; the window
    // goes on handling events all the while (PumpUntil is its event loop).
    ASSERT_TRUE(testutil::PumpUntil([&] { return view->Figures().Pictures() >= 3; }, 120s))
        << view->StatusText().utf8_string();
    EXPECT_EQ(view->Figures().Failures(), 0);
    EXPECT_NE(view->SharpnessText(), L"\u2013");
    EXPECT_EQ(view->Figures().Trend().size(), static_cast<size_t>(view->Figures().Pictures()));
    EXPECT_GE(view->Figures().Best(), view->Figures().Sharpness());
    // The drifting focus shows in the trend: not every picture is as sharp.
    const auto& trend = view->Figures().Trend();
    EXPECT_LT(*std::min_element(trend.begin(), trend.end()), view->Figures().Best());

    testutil::XConnection x;
    const testutil::XWindowId w = x.WaitForWindow("Live view", 5s);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(testutil::PressKeys(w, "Escape"));
    ASSERT_TRUE(testutil::PumpUntil([&] { return !view->Running(); }, 60s));
    EXPECT_FALSE(view->PortOpen());
    EXPECT_FALSE(gComm.isOpen);
    EXPECT_EQ(view->StatusText(), L"Stopped \u00b7 the port is closed");
    const long pictures = view->Figures().Pictures();
    testutil::PumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(view->Figures().Pictures(), pictures) << "captures went on after the stop";

    // The picture command has the port again.
    frame_->TakePhotograph();
    ASSERT_NE(frame_->LastCapture(), nullptr);
    EXPECT_TRUE(frame_->LastCapture()->Taken());
}

} // namespace
