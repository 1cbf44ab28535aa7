// The picture command of the main window, in process: which run it asks for,
// what it tells the user, what it shows, how the space key reaches it from
// any control, and the save command. Every modal dialog the command opens is
// answered by a hook that records it, so no camera and no port are needed;
// the end-to-end tests run the real thing.
#include "camdlg.h"
#include "camsim_process.h"
#include "capture_session.h"
#include "comm.h"
#include "gui_process.h"
#include "jpeg_craft.h"
#include "main_frame_fixture.h"
#include "picture_area.h"
#include "port.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::PumpEvents;
using testutil::PumpUntil;

// One modal dialog as the command asked for it.
struct Shown {
    std::string kind; // "message", "capture", "file", "other"
    wxString caption;
    wxString text;
    long style = 0;
    // capture dialog
    int boardFlag = -1, resolutionCode = -1, pictureType = -1;
    int packetSize = -1, ackPauseMs = -1;
    wxWindowID id = wxID_NONE;
    wxSize size;
    // file dialog
    wxString directory, wildcard, filename;
};

// Answers every modal dialog without showing it and records what it was.
class DialogRecorder : public wxModalDialogHook {
public:
    // answer: return value of ShowModal for the dialog just recorded.
    explicit DialogRecorder(std::function<int(wxDialog*, const Shown&)> answer)
        : answer_(std::move(answer)) {
        Register();
    }
    ~DialogRecorder() override { Unregister(); }
    std::vector<Shown> shown;

protected:
    int Enter(wxDialog* dlg) override {
        Shown s;
        if (auto* m = dynamic_cast<wxMessageDialog*>(dlg)) {
            s.kind = "message";
            s.caption = m->GetCaption();
            s.text = m->GetMessage();
            s.style = m->GetMessageDialogStyle();
        } else if (auto* c = dynamic_cast<CamDlg*>(dlg)) {
            s.kind = "capture";
            s.caption = c->GetTitle();
            s.style = c->GetWindowStyleFlag();
            s.boardFlag = c->request.boardFlag();
            s.resolutionCode = c->request.resolutionCode();
            s.pictureType = c->request.pictureType();
            s.packetSize = c->request.transfer.packetSize;
            s.ackPauseMs = c->request.transfer.ackPauseMs;
            s.id = c->GetId();
            s.size = c->GetSize();
            // Answered without running: it must not start a worker at a later
            // idle moment (the command closes the port off the GUI thread
            // while the dialog still exists, and events flow meanwhile), just
            // as a dialog that has run to its end does not.
            c->started = 1;
        } else if (auto* f = dynamic_cast<wxFileDialog*>(dlg)) {
            s.kind = "file";
            s.caption = f->GetMessage();
            s.style = f->GetWindowStyleFlag();
            s.directory = f->GetDirectory();
            s.wildcard = f->GetWildcard();
            s.filename = f->GetFilename();
        } else {
            s.kind = "other";
            s.caption = dlg->GetTitle();
        }
        shown.push_back(s);
        return answer_(dlg, s);
    }
    void Exit(wxDialog*) override {}

private:
    std::function<int(wxDialog*, const Shown&)> answer_;
};

// Collects what goes to the toolkit's log.
class LogCollector : public wxLog {
public:
    std::vector<std::pair<wxLogLevel, wxString>> records;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        records.emplace_back(level, msg);
    }
};

class PictureTest : public MainFrameFixture {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        // A port that does not exist: the command's Open fails at once and
        // nothing real is touched.
        testutil::WriteFile("system.ini", "[comms]\nPort=nosuch\n");
        oldLog_ = wxLog::SetActiveTarget(log_ = new LogCollector);
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
        res_ = wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_RES_CHOICE")), wxChoice);
        type_ = wxDynamicCast(frame_->FindWindow(XRCID("ID_MAIN_TYPE_CHOICE")), wxChoice);
        ASSERT_NE(res_, nullptr);
        ASSERT_NE(type_, nullptr);
    }

    void TearDown() override {
        CloseFrame();
        delete wxLog::SetActiveTarget(oldLog_);
        fs::current_path(oldCwd_);
    }

    void SetBoardItem(bool checked) {
        frame_->GetMenuBar()->Check(XRCID("ID_SETUP_BOARD_EVAL_MENU"), checked);
    }

    // Waits until the picture the window loads is decoded and on display
    // (or refused).
    bool PictureLoaded() {
        return PumpUntil([&] { return !frame_->LoadingPicture(); }, 30s);
    }

    // Whether anything but the background is drawn in the picture area's
    // rectangle at (x, y), w x h, on the screen.
    bool DrawnAt(int x, int y, int w, int h) {
        PictureArea* area = frame_->Pictures();
        const wxColour c = area->GetBackgroundColour();
        const testutil::Rgb background{c.Red(), c.Green(), c.Blue()};
        return PumpUntil(
            [&] {
                const wxPoint at = area->ClientToScreen(wxPoint(x, y));
                const testutil::RgbImage shot = x_.GrabScreen(at.x, at.y, w, h);
                for (const testutil::Rgb& p : shot.pixels)
                    if (p != background)
                        return true;
                return false;
            },
            5s);
    }

    // A JPEG picture of w x h in the working directory.
    static void WriteJpeg(const std::string& name, int w, int h, unsigned char grey) {
        wxImage img(w, h);
        img.SetRGB(wxRect(0, 0, w, h), grey, grey, grey);
        ASSERT_TRUE(img.SaveFile(name, wxBITMAP_TYPE_JPEG));
    }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    wxLog* oldLog_ = nullptr;
    LogCollector* log_ = nullptr;
    wxChoice* res_ = nullptr;
    wxChoice* type_ = nullptr;
};

// Every selection of the two choices, with the board item both ways: the
// codes and the run the capture dialog is given, with no notice before any
// type (raw pictures are shown as JPEG ones are).
TEST_F(PictureTest, ChoicesAndBoardItemGiveTheCapturesCodesAndRun) {
    const int resolutionCodes[] = {1, 3, 5, 7};
    const int typeCodes[] = {1, 2, 3, 5, 6, 7};
    for (bool checked : {false, true})
        for (int r = 0; r < 4; ++r)
            for (int t = 0; t < 6; ++t) {
                SCOPED_TRACE(testing::Message() << "res " << r << " type " << t << " board item "
                                                << (checked ? "checked" : "unchecked"));
                SetBoardItem(checked);
                res_->SetSelection(r);
                type_->SetSelection(t);
                DialogRecorder hook([](wxDialog*, const Shown&) { return wxID_OK; });
                // The capture "succeeds" (wxID_OK is not 0: the command
                // takes it for a failure, which is fine here).
                frame_->TakePhotograph();

                // Every type is shown in the window now: no notice comes
                // first, the capture dialog is the first thing shown.
                const size_t i = 0;
                ASSERT_GT(hook.shown.size(), i);
                const Shown& c = hook.shown[i];
                EXPECT_EQ(c.kind, "capture");
                EXPECT_EQ(c.boardFlag, checked ? 0 : 1);
                EXPECT_EQ(c.resolutionCode, resolutionCodes[r]);
                EXPECT_EQ(c.pictureType, typeCodes[t]);
            }
}

TEST_F(PictureTest, CaptureDialogIsTheCommandsOwn) {
    DialogRecorder hook([](wxDialog*, const Shown&) { return 0; });
    frame_->TakePhotograph();
    ASSERT_EQ(hook.shown.size(), 1u);
    const Shown& c = hook.shown[0];
    EXPECT_EQ(c.kind, "capture");
    EXPECT_EQ(c.id, 10008);
    EXPECT_EQ(c.caption, "Taking photograph...");
    EXPECT_EQ(c.size, wxSize(300, 200));
    const long style = wxCAPTION | wxSTAY_ON_TOP | wxRESIZE_BORDER;
    EXPECT_EQ(c.style & (style | wxSYSTEM_MENU | wxCLOSE_BOX), style);
}

// Result 0 shows "picture.jpg"; any other result says so, keeps the picture
// that was on display, and shows no other box.
TEST_F(PictureTest, ResultDecidesBetweenNewPictureAndFailureBox) {
    WriteJpeg("picture.jpg", 40, 30, 200);
    {
        DialogRecorder hook([](wxDialog*, const Shown&) { return 0; });
        frame_->TakePhotograph();
        EXPECT_EQ(hook.shown.size(), 1u);
    }
    ASSERT_TRUE(PictureLoaded());
    ASSERT_NE(gBitmap, nullptr);
    EXPECT_EQ(gBitmap->GetSize(), wxSize(40, 30));
    const wxBitmap* before = gBitmap;

    for (int result : {1, 2, 99}) {
        SCOPED_TRACE(result);
        WriteJpeg("picture.jpg", 64, 48, 10); // what a failed run may leave
        DialogRecorder hook(
            [result](wxDialog*, const Shown& s) { return s.kind == "capture" ? result : wxID_OK; });
        frame_->TakePhotograph();
        ASSERT_TRUE(PictureLoaded());
        ASSERT_EQ(hook.shown.size(), 2u);
        EXPECT_EQ(hook.shown[1].kind, "message");
        EXPECT_EQ(hook.shown[1].text, "Failed to take the picture");
        EXPECT_EQ(hook.shown[1].caption, "Error");
        EXPECT_TRUE(hook.shown[1].style & wxICON_ERROR);
        EXPECT_EQ(gBitmap, before);
        EXPECT_EQ(gBitmap->GetSize(), wxSize(40, 30));
    }

    // A successful run whose file is not a JPEG: no picture, no message box
    // (the window says why in the picture's place).
    testutil::WriteFile("picture.jpg", "not a picture");
    DialogRecorder hook([](wxDialog*, const Shown&) { return 0; });
    frame_->TakePhotograph();
    ASSERT_TRUE(PictureLoaded());
    EXPECT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(gBitmap, nullptr);
    EXPECT_TRUE(
        frame_->PictureMessage().StartsWith("Not shown: picture.jpg does not decode as a JPEG: "))
        << frame_->PictureMessage();
    // and no file is there at all (a raw picture was taken): no picture and
    // nothing to say
    fs::remove("picture.jpg");
    frame_->TakePhotograph();
    ASSERT_TRUE(PictureLoaded());
    EXPECT_EQ(hook.shown.size(), 2u);
    EXPECT_EQ(gBitmap, nullptr);
    EXPECT_EQ(frame_->PictureMessage(), "");
    PumpEvents();
    for (const auto& [level, text] : log_->records)
        ADD_FAILURE() << "logged: " << text;
}

// The direct run takes its packet size and pause from [capture]; a value
// out of range there is one error box that names it, and no capture. The
// board run does not use them.
TEST_F(PictureTest, CaptureSectionGivesTheDirectRunsTransferOrStopsIt) {
    res_->SetSelection(2);
    type_->SetSelection(5);
    const struct {
        const char* section;
        bool board;
        int packetSize, ackPauseMs; // -1: refused
    } cases[] = {
        {"", false, 200, 50},
        {"[capture]\nPacketSize=512\nAckPause=0\n", false, 512, 0},
        {"[capture]\nPacketSize=513\n", false, -1, -1},
        {"[capture]\nAckPause=abc\n", false, -1, -1},
        {"[capture]\nPacketSize=513\n", true, 200, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + (c.board ? " board" : " direct"));
        testutil::WriteFile("system.ini", std::string("[comms]\nPort=nosuch\n") + c.section);
        SetBoardItem(!c.board);
        DialogRecorder hook(
            [](wxDialog*, const Shown& s) { return s.kind == "capture" ? 0 : wxID_OK; });
        frame_->TakePhotograph();
        ASSERT_EQ(hook.shown.size(), 1u);
        const Shown& s = hook.shown[0];
        if (c.packetSize < 0) {
            EXPECT_EQ(s.kind, "message");
            EXPECT_EQ(s.caption, "Error");
            EXPECT_TRUE(s.style & wxICON_ERROR);
            const std::string key = std::string(c.section).substr(10);
            EXPECT_EQ(s.text.utf8_string().rfind(
                          key.substr(0, key.size() - 1) + " in [capture] of system.ini is ", 0),
                      0u)
                << s.text;
            EXPECT_NE(s.text.Find("allowed"), wxNOT_FOUND) << s.text;
        } else {
            EXPECT_EQ(s.kind, "capture");
            EXPECT_EQ(s.packetSize, c.packetSize);
            EXPECT_EQ(s.ackPauseMs, c.ackPauseMs);
        }
    }
}

TEST_F(PictureTest, ChoiceWithoutSelectionRefusesTheCommand) {
    for (wxChoice* choice : {res_, type_}) {
        SCOPED_TRACE(choice == res_ ? "resolution" : "type");
        res_->SetSelection(2);
        type_->SetSelection(5);
        choice->SetSelection(wxNOT_FOUND);
        DialogRecorder hook([](wxDialog*, const Shown&) { return wxID_OK; });
        frame_->TakePhotograph();
        ASSERT_EQ(hook.shown.size(), 1u) << "no notice and no capture";
        EXPECT_EQ(hook.shown[0].kind, "message");
        EXPECT_EQ(hook.shown[0].caption, "Error");
    }
}

// While the command runs (its dialog is up), a further space key or snap
// command starts nothing.
TEST_F(PictureTest, NoSecondCaptureWhileOneRuns) {
    int captures = 0;
    DialogRecorder hook([&](wxDialog*, const Shown& s) -> int {
        if (s.kind != "capture")
            return wxID_OK;
        ++captures;
        wxKeyEvent space(wxEVT_CHAR_HOOK);
        space.m_keyCode = WXK_SPACE;
        space.SetEventObject(frame_);
        frame_->GetEventHandler()->ProcessEvent(space);
        wxCommandEvent snap(wxEVT_MENU, XRCID("ID_MAIN_TOOL_SNAP"));
        frame_->GetEventHandler()->ProcessEvent(snap);
        return 0;
    });
    frame_->TakePhotograph();
    EXPECT_EQ(captures, 1);
    // and the command is free again afterwards
    wxCommandEvent snap(wxEVT_MENU, XRCID("ID_MAIN_TOOL_SNAP"));
    frame_->GetEventHandler()->ProcessEvent(snap);
    EXPECT_EQ(captures, 2);
}

// A real space key press on the X display reaches the command whichever
// control has the focus; other keys take no picture.
// A modem takes seconds to dial and to hang up. Meanwhile the window goes on
// handling its events (a timer of the window's own keeps ticking) and says
// what it is doing; the command cannot be started a second time, and a
// capture in between is not possible: one call is placed, one is cleared.
TEST_F(PictureTest, WindowStaysAliveWhileTheModemDialsAndHangsUp) {
    CamSimProcess modem;
    const fs::path log = dir_.path() / "wire.log";
    ASSERT_TRUE(modem.Start({"--modem", "--connect-delay", "1500", "--log", log.string()}));
    testutil::WriteFile("system.ini", "[comms]\nPort=" + modem.Port() +
                                          "\nConnection=Modem\nModemInit=ATZ\nTelephone=5550123\n");
    SetBoardItem(true); // the direct run: the only one that dials
    wxStatusBar* status = frame_->GetStatusBar();
    ASSERT_NE(status, nullptr);

    std::map<wxString, int> ticksWhile; // status text -> timer ticks seen with it
    wxTimer timer(frame_);
    frame_->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticksWhile[status->GetStatusText()];
        frame_->TakePhotograph(); // a second command while one runs: nothing
    });
    ASSERT_TRUE(timer.Start(20));
    bool portOpenInDialog = false;
    DialogRecorder hook([&](wxDialog*, const Shown&) {
        portOpenInDialog = gComm.isOpen && gComm.isConnected;
        return 0;
    });
    frame_->TakePhotograph();
    timer.Stop();

    EXPECT_GE(ticksWhile[wxString::FromUTF8("Dialling \u2026")], 5)
        << "the window stood still while dialling";
    EXPECT_GE(ticksWhile[wxString::FromUTF8("Hanging up \u2026")], 5)
        << "the window stood still while hanging up";
    EXPECT_TRUE(portOpenInDialog) << "the capture ran before the call was placed";
    EXPECT_FALSE(gComm.isOpen);
    // The dialog was answered without a run: the summary says so. The
    // report names the number dialled, masked.
    ASSERT_NE(frame_->LastCapture(), nullptr);
    EXPECT_EQ(status->GetStatusText(), "Failed: no capture run took place");
    EXPECT_EQ(frame_->LastCapture()->Report()["line"]["dialled"], "*****23");
    ASSERT_EQ(hook.shown.size(), 1u) << "one capture dialog, no second command";

    // One call placed and cleared: the modem saw one dial command.
    std::string received;
    {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string ms, dir, hex;
            if (words >> ms >> dir && dir == "rx")
                while (words >> hex)
                    received += static_cast<char>(std::stoi(hex, nullptr, 16));
        }
    }
    size_t dials = 0;
    for (size_t at = received.find("ATD"); at != std::string::npos;
         at = received.find("ATD", at + 1))
        ++dials;
    EXPECT_EQ(dials, 1u) << received;
    EXPECT_NE(received.find("ATH"), std::string::npos) << received;
    EXPECT_TRUE(modem.Stop());
}

TEST_F(PictureTest, SpaceKeyFromEveryControlTakesAPicture) {
    struct Target {
        const char* name;
        wxWindow* window;
    };
    const Target targets[] = {
        {"frame", frame_},
        {"resolution choice", res_},
        {"type choice", type_},
        {"tool bar", frame_->GetToolBar()},
    };
    const testutil::XWindowId top = x_.WaitForWindow("TARVIK Test Software", 5s);
    ASSERT_NE(top, 0u);
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        int captures = 0;
        DialogRecorder hook([&](wxDialog*, const Shown& s) -> int {
            captures += s.kind == "capture";
            return 0;
        });
        t.window->SetFocus();
        PumpEvents();
        ASSERT_TRUE(testutil::PressKeys(top, "a"));
        ASSERT_TRUE(testutil::PressKeys(top, "space"));
        EXPECT_TRUE(PumpUntil([&] { return captures > 0; }, 5s));
        PumpEvents();
        EXPECT_EQ(captures, 1);
    }
}

// ---- Showing the picture ---------------------------------------------------

// A picture the decoder refuses (a header claiming 65,500 x 65,500 pixels,
// 12 GB as RGB, in a file of a few hundred bytes; a progressive JPEG with a
// scan repeated thousands of times) is not shown: the window says why in
// its place, opens no box, and shows the next good picture as usual.
TEST_F(PictureTest, RefusedPictureIsNotShownAndTheWindowSaysWhy) {
    const std::vector<uint8_t> progressive = testutil::EncodeJpeg(64, 48, true);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"header claiming 65500 x 65500",
         testutil::ClaimSize(testutil::EncodeJpeg(16, 16, false), 65500, 65500),
         "Not shown: picture.jpg does not decode as a JPEG: a picture of 65500 x 65500 pixels "
         "is too large (at most 4096 x 4096)"},
        {"last scan repeated 5,000 times", testutil::RepeatLastScan(progressive, 5000),
         "Not shown: picture.jpg does not decode as a JPEG: it has more than 100 scans, the "
         "scan limit (a progressive JPEG has about 10)"},
    };
    DialogRecorder hook([](wxDialog*, const Shown&) { return 0; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        testutil::WriteFile("picture.jpg", std::string(c.bytes.begin(), c.bytes.end()));
        frame_->TakePhotograph();
        ASSERT_TRUE(PictureLoaded());
        EXPECT_EQ(gBitmap, nullptr);
        EXPECT_EQ(frame_->PictureMessage(), c.message);
        // At the top of the picture's room, where nothing else is drawn.
        const wxRect room = frame_->Pictures()->PictureRoom();
        EXPECT_TRUE(frame_->Pictures()->PictureRect().IsEmpty());
        EXPECT_TRUE(DrawnAt(room.x + 60, room.y, 240, 20)) << "the reason is not on the screen";

        WriteJpeg("picture.jpg", 40, 30, 200);
        frame_->TakePhotograph();
        ASSERT_TRUE(PictureLoaded());
        ASSERT_NE(gBitmap, nullptr);
        EXPECT_EQ(gBitmap->GetSize(), wxSize(40, 30));
        EXPECT_EQ(frame_->PictureMessage(), "");
    }
    EXPECT_EQ(hook.shown.size(), 2 * std::size(cases)) << "a capture dialog each, no other box";
    PumpEvents();
    for (const auto& [level, text] : log_->records)
        ADD_FAILURE() << "logged: " << text;
}

// Good pictures look as they did when the toolkit's own JPEG loader made
// them: pixel for pixel, in colour (subsampled, odd sizes), grey and
// progressive.
TEST_F(PictureTest, GoodPictureIsShownAsTheToolkitsLoaderMadeIt) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"colour 37 x 23", testutil::EncodeJpeg(37, 23, false)},
        {"grey 40 x 30", testutil::EncodeJpeg(40, 30, false, true)},
        {"progressive 64 x 48", testutil::EncodeJpeg(64, 48, true)},
        {"camera size 640 x 480", testutil::EncodeJpeg(640, 480, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::WriteFile("picture.jpg", std::string(c.bytes.begin(), c.bytes.end()));
        wxImage want;
        ASSERT_TRUE(want.LoadFile("picture.jpg", wxBITMAP_TYPE_JPEG));
        frame_->LoadPicture("picture.jpg");
        ASSERT_TRUE(PictureLoaded());
        ASSERT_NE(gBitmap, nullptr);
        const wxImage got = gBitmap->ConvertToImage();
        ASSERT_EQ(got.GetSize(), want.GetSize());
        const size_t bytes = static_cast<size_t>(want.GetWidth()) * want.GetHeight() * 3;
        EXPECT_TRUE(std::equal(got.GetData(), got.GetData() + bytes, want.GetData()))
            << "the pixels differ from the toolkit's loader's";
    }
}

// A picture that is slow to come (here a FIFO whose writer waits) does not
// hold the window: LoadPicture returns, and the window handles its events,
// while the file is not even written yet; the picture appears once it is
// there. A window that read the file on its GUI thread, at once or later
// from its event queue, would handle nothing until the writer gave up
// waiting and wrote.
// Opens the FIFO `name` for writing and closes it again, which lets a
// reader waiting in its open() go with an end of file.
void ReleaseFifoReader(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

// A picture file that is a FIFO no writer opens (as a hostile folder could
// hold) is refused at once, by name, off the GUI thread; should the decoder
// wait in it, a writer opened after testutil::kHang lets it go and the test
// fails instead of hanging.
TEST_F(PictureTest, PictureThatIsAFifoIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo("picture.jpg", 0600), 0);
    std::atomic<bool> done{false}, released{false};
    std::thread guard([&] {
        if (!testutil::WaitFor([&] { return done.load(); }, testutil::kHang)) {
            released = true;
            ReleaseFifoReader("picture.jpg");
        }
    });
    frame_->LoadPicture("picture.jpg");
    const bool loaded = PictureLoaded();
    done = true;
    guard.join();
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(released.load()) << "the decoder waited in the FIFO for a writer";
    EXPECT_EQ(gBitmap, nullptr);
    EXPECT_EQ(frame_->PictureMessage(),
              "Not shown: 'picture.jpg' is not a regular file (a FIFO)");
}

// What would hold a reader for ever is refused before the port is touched,
// and the window is not frozen meanwhile: a Reference that is a FIFO no
// writer opens, or a system.ini that is one. The settings are read off the
// GUI thread (an event posted before the command is handled before the
// refusal shows), the error box says why, and no picture is taken. Should a
// reader wait in the FIFO, a writer opened after testutil::kHang lets it go
// and the test fails instead of hanging. No port is opened whatever happens:
// the port's device factory makes none.
TEST_F(PictureTest, FifoInTheSettingsIsRefusedAndTheWindowStaysResponsive) {
    res_->SetSelection(0);
    type_->SetSelection(5);
    gComm.SetDeviceFactory([] { return std::unique_ptr<PortDevice>(); });
    const struct {
        const char* name;
        const char* ini; // null: system.ini itself is the FIFO
        const char* fifo;
        const char* says;
    } cases[] = {
        {"reference", "[comms]\nPort=nosuch\n[quality]\nReference=ref.jpg\nMinPsnr=30\n", "ref.jpg",
         "Reference=ref.jpg in [quality] of system.ini cannot be used: './ref.jpg' is not a "
         "regular file (a FIFO)\nThe picture was not taken."},
        {"settings file", nullptr, "system.ini",
         "system.ini is not a regular file (a FIFO)\nThe picture was not taken."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("system.ini");
        if (c.ini)
            testutil::WriteFile("system.ini", c.ini);
        ASSERT_EQ(mkfifo(c.fifo, 0600), 0);
        std::atomic<bool> done{false}, released{false};
        std::thread guard([&] {
            if (!testutil::WaitFor([&] { return done.load(); }, testutil::kHang)) {
                released = true;
                ReleaseFifoReader(c.fifo);
            }
        });
        bool posted = false, postedBeforeBox = false;
        frame_->CallAfter([&] { posted = true; });
        DialogRecorder hook([&](wxDialog*, const Shown&) {
            postedBeforeBox = posted;
            return wxID_OK;
        });
        frame_->TakePhotograph();
        done = true;
        guard.join();
        EXPECT_FALSE(released.load()) << "the window waited in the FIFO for a writer";
        ASSERT_EQ(hook.shown.size(), 1u);
        EXPECT_EQ(hook.shown[0].kind, "message");
        EXPECT_EQ(hook.shown[0].caption, "Error");
        EXPECT_EQ(hook.shown[0].text.utf8_string(), c.says);
        EXPECT_TRUE(postedBeforeBox) << "the window handled no event while the settings were read";
        EXPECT_FALSE(fs::exists("picture.jpg"));
        fs::remove(c.fifo);
    }
    gComm.SetDeviceFactory(nullptr);
}

// ---- Save ----------------------------------------------------------------

// Picks a path in the (never shown) save dialog as a user would. GTK's file
// chooser takes the folder asynchronously: GetPath is empty until it has.
void ChoosePath(wxDialog* dlg, const fs::path& path) {
    auto* f = static_cast<wxFileDialog*>(dlg);
    f->SetPath(path.string());
    EXPECT_TRUE(PumpUntil([&] { return f->GetPath() == path.string(); }, 5s)) << f->GetPath();
}

TEST_F(PictureTest, SaveCopiesThePictureAndReplacesAnExistingFile) {
    WriteJpeg("picture.jpg", 16, 16, 100);
    const std::string picture = testutil::ReadFile("picture.jpg");
    const fs::path out = dir_.path() / "saved" / "copy.jpg";
    fs::create_directory(out.parent_path());
    testutil::WriteFile(out, "an older file");
    const fs::path cwd = fs::current_path();

    DialogRecorder hook([&](wxDialog* dlg, const Shown&) {
        ChoosePath(dlg, out);
        return wxID_OK;
    });
    wxCommandEvent save(wxEVT_MENU, XRCID("ID_MAIN_SAVE_TOOL"));
    frame_->GetEventHandler()->ProcessEvent(save);

    ASSERT_EQ(hook.shown.size(), 1u) << "no question before replacing the file";
    const Shown& f = hook.shown[0];
    EXPECT_EQ(f.kind, "file");
    EXPECT_EQ(f.caption, "Save Picture");
    EXPECT_EQ(f.wildcard, "JPEG files (*.jpg)|*.jpg");
    EXPECT_EQ(f.filename, "");
    EXPECT_EQ(fs::path(f.directory.ToStdString()), cwd) << "opens in the working directory";
    EXPECT_TRUE(f.style & wxFD_SAVE);
    EXPECT_FALSE(f.style & wxFD_OVERWRITE_PROMPT);
    EXPECT_FALSE(f.style & wxFD_CHANGE_DIR);

    EXPECT_EQ(testutil::ReadFile(out), picture);
    EXPECT_EQ(fs::current_path(), cwd);
    EXPECT_EQ(testutil::ReadFile("picture.jpg"), picture);
}

TEST_F(PictureTest, SaveBeforeAnyPictureGivesOnlyTheCopyError) {
    const fs::path out = dir_.path() / "copy.jpg";
    DialogRecorder hook([&](wxDialog* dlg, const Shown& s) {
        if (s.kind == "file")
            ChoosePath(dlg, out);
        return wxID_OK;
    });
    wxCommandEvent save(wxEVT_MENU, XRCID("ID_MAIN_SAVE_TOOL"));
    frame_->GetEventHandler()->ProcessEvent(save);
    PumpEvents();
    EXPECT_EQ(hook.shown.size(), 1u) << "nothing but the file dialog";
    EXPECT_FALSE(fs::exists(out));
    // The toolkit's own copy error (its wording depends on the toolkit's
    // version), and nothing else.
    ASSERT_EQ(log_->records.size(), 1u);
    EXPECT_EQ(log_->records[0].first, wxLOG_Error);
    EXPECT_TRUE(log_->records[0].second.Contains("'picture.jpg'")) << log_->records[0].second;
}

TEST_F(PictureTest, CancelledSaveDoesNothing) {
    WriteJpeg("picture.jpg", 16, 16, 100);
    DialogRecorder hook([&](wxDialog* dlg, const Shown&) {
        ChoosePath(dlg, dir_.path() / "copy.jpg");
        return wxID_CANCEL;
    });
    wxCommandEvent save(wxEVT_MENU, XRCID("ID_MAIN_SAVE_TOOL"));
    frame_->GetEventHandler()->ProcessEvent(save);
    EXPECT_EQ(hook.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(dir_.path() / "copy.jpg"));
    EXPECT_TRUE(log_->records.empty());
}

} // namespace
