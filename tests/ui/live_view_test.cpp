// View > Live view in the real main window against camsim: pictures one
// after another with their figures, Escape on the screen stops it, and the
// port is closed after; the window is never blocked meanwhile. On the test
// chart the MTF50 map in its places, its order following a tilted lens and
// each place held at its best; on the test card the sharpness named as
// such, over a region dragged on the picture; every figure fits the window
// at its default size.
#include "camsim_process.h"
#include "comm.h"
#include "live_picture.h"
#include "live_trend.h"
#include "live_view.h"
#include "main_frame_fixture.h"
#include "run_program.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/stattext.h>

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

    // camsim started with `args`, the live view opened on it.
    LiveView* OpenLiveView(const std::vector<std::string>& args) {
        if (!camsim_.Start(args) || !WriteSystemIni(dir_.path().string(), camsim_.Port()))
            return nullptr;
        wxCommandEvent open(wxEVT_MENU, XRCID("ID_VIEW_LIVE_VIEW_MENU"));
        frame_->GetEventHandler()->ProcessEvent(open);
        return frame_->LiveViewWindow();
    }
    // The resolution choice's item: 0 80 x 60 ... 3 640 x 480.
    void ChooseResolution(int item) {
        wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice)
            ->SetSelection(item);
    }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    CamSimProcess camsim_;
};

// Every figure and its label lies inside the window's client area, and no
// text is wider or taller than its control (a cut one would be).
void ExpectFiguresFit(LiveView* view) {
    const wxRect client(wxPoint(0, 0), view->GetClientSize());
    for (wxStaticText* label : view->FigureLabels()) {
        const std::string text = label->GetLabel().utf8_string();
        SCOPED_TRACE(text);
        ASSERT_TRUE(label->IsShown());
        const wxRect r = label->GetRect();
        EXPECT_TRUE(client.Contains(r)) << "control at " << r.x << "," << r.y << " " << r.width
                                        << " x " << r.height << ", window " << client.width
                                        << " x " << client.height;
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        const wxSize extent = dc.GetMultiLineTextExtent(label->GetLabel());
        EXPECT_LE(extent.x, r.width);
        EXPECT_LE(extent.y, r.height);
    }
}

TEST_F(LiveViewInWindow, ShowsPicturesWithFiguresAndEscapeStopsWithThePortClosed) {
    LiveView* view = OpenLiveView({"--picture-fault", "focus-drift=3,6"});
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Running());

    // Three pictures, each shown with its figures as it arrives; the window
    // goes on handling events all the while (PumpUntil is its event loop).
    ASSERT_TRUE(testutil::PumpUntil([&] { return view->Figures().Pictures() >= 3; }, 120s))
        << view->StatusText().utf8_string();
    EXPECT_EQ(view->Figures().Failures(), 0);
    EXPECT_NE(view->ValueText(), L"\u2013");
    EXPECT_EQ(view->Figures().Trend().size(), static_cast<size_t>(view->Figures().Pictures()));
    EXPECT_GE(view->Figures().Best(), view->Figures().Value());
    // The drifting focus shows in the trend: not every picture is as sharp.
    const auto& trend = view->Figures().Trend();
    EXPECT_LT(*std::min_element(trend.begin(), trend.end()), view->Figures().Best());
    // Not the chart: the figure is the card's sharpness, named for what it
    // is, with no map.
    EXPECT_EQ(view->TitleText(),
              "sharpness (Laplacian variance, relative)\nwhole picture");
    EXPECT_FALSE(view->MapShown());
    EXPECT_NE(view->BestText().Find("% of best"), wxNOT_FOUND);
    EXPECT_NE(view->CountsText().Find("pictures/s"), wxNOT_FOUND);
    ExpectFiguresFit(view);

    testutil::XConnection x;
    const testutil::XWindowId w = x.WaitForWindow("Live view", 5s);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(testutil::PressKeys(w, "Escape"));
    ASSERT_TRUE(testutil::PumpUntil([&] { return !view->Running(); }, 60s));
    EXPECT_FALSE(view->PortOpen());
    EXPECT_FALSE(gComm.isOpen);
    EXPECT_EQ(view->StatusText(), L"Stopped \u00b7 the port is closed");
    // The capture the stop cut short is no failure.
    EXPECT_EQ(view->Figures().Failures(), 0);
    EXPECT_EQ(view->CountsText().Find("failed"), wxNOT_FOUND) << view->CountsText().utf8_string();
    const long pictures = view->Figures().Pictures();
    testutil::PumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(view->Figures().Pictures(), pictures) << "captures went on after the stop";

    // The picture command has the port again.
    frame_->TakePhotograph();
    ASSERT_NE(frame_->LastCapture(), nullptr);
    EXPECT_TRUE(frame_->LastCapture()->Taken());
}

// The test chart through a lens tilted towards the top-left, its focus
// drifting: the map shows five figures in their places, the top-left
// lowest; each place and the main figure hold their best while the focus
// drifts away from it.
TEST_F(LiveViewInWindow, ChartMapFollowsATiltedLensAndHoldsEachBest) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer camsim renders a tilted, drifting lens too slowly
    // for the camera's 2 s answer on a loaded machine; the view's threads are
    // the other cases' here, and this one runs in the other builds.
    GTEST_SKIP() << "the tilted lens renders too slowly under ThreadSanitizer";
#endif
    ChooseResolution(2); // 320 x 240
    LiveView* view = OpenLiveView({"--chart", "--picture-fault", "tilt=3",
                                   "--picture-fault", "focus-drift=1.5,4"});
    ASSERT_NE(view, nullptr);
    // Four pictures: sharp, softer, the softest, softer again.
    ASSERT_TRUE(testutil::PumpUntil([&] { return view->Figures().Pictures() >= 4; }, 120s))
        << view->StatusText().utf8_string();
    const LiveFigures& f = view->Figures();
    ASSERT_TRUE(f.Chart()) << view->TitleText().utf8_string();
    EXPECT_TRUE(view->MapShown());
    EXPECT_EQ(view->TitleText(),
              "MTF50 centre, cycles/pixel (slanted edge)\nthe chart's centre square");
    EXPECT_EQ(view->ValueText(), wxString::FromUTF8(f.Number(f.Value())));

    namespace chart = picture::chart;
    EXPECT_EQ(f.WorstCorner(), chart::kTopLeft);
    for (int p = chart::kTopRight; p < chart::kPlaces; ++p)
        EXPECT_LT(f.PlaceValue(chart::kTopLeft), f.PlaceValue(p)) << PlaceWords(p);
    // Each place: its words, its figure with the unit, its best.
    for (int p = 0; p < chart::kPlaces; ++p) {
        SCOPED_TRACE(PlaceWords(p));
        const wxString text = view->PlaceLabel(p)->GetLabel();
        EXPECT_TRUE(text.StartsWith(PlaceWords(p))) << text.utf8_string();
        EXPECT_NE(text.Find(wxString::FromUTF8(f.Number(f.PlaceValue(p)) + " cycles/pixel")),
                  wxNOT_FOUND)
            << text.utf8_string();
        EXPECT_NE(text.Find("of best " + wxString::FromUTF8(f.Number(f.PlaceBest(p)))),
                  wxNOT_FOUND)
            << text.utf8_string();
        EXPECT_GE(f.PlaceBest(p), f.PlaceValue(p));
    }
    // In their places: the corners round the centre as on the chart.
    auto rect = [&](int p) { return view->PlaceLabel(p)->GetRect(); };
    const wxRect centre = rect(chart::kCentre);
    EXPECT_LT(rect(chart::kTopLeft).GetRight(), centre.GetLeft());
    EXPECT_LT(rect(chart::kTopLeft).GetBottom(), centre.GetTop());
    EXPECT_GT(rect(chart::kTopRight).GetLeft(), centre.GetRight());
    EXPECT_LT(rect(chart::kTopRight).GetBottom(), centre.GetTop());
    EXPECT_LT(rect(chart::kBottomLeft).GetRight(), centre.GetLeft());
    EXPECT_GT(rect(chart::kBottomLeft).GetTop(), centre.GetBottom());
    EXPECT_GT(rect(chart::kBottomRight).GetLeft(), centre.GetRight());
    EXPECT_GT(rect(chart::kBottomRight).GetTop(), centre.GetBottom());

    // Peak hold: the best is the sharp first picture's, above what the
    // drift made of the later ones, and the percentage says how far.
    const auto& trend = f.Trend();
    EXPECT_EQ(f.Best(), *std::max_element(trend.begin(), trend.end()));
    EXPECT_GT(f.Best(), *std::min_element(trend.begin(), trend.end()));
    EXPECT_EQ(view->BestText(),
              wxString::FromUTF8(f.BestText()));
    EXPECT_EQ(view->Trend()->AxisHigh(), wxString::FromUTF8(f.Number(f.Best())));
    ExpectFiguresFit(view);
}

// On the test card the sharpness is taken over a region dragged on the
// picture, and a right-click gives the whole picture back.
TEST_F(LiveViewInWindow, RegionDraggedOnThePictureIsWhereTheSharpnessIsTaken) {
    ChooseResolution(1); // 160 x 120
    LiveView* view = OpenLiveView({});
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(testutil::PumpUntil([&] { return view->Figures().Pictures() >= 1; }, 120s))
        << view->StatusText().utf8_string();
    LivePicture* pic = view->Picture();
    EXPECT_FALSE(view->WholePictureButton()->IsEnabled());

    // A drag from picture pixel (20, 10) to (100, 70), as the mouse does it.
    auto mouse = [&](wxEventType type, wxPoint at) {
        wxMouseEvent e(type);
        e.SetPosition(at);
        e.SetEventObject(pic);
        e.m_leftDown = type != wxEVT_LEFT_UP;
        pic->GetEventHandler()->ProcessEvent(e);
    };
    mouse(wxEVT_LEFT_DOWN, pic->PanelPoint(20, 10));
    mouse(wxEVT_MOTION, pic->PanelPoint(60, 40));
    mouse(wxEVT_LEFT_UP, pic->PanelPoint(100, 70));
    ASSERT_TRUE(pic->Region().has_value());
    EXPECT_NEAR(pic->Region()->x0, 20, 1);
    EXPECT_NEAR(pic->Region()->y1, 70, 1);
    EXPECT_TRUE(view->WholePictureButton()->IsEnabled());
    // The next picture is measured there, and the card says so.
    ASSERT_TRUE(testutil::PumpUntil(
        [&] { return view->Figures().Measure().scope.rfind("region ", 0) == 0; }, 120s));
    EXPECT_NE(view->TitleText().Find("sharpness (Laplacian variance, relative)\nregion "),
              wxNOT_FOUND)
        << view->TitleText().utf8_string();
    ExpectFiguresFit(view);

    mouse(wxEVT_RIGHT_UP, pic->PanelPoint(50, 50));
    EXPECT_FALSE(pic->Region().has_value());
    ASSERT_TRUE(testutil::PumpUntil(
        [&] { return view->Figures().Measure().scope == "whole picture"; }, 120s));
}

} // namespace
