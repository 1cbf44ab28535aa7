// The main window built from the real resource file, shown on the X display.
// Pixels are read back from the X server, since GTK window DCs cannot be.
#include "main_frame_fixture.h"
#include "capture_open.h"
#include "picture_area.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
using testutil::PumpEvents;
using testutil::PumpUntil;
using testutil::Rgb;
namespace fs = std::filesystem;
using testutil::RgbImage;

// A picture whose every pixel differs from its neighbours, so that any
// shift, scaling or stray background shows.
Rgb PatternAt(int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x * 3 + 1), static_cast<std::uint8_t>(y * 5 + 2),
               static_cast<std::uint8_t>((x / 40) * 30 + (y / 40) * 7 + 3)};
}

wxBitmap* MakePicture(int width, int height) {
    wxImage img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c = PatternAt(x, y);
            img.SetRGB(x, y, c.r, c.g, c.b);
        }
    return new wxBitmap(img, 24);
}

class MainFrmTest : public MainFrameFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ShowFrame()); }
    void TearDown() override { CloseFrame(); }

    // The picture area as the X server shows it.
    RgbImage GrabArea() {
        PictureArea* area = frame_->Pictures();
        const wxPoint origin = area->ClientToScreen(wxPoint(0, 0));
        const wxSize size = area->GetClientSize();
        return x_.GrabScreen(origin.x, origin.y, size.x, size.y);
    }

    // The area's background: the system's colour for a window's face.
    Rgb Background() const {
        const wxColour c = frame_->Pictures()->GetBackgroundColour();
        return Rgb{c.Red(), c.Green(), c.Blue()};
    }

    // Whether the area shows the picture (width x height, pattern) at 1:1
    // where the area says it drew it, and outside its frame only the
    // background (no strip: nothing was captured).
    bool ShowsPicture(const RgbImage& shot, int width, int height, std::string* why) {
        const wxRect at = frame_->Pictures()->PictureRect();
        if (shot.empty() || at.GetSize() != wxSize(width, height)) {
            *why = "no pixels, or the picture's rectangle is " + std::to_string(at.width) + " x " +
                   std::to_string(at.height);
            return false;
        }
        const wxRect framed = wxRect(at).Inflate(1);
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const Rgb got = shot.At(x, y);
                if (framed.Contains(x, y) && !at.Contains(x, y)) {
                    if (got == Background()) {
                        *why = "no frame at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                        return false;
                    }
                    continue;
                }
                const Rgb want = at.Contains(x, y) ? PatternAt(x - at.x, y - at.y) : Background();
                if (got != want) {
                    *why = "area pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") is " + std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                           std::to_string(got.b) + ", expected " + std::to_string(want.r) + "," +
                           std::to_string(want.g) + "," + std::to_string(want.b);
                    return false;
                }
            }
        return true;
    }

    bool WaitForPicture(int width, int height, std::string* why) {
        return PumpUntil([&] { return ShowsPicture(GrabArea(), width, height, why); }, 5s);
    }
};

// The centre of `r` lies within a pixel or two of the centre of `room`.
::testing::AssertionResult CentredIn(const wxRect& r, const wxRect& room) {
    const double dx = (r.x + r.width / 2.0) - (room.x + room.width / 2.0);
    const double dy = (r.y + r.height / 2.0) - (room.y + room.height / 2.0);
    if (std::abs(dx) <= 1.5 && std::abs(dy) <= 1.5)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "centre off by " << dx << ", " << dy;
}

TEST_F(MainFrmTest, ResourceNamesAreAllThere) {
    ASSERT_NE(frame_->GetToolBar(), nullptr);
    ASSERT_NE(frame_->GetMenuBar(), nullptr);
    EXPECT_EQ(frame_->GetTitle(), "TARVIK Test Software");
    EXPECT_EQ(frame_->GetSize(), wxSize(650, 550));

    auto* res = wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice);
    auto* type = wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice);
    ASSERT_NE(res, nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(res->GetCount(), 4u);
    EXPECT_EQ(res->GetSelection(), 2);
    EXPECT_EQ(type->GetCount(), 6u);
    EXPECT_EQ(type->GetSelection(), 5);
    EXPECT_EQ(type->GetString(5), "JPEG");
    auto* status = wxDynamicCast(frame_->FindWindow(XRCID("ID_STATUSBAR")), wxStatusBar);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(frame_->GetStatusBar(), status);

    wxToolBar* tools = frame_->GetToolBar();
    for (const char* name : {"ID_MAIN_TOOL_SNAP", "ID_MAIN_SAVE_TOOL", "ID_MAIN_TOOL_DTR"}) {
        const wxToolBarToolBase* tool = tools->FindById(XRCID(name));
        ASSERT_NE(tool, nullptr) << name;
        EXPECT_TRUE(tool->GetBitmap().IsOk()) << name;
        EXPECT_FALSE(tool->GetShortHelp().empty()) << name;
    }
    EXPECT_TRUE(tools->FindById(XRCID("ID_MAIN_TOOL_DTR"))->CanBeToggled());

    wxMenuBar* menus = frame_->GetMenuBar();
    for (const char* name : {"ID_MAIN_TOOL_SNAP", "ID_MAIN_SAVE_TOOL", "ID_HELP_MENU_ABOUT"})
        EXPECT_NE(menus->FindItem(XRCID(name)), nullptr) << name;
    EXPECT_NE(menus->FindItem(wxID_EXIT), nullptr);
    wxMenuItem* board = menus->FindItem(XRCID("ID_SETUP_BOARD_EVAL_MENU"));
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->IsCheckable());
    EXPECT_FALSE(board->IsChecked());

    // An escaping slip in the resource shows up as markup in a menu's text
    // ("Capture &amp;Details...amp;details..."): every label must read clean.
    for (size_t m = 0; m < menus->GetMenuCount(); ++m) {
        for (const wxMenuItem* item : menus->GetMenu(m)->GetMenuItems()) {
            if (item->IsSeparator())
                continue;
            const wxString label = item->GetItemLabelText();
            EXPECT_FALSE(label.Contains("amp;") || label.Contains("<") || label.Contains(">"))
                << label;
        }
    }
    EXPECT_EQ(menus->FindItem(XRCID("ID_VIEW_CAPTURE_DETAILS_MENU"))->GetItemLabelText(),
              "Capture Details...");
    // Take Picture names its key; every label is in one capitalisation.
    EXPECT_EQ(menus->FindItem(XRCID("ID_MAIN_TOOL_SNAP"))->GetItemLabel(), "&Take Picture\tSpace");
    for (size_t m = 0; m < menus->GetMenuCount(); ++m)
        for (const wxMenuItem* item : menus->GetMenu(m)->GetMenuItems()) {
            if (item->IsSeparator())
                continue;
            const wxString label = item->GetItemLabelText();
            for (const wxString& word : wxSplit(label, ' ')) {
                if (!word.empty() && word != "at" && word != "a") {
                    EXPECT_TRUE(wxIsupper(word[0]) || !wxIsalpha(word[0])) << label;
                }
            }
        }
}

TEST_F(MainFrmTest, CentredOnTheScreen) {
    const wxRect r = frame_->GetScreenRect();
    const testutil::Geometry screen = x_.ScreenSize();
    EXPECT_EQ(r.x, (screen.width - 650) / 2);
    EXPECT_EQ(r.y, (screen.height - 550) / 2);
}

// The area fills the client area in the system's colour; with no picture
// yet it says how to take one, in the middle of the area.
TEST_F(MainFrmTest, EmptyAreaShowsTheHintCentred) {
    PictureArea* area = frame_->Pictures();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->GetSize(), frame_->GetClientSize());
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    EXPECT_EQ(area->GetBackgroundColour(), face);
    EXPECT_EQ(area->Hint(), "Press Space to take a picture");
    EXPECT_TRUE(area->PictureRect().IsEmpty());
    // Drawn: whatever is not background is the hint, and it is centred.
    wxRect drawn;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const RgbImage shot = GrabArea();
            int minX = shot.width, maxX = -1, minY = shot.height, maxY = -1;
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x)
                    if (shot.At(x, y) != Background()) {
                        minX = std::min(minX, x);
                        maxX = std::max(maxX, x);
                        minY = std::min(minY, y);
                        maxY = std::max(maxY, y);
                    }
            drawn = wxRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
            return maxX >= 0;
        },
        5s))
        << "the area is all one colour: no hint";
    EXPECT_GT(drawn.width, 100) << "a line of text";
    EXPECT_LT(drawn.height, 40);
    // Glyphs are not symmetric: their ink is centred within a few pixels.
    const wxRect room = area->PictureRoom();
    EXPECT_NEAR(drawn.x + drawn.width / 2.0, room.x + room.width / 2.0, 4);
    EXPECT_NEAR(drawn.y + drawn.height / 2.0, room.y + room.height / 2.0, 6);
}

// At 1:1 when it fits, centred in the area, in a frame that is not the
// background (a black edge stands apart), and nothing else drawn.
TEST_F(MainFrmTest, PictureIsDrawnCentredUnscaledInAFrame) {
    gBitmap = MakePicture(200, 150);
    frame_->Refresh();
    std::string why;
    EXPECT_TRUE(WaitForPicture(200, 150, &why)) << why;
    PictureArea* area = frame_->Pictures();
    EXPECT_TRUE(CentredIn(area->PictureRect(), area->PictureRoom()));
    // The room is the area, less a margin: centred in the room is centred
    // in the window.
    EXPECT_TRUE(CentredIn(area->PictureRoom(), wxRect(area->GetClientSize())));
    EXPECT_TRUE(area->Hint().empty());
}

// A picture with a band of its own colour along each edge, so that a cut
// edge shows as a band that is missing.
wxBitmap* MakeBandedPicture(int width, int height) {
    wxImage img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c{128, 128, 128};
            if (y >= height - 16)
                c = Rgb{255, 0, 0}; // bottom
            else if (x >= width - 16)
                c = Rgb{0, 0, 255}; // right
            else if (y < 16)
                c = Rgb{0, 255, 0}; // top
            img.SetRGB(x, y, c.r, c.g, c.b);
        }
    return new wxBitmap(img, 24);
}

// Where the picture shows in the client area: the rows and columns holding
// a pixel of the given colour.
struct Extent {
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
    bool Found() const { return maxX >= 0; }
};
Extent Find(const RgbImage& shot, Rgb colour) {
    Extent e;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.At(x, y) == colour) {
                e.minX = std::min(e.minX, x);
                e.maxX = std::max(e.maxX, x);
                e.minY = std::min(e.minY, y);
                e.maxY = std::max(e.maxY, y);
            }
    return e;
}

// 640 x 480 does not fit the default window's area: it is scaled down to
// fit, whole: its bottom and right bands show inside the area, it stays
// centred, its shape is kept.
TEST_F(MainFrmTest, PictureLargerThanTheWindowIsScaledToFitWhole) {
    PictureArea* area = frame_->Pictures();
    ASSERT_LT(area->PictureRoom().height, 480) << "the default window holds it whole now";
    gBitmap = MakeBandedPicture(640, 480);
    frame_->Refresh();
    Extent top, bottom, right;
    RgbImage shot;
    ASSERT_TRUE(PumpUntil(
        [&] {
            shot = GrabArea();
            top = Find(shot, Rgb{0, 255, 0});
            bottom = Find(shot, Rgb{255, 0, 0});
            right = Find(shot, Rgb{0, 0, 255});
            return top.Found() && bottom.Found() && right.Found();
        },
        5s))
        << "top " << top.Found() << ", bottom " << bottom.Found() << ", right " << right.Found();
    const wxRect room = area->PictureRoom();
    const wxRect shown(top.minX, top.minY, right.maxX - top.minX + 1, bottom.maxY - top.minY + 1);
    EXPECT_EQ(shown, area->PictureRect()) << "drawn elsewhere than the area says";
    EXPECT_TRUE(room.Contains(shown)) << "cut";
    EXPECT_LT(shown.height, 480);
    EXPECT_NEAR(static_cast<double>(shown.width) / shown.height, 640.0 / 480.0, 0.02);
    EXPECT_TRUE(CentredIn(shown, room));
    // It fills the room it has in one direction.
    EXPECT_TRUE(shown.height >= room.height - 1 || shown.width >= room.width - 1)
        << shown.height << " of " << room.height << ", " << shown.width << " of " << room.width;

    // A window large enough shows it at 1:1 again, still centred.
    frame_->SetSize(900, 800);
    ASSERT_TRUE(PumpUntil([&] { return area->PictureRoom().height >= 480; }, 5s));
    ASSERT_TRUE(PumpUntil(
        [&] {
            shot = GrabArea();
            top = Find(shot, Rgb{0, 255, 0});
            bottom = Find(shot, Rgb{255, 0, 0});
            right = Find(shot, Rgb{0, 0, 255});
            return bottom.maxY - top.minY + 1 == 480 && right.maxX - top.minX + 1 == 640;
        },
        5s))
        << "shown " << right.maxX - top.minX + 1 << " x " << bottom.maxY - top.minY + 1;
    EXPECT_TRUE(CentredIn(wxRect(top.minX, top.minY, 640, 480), area->PictureRoom()));
}

TEST_F(MainFrmTest, DtrToolIsPressedAtStartAndAClickOnlyChangesItsLook) {
    wxToolBar* tools = frame_->GetToolBar();
    const int dtr = XRCID("ID_MAIN_TOOL_DTR");
    EXPECT_TRUE(tools->GetToolState(dtr));

    // Find the tool on screen by its lamp, a colour only its picture has.
    const wxRect barRect = tools->GetScreenRect();
    RgbImage bar = x_.GrabScreen(barRect.x, barRect.y, barRect.width, barRect.height);
    int lampX = -1, lampY = -1;
    for (int y = 0; y < bar.height && lampX < 0; ++y)
        for (int x = 0; x < bar.width; ++x)
            if (bar.At(x, y) == Rgb{0x20, 0xC0, 0x20}) {
                lampX = x;
                lampY = y;
                break;
            }
    ASSERT_GE(lampX, 0) << "DTR tool not found on screen";

    const wxSize clientBefore = frame_->GetClientSize();
    for (bool expected : {false, true}) {
        // The lamp sits near the tool's top-right corner: click the middle.
        ASSERT_TRUE(testutil::ClickAt(barRect.x + lampX - 6, barRect.y + lampY + 8));
        EXPECT_TRUE(PumpUntil([&] { return tools->GetToolState(dtr) == expected; }, 5s))
            << "state after click should be " << expected;
        if (!expected) {
            // Released, the tool looks different from its pressed start.
            EXPECT_TRUE(PumpUntil(
                [&] {
                    RgbImage now =
                        x_.GrabScreen(barRect.x, barRect.y, barRect.width, barRect.height);
                    return now.pixels != bar.pixels;
                },
                5s));
        }
    }
    // Nothing else happened: no further window, nothing drawn, same layout.
    EXPECT_EQ(wxTopLevelWindows.size(), 1u);
    EXPECT_EQ(gBitmap, nullptr);
    EXPECT_EQ(frame_->GetClientSize(), clientBefore);
    // Its look is no line's state: its tooltip says so.
    EXPECT_NE(tools->GetToolShortHelp(dtr).Find("no action on the line"), wxNOT_FOUND)
        << tools->GetToolShortHelp(dtr);
}

// The status bar's last field names the port and the line the next capture
// opens, as the settings file and the run give them, from the start.
TEST_F(MainFrmTest, StatusBarNamesThePortAndItsLine) {
    testutil::TempDir dir;
    const fs::path ini = dir.path() / "system.ini";
    std::ofstream(ini) << "[comms]\nPort=pts/77\nSpeed=57600\nParity=even\nStopBits=2\n";
    const wxString oldSettings = gSettingsFile;
    gSettingsFile = wxString::FromUTF8(ini.string());
    frame_->RefreshPortField();
    wxStatusBar* bar = frame_->GetStatusBar();
    auto portField = [&] { return bar->GetStatusText(bar->GetFieldsCount() - 1); };
    // The board run (the item unchecked) opens at 38400 on RS485.
    EXPECT_EQ(portField(), wxString::FromUTF8("pts/77 \u00b7 board \u00b7 38400 8E2 RS485"));
    EXPECT_EQ(frame_->PortFieldText(), portField());
    // The item checked, as the menu sends it: the direct run, as written.
    frame_->GetMenuBar()->Check(XRCID("ID_SETUP_BOARD_EVAL_MENU"), true);
    wxCommandEvent item(wxEVT_MENU, XRCID("ID_SETUP_BOARD_EVAL_MENU"));
    item.SetEventObject(frame_);
    frame_->ProcessWindowEvent(item);
    EXPECT_TRUE(PumpUntil(
        [&] { return portField() == wxString::FromUTF8("pts/77 \u00b7 direct \u00b7 57600 8E2"); },
        5s))
        << portField();
    gSettingsFile = oldSettings;
}

// Checks the About box as the toolkit is asked to show it.
class ExpectAboutBox : public wxExpectModalBase<wxMessageDialog, ExpectAboutBox> {
public:
    explicit ExpectAboutBox(int* seen) : seen_(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        ++*seen_;
        EXPECT_EQ(dlg->GetCaption(), "Information");
        const long style = dlg->GetMessageDialogStyle();
        EXPECT_TRUE(style & wxOK);
        EXPECT_TRUE(style & wxCENTRE);
        EXPECT_FALSE(style & (wxCANCEL | wxYES_NO)) << "only an OK button";
        const wxString text = dlg->GetMessage();
        EXPECT_EQ(text.Freq('\n'), 1) << "two lines: " << text;
        EXPECT_EQ(text.BeforeFirst('\n'), "TARVIK Test Software");
        EXPECT_FALSE(text.AfterFirst('\n').empty());
        // Below: the version and where the settings and pictures are.
        const wxString more = dlg->GetExtendedMessage();
        EXPECT_TRUE(more.StartsWith("Version ")) << more;
        EXPECT_NE(more.Find("\nSettings: /"), wxNOT_FOUND) << more;
        EXPECT_NE(more.Find("\nPictures: " + wxGetCwd()), wxNOT_FOUND) << more;
        return wxID_OK;
    }

private:
    int* seen_;
};

TEST_F(MainFrmTest, AboutShowsOneInformationBox) {
    int seen = 0;
    wxTEST_DIALOG(
        {
            wxCommandEvent about(wxEVT_MENU, XRCID("ID_HELP_MENU_ABOUT"));
            frame_->GetEventHandler()->ProcessEvent(about);
        },
        ExpectAboutBox(&seen));
    EXPECT_EQ(seen, 1);
}

// Closing runs the event loop to its end, with or without a picture shown,
// and releases the picture.
TEST_F(MainFrmTest, ClosingEndsTheEventLoop) {
    for (bool withPicture : {false, true}) {
        SCOPED_TRACE(withPicture ? "with a picture" : "without a picture");
        if (frame_ == nullptr) {
            SetUp();
            ASSERT_NE(frame_, nullptr);
        }
        if (withPicture) {
            gBitmap = MakePicture(64, 48);
            frame_->Refresh();
            std::string why;
            ASSERT_TRUE(WaitForPicture(64, 48, &why)) << why;
        }
        MainFrm* frame = frame_;
        wxTheApp->CallAfter([frame] { frame->Close(); });
        EXPECT_EQ(wxTheApp->OnRun(), 0);
        EXPECT_TRUE(wxTopLevelWindows.empty());
        EXPECT_EQ(gBitmap, nullptr);
        frame_ = nullptr;
    }
}

} // namespace
