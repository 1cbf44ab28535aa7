// Setup > Check connection in the window, in process under the X display,
// against camsim: the steps shown as they come, the headline, the line for
// the settings file offered (never written) when the camera answers at
// another speed, and Cancel while the board is waited for, which still
// closes the port.
#include "camsim_process.h"
#include "comm.h"
#include "link_check_dlg.h"
#include "serial_port_dialog.h"
#include "main_frame_fixture.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>

TARVIK_WX_TEST_ENVIRONMENT();

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Lets the check dialog run as the user sees it and looks at it from a timer
// inside its modal loop: `act` is called on every tick with the dialog and
// returns true once it has ended the dialog (or asked it to end).
class CheckWatcher : public wxModalDialogHook {
public:
    explicit CheckWatcher(std::function<bool(LinkCheckDlg*)> act) : act_(std::move(act)) {
        Register();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    }
    ~CheckWatcher() override { Unregister(); }

    LinkCheckDlg* dialog = nullptr;
    bool timedOut = false;
    std::vector<wxString> stepTextSeen;    // the step text at each tick while running
    std::vector<wxString> activitiesShown; // every activity the dialog showed, in order
    wxString lastText;                     // the step text when the dialog ended
    LinkCheckResult lastResult;
    wxString firstHeadline; // the headline as the dialog came up

protected:
    int Enter(wxDialog* dlg) override {
        if (auto* d = dynamic_cast<LinkCheckDlg*>(dlg)) {
            dialog = d;
            firstHeadline = d->Headline()->GetLabel();
            start_ = Clock::now();
            timer_.Start(20);
        }
        return wxID_NONE; // shown as usual
    }
    void Exit(wxDialog* dlg) override {
        if (dlg != dialog)
            return;
        timer_.Stop();
        // What the dialog showed when it ended, and the check's result.
        lastText = dialog->StepText()->GetValue();
        lastResult = dialog->Result();
        activitiesShown = dialog->ActivitiesShown();
    }

private:
    void Tick() {
        if (done_)
            return;
        if (!dialog->Finished())
            stepTextSeen.push_back(dialog->StepText()->GetValue());
        // A generous deadline for a check that would otherwise hang for ever.
        if (Clock::now() - start_ > std::chrono::seconds(90)) {
            timedOut = done_ = true;
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        done_ = act_(dialog);
    }

    std::function<bool(LinkCheckDlg*)> act_;
    wxTimer timer_;
    Clock::time_point start_;
    bool done_ = false;
};

void Click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

class LinkCheckWindowTest : public MainFrameFixture {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(dir_.path());
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
    }
    void TearDown() override {
        CloseFrame();
        fs::current_path(oldCwd_);
    }

    void Direct() { frame_->GetMenuBar()->Check(XRCID("ID_SETUP_BOARD_EVAL_MENU"), true); }

    // Setup > Check connection, as the menu sends it; returns when the
    // dialog has ended.
    void ChooseCheckConnection() {
        wxCommandEvent event(wxEVT_MENU, XRCID("ID_SETUP_CHECK_CONNECTION_MENU"));
        event.SetEventObject(frame_);
        frame_->ProcessWindowEvent(event);
    }

    // Ends a finished dialog with its own button, after recording it.
    std::function<bool(LinkCheckDlg*)> CloseWhenFinished() {
        return [this](LinkCheckDlg* d) {
            if (!d->Finished())
                return false;
            finalText = d->StepText()->GetValue();
            headline = d->Headline()->GetLabel();
            fixShown = d->FixText()->IsShown() && d->CopyFixButton()->IsShown();
            fixText = d->FixText()->GetValue();
            buttonLabel = d->CloseButton()->GetLabel();
            activityAtEnd = d->Activity();
            result = d->Result();
            if (fixShown)
                Click(d->CopyFixButton()); // copies, changes no file
            Click(d->CloseButton());
            return true;
        };
    }

    testutil::TempDir dir_;
    fs::path oldCwd_;
    CamSimProcess camsim;
    wxString finalText, headline, fixText, buttonLabel, activityAtEnd;
    bool fixShown = false;
    LinkCheckResult result;
};

TEST_F(LinkCheckWindowTest, TheMenuItemIsInSetup) {
    wxMenuBar* bar = frame_->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    wxMenu* menu = nullptr;
    wxMenuItem* item = bar->FindItem(XRCID("ID_SETUP_CHECK_CONNECTION_MENU"), &menu);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabelText(), "Check Connection...");
    EXPECT_EQ(menu, bar->GetMenu(bar->FindMenu("Setup")));
}

TEST_F(LinkCheckWindowTest, GoodBoardShowsEveryStepAndClosesThePort) {
    ASSERT_TRUE(camsim.Start({}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim.Port()));
    CheckWatcher watcher(CloseWhenFinished());
    ChooseCheckConnection();
    ASSERT_NE(watcher.dialog, nullptr) << "no check dialog came up";
    EXPECT_FALSE(watcher.timedOut);
    EXPECT_EQ(result.outcome, LinkOutcome::CameraAnswered);
    // Its ellipsis is UTF-8 in a program that sets no locale: converted as
    // such, or the headline would come up empty.
    EXPECT_EQ(watcher.firstHeadline,
              wxString::FromUTF8("Checking the link to the camera board\u2026"));
    EXPECT_EQ(headline, "The board answered: the link works.");
    EXPECT_EQ(buttonLabel, "Close");
    EXPECT_FALSE(fixShown);
    for (const char* part :
         {"Settings file — OK\n", "Device — OK\n", "Line settings — OK\n", "Modem — skipped\n",
          "Camera — OK\n    The board acknowledged the '=' command.\n",
          "Leaving the link — OK\n    The port was closed; no picture was taken.\n"})
        EXPECT_NE(finalText.find(wxString::FromUTF8(part)), wxString::npos) << part << "\n"
                                                                            << finalText.utf8_str();
    // The steps came one after the other, not all at the end.
    bool partial = false;
    for (const wxString& seen : watcher.stepTextSeen)
        partial |= seen.Contains("Settings file") && !seen.Contains("Leaving the link");
    EXPECT_TRUE(partial) << "the dialog showed no step before the end";
    EXPECT_FALSE(gComm.isOpen);
}

TEST_F(LinkCheckWindowTest, CameraAtAnotherSpeedOffersTheLineAndLeavesTheFile) {
    ASSERT_TRUE(camsim.Start({"--speed", "19200"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim.Port(), {"Speed=9600"}));
    const std::string before = testutil::ReadFile(dir_.path() / "system.ini");
    Direct();
    CheckWatcher watcher(CloseWhenFinished());
    ChooseCheckConnection();
    ASSERT_NE(watcher.dialog, nullptr);
    EXPECT_FALSE(watcher.timedOut);
    EXPECT_EQ(result.outcome, LinkOutcome::OtherSpeed);
    EXPECT_EQ(headline, "The camera answers at 19200 bit/s, not at 9600: change the speed.");
    EXPECT_TRUE(fixShown);
    EXPECT_EQ(fixText, "Speed=19200");
    EXPECT_EQ(testutil::ReadFile(dir_.path() / "system.ini"), before);
    EXPECT_FALSE(gComm.isOpen);
    // While the steps ran the dialog said what each was doing: the sync at
    // the speed set counting its attempts, each one in turn, then the
    // search at the others; nothing once it ended.
    std::vector<long> counted;
    bool search = false;
    for (const wxString& seen : watcher.activitiesShown) {
        wxString rest;
        if (seen.StartsWith("Camera: SYNC ", &rest)) {
            long attempt = 0;
            EXPECT_TRUE(rest.BeforeFirst(' ').ToLong(&attempt)) << seen;
            EXPECT_EQ(rest.AfterFirst(' '), wxString::FromUTF8("of 60 \u2026")) << seen;
            counted.push_back(attempt);
        }
        search |= seen.StartsWith("Other speeds: SYNC at ");
    }
    std::vector<long> eachAttempt(60);
    std::iota(eachAttempt.begin(), eachAttempt.end(), 1);
    EXPECT_EQ(counted, eachAttempt) << "the camera step did not count its attempts one by one";
    EXPECT_TRUE(search) << "the speed search never said which speed it tried";
    EXPECT_EQ(activityAtEnd, "");
}

// "Use 19200" ends the check and opens Setup > Serial Port with the speed
// found in its field, as if typed: Save there writes it.
TEST_F(LinkCheckWindowTest, UseTheFoundSpeedFillsTheSerialPortDialog) {
    ASSERT_TRUE(camsim.Start({"--speed", "19200"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim.Port(), {"Speed=9600"}));
    Direct();
    wxString useLabel;
    CheckWatcher watcher([&](LinkCheckDlg* d) {
        if (!d->Finished())
            return false;
        useLabel = d->UseSpeedButton()->IsShown() ? d->UseSpeedButton()->GetLabelText() : "";
        Click(d->UseSpeedButton());
        return true;
    });
    // The serial port dialog that follows: what it holds, then Save.
    struct SerialAnswer : wxModalDialogHook {
        SerialAnswer() { Register(); }
        ~SerialAnswer() override { Unregister(); }
        int Enter(wxDialog* dlg) override {
            auto* d = dynamic_cast<SerialPortDialog*>(dlg);
            if (d == nullptr)
                return wxID_NONE;
            speed = d->SpeedBox()->GetValue();
            saved = d->Save(&error);
            return wxID_OK;
        }
        void Exit(wxDialog*) override {}
        wxString speed;
        bool saved = false;
        std::string error;
    } serial;
    ChooseCheckConnection();
    EXPECT_FALSE(watcher.timedOut);
    EXPECT_EQ(useLabel, "Use 19200");
    EXPECT_EQ(serial.speed, "19200") << "no serial port dialog, or not with the speed found";
    EXPECT_TRUE(serial.saved) << serial.error;
    const std::string ini = testutil::ReadFile(dir_.path() / "system.ini");
    EXPECT_NE(ini.find("Speed=19200"), std::string::npos) << ini;
    EXPECT_FALSE(gComm.isOpen);
}

TEST_F(LinkCheckWindowTest, CancelWhileTheBoardIsAwaitedStillClosesThePort) {
    ASSERT_TRUE(camsim.Start({"--fault", "silent"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), camsim.Port()));
    bool cancelled = false;
    CheckWatcher watcher([&](LinkCheckDlg* d) {
        // Cancel once the port is open and the board is being waited for.
        if (!cancelled &&
            d->StepText()->GetValue().Contains(wxString::FromUTF8("Modem — skipped"))) {
            Click(d->CloseButton());
            cancelled = true;
        }
        return false; // the dialog ends itself once the check has stopped
    });
    ChooseCheckConnection();
    ASSERT_NE(watcher.dialog, nullptr);
    EXPECT_FALSE(watcher.timedOut) << "Cancel did not end the dialog";
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(watcher.lastResult.outcome, LinkOutcome::Cancelled);
    for (const char* part : {"Camera — skipped\n    The wait for the board was cancelled.\n",
                             "Leaving the link — OK\n    The port was closed; no picture was "
                             "taken.\n"})
        EXPECT_NE(watcher.lastText.find(wxString::FromUTF8(part)), wxString::npos)
            << part << "\n"
            << watcher.lastText.utf8_str();
    EXPECT_FALSE(gComm.isOpen);
}

} // namespace
