/*
 * Runs a link check on a worker thread and shows its progress and outcome in a dialog. The
 * constructor builds the controls, wires the handlers and starts the thread last. Activities,
 * steps and the final result are then posted with CallAfter, so the methods that touch the
 * controls and `finished` run in the GUI thread and need no lock. OnFinished takes over the result
 * and joins the worker. Requests to close go through RequestEnd, which ends the dialog at once
 * after the check, and before that cancels the check and leaves the ending to OnFinished.
 */
#include "link_check_dlg.h"

#include "utf8.h"
#include "verdict_colours.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <cctype>
#include <string>

namespace {

// Filled in during static initialisation, so ColoursOf must not depend on anything set up later,
// such as a running wxApp.
const wxColour kOk = ColoursOf(VerdictTone::Passed).text;
const wxColour kFailed = ColoursOf(VerdictTone::Failed).text;

// A verdict without a case of its own gets the failed colour, so a value added to LinkVerdict
// shows up as a failure until it is given one here.
wxColour VerdictColour(LinkVerdict v) {
    switch (v) {
    case LinkVerdict::Ok:
        return kOk;
    case LinkVerdict::Warning:
        return ColoursOf(VerdictTone::Warning).text;
    case LinkVerdict::Skipped:
        return ColoursOf(VerdictTone::Skipped).text;
    default:
        return kFailed;
    }
}

// The check's own word, in capitals where it is a finding ("OK").
wxString VerdictLabel(LinkVerdict v) {
    const wxString word = LinkVerdictWord(v);
    return v == LinkVerdict::Skipped ? word : word.Upper();
}

// Makes a sentence of the finding: first letter raised, a hint appended for three of the outcomes,
// a full stop for all. "no answer" would become "No answer." The cast to unsigned char is needed
// because toupper is undefined for negative char values.
wxString HeadlineFor(const LinkCheckResult& r, bool board) {
    std::string line = LinkOutcomeFinding(r, board);
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    if (r.outcome == LinkOutcome::CameraAnswered)
        line += ": the link works";
    else if (r.outcome == LinkOutcome::OtherSpeed)
        line += ": change the speed";
    else if (r.outcome == LinkOutcome::LineBusy)
        line += ": wait and check again";
    return FromUtf8(line + ".");
}

} // namespace

LinkCheckDlg::LinkCheckDlg(wxWindow* parent, const LinkCheckRequest& request)
    : wxDialog(parent, wxID_ANY, "Check connection", wxDefaultPosition, wxSize(640, 480),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      check(request), board(request.board) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    headline = new wxStaticText(this, wxID_ANY,
                                wxString::FromUTF8(request.board
                                                       ? "Checking the link to the camera board\u2026"
                                                       : "Checking the link to the camera\u2026"));
    headline->SetFont(headline->GetFont().Bold());
    top->Add(headline, 0, wxALL | wxEXPAND, 8);
    activity = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(activity, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 8);
    // Wrapped, so the advice reads without scrolling sideways; never
    // focused, so no cursor blinks in a text nobody edits.
    stepText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_WORDWRAP);
    stepText->DisableFocusFromKeyboard();
    top->Add(stepText, 1, wxLEFT | wxRIGHT | wxEXPAND, 8);

    auto* fixRow = new wxBoxSizer(wxHORIZONTAL);
    fixLabel = new wxStaticText(this, wxID_ANY, "Put this line in [comms] of the settings file:");
    fixText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY);
    copyFix = new wxButton(this, wxID_ANY, "&Copy the line");
    fixRow->Add(fixLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    fixRow->Add(fixText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    fixRow->Add(copyFix, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // Labelled with the speed once one is found.
    useSpeed = new wxButton(this, wxID_ANY, "&Use the speed");
    fixRow->Add(useSpeed, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(fixRow, 0, wxALL | wxEXPAND, 8);
    // These four stay hidden until OnFinished has a line or a speed to show; its Layout call then
    // gives them their room.
    fixLabel->Hide();
    fixText->Hide();
    copyFix->Hide();
    useSpeed->Hide();

    // The id stays wxID_CANCEL when OnFinished changes the label to "Close", so Escape keeps
    // working after the check.
    closeButton = new wxButton(this, wxID_CANCEL, "Cancel");
    top->Add(closeButton, 0, wxALL | wxALIGN_RIGHT, 8);
    SetSizer(top);
    // Escape clicks the wxID_CANCEL button: through OnCloseButton, so that a
    // running check is stopped first. Enter ends nothing.
    SetAffirmativeId(wxID_NONE);

    copyFix->Bind(wxEVT_BUTTON, &LinkCheckDlg::OnCopyFix, this);
    // A found speed of 0 means there is none, and EndModal may be called only while the dialog is
    // shown modally.
    useSpeed->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (finished && result.foundSpeed != 0 && IsModal())
            EndModal(kUseSpeed);
    });
    closeButton->Bind(wxEVT_BUTTON, &LinkCheckDlg::OnCloseButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &LinkCheckDlg::OnCloseWindow, this);

    // Each step and the end reach the window through its event queue; the
    // destructor waits for the thread, so none is queued after it.
    activityTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowActivity(); });
    // Set before the worker starts. The text is captured by value, since the reference may be gone
    // by the time the event queue runs the inner lambda.
    check.SetActivitySink(
        [this](const std::string& what) { CallAfter([this, what] { OnActivity(what); }); });
    closeButton->SetFocus();
    // On the main window, also where a window manager places dialogs by a
    // rule of its own when it maps them (openbox: the screen's corner): the
    // move asked for once it is shown is followed.
    CentreOnParent();
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
            CallAfter([this] { CentreOnParent(); });
        event.Skip();
    });
    // Last in the constructor, because the posted handlers use the controls made above. OnFinished
    // is queued only after Run has returned, so it comes behind the steps queued during the run.
    // Step and result are copied into their events, as the worker's own objects don't outlive the
    // thread.
    worker = std::thread([this] {
        LinkCheckResult r =
            check.Run([this](const LinkStep& step) { CallAfter([this, step] { OnStep(step); }); });
        CallAfter([this, r] { OnFinished(r); });
    });
}

// The thread uses `check` and `this`, so it has to end before any member goes; destroying a
// std::thread that is still joinable would also terminate the program. After OnFinished the join
// is already done and joinable() is false. Cancel can come here a second time, or after the check
// has ended.
LinkCheckDlg::~LinkCheckDlg() {
    check.Cancel();
    if (worker.joinable())
        worker.join();
}

// Once finished, a late activity is dropped, as it would start the timer again after OnFinished
// stopped it. A new activity restarts the seconds but leaves a running timer alone.
void LinkCheckDlg::OnActivity(const std::string& what) {
    if (finished)
        return;
    activityText = FromUtf8(what);
    activitiesShown.push_back(activityText);
    activitySince = wxGetLocalTimeMillis();
    ShowActivity();
    if (!activityTimer.IsRunning())
        activityTimer.Start(500);
}

// Called for each new activity, on each timer tick, and by OnFinished with the text emptied to
// blank the line. Seconds are cut to whole ones: after 900 ms the text stands alone, after 2700 ms
// it ends in "2 s".
void LinkCheckDlg::ShowActivity() {
    if (activityText.empty()) {
        activity->SetLabel(wxEmptyString);
        return;
    }
    const long seconds = (wxGetLocalTimeMillis() - activitySince).ToLong() / 1000;
    activity->SetLabel(seconds > 0 ? wxString::Format("%s %ld s", activityText, seconds)
                                   : activityText);
}

// AppendText writes in the default style of the moment, so the style is switched before each
// piece: title normal, verdict bold in its colour, sentences normal again. The normal weight is
// set explicitly, since attributes left out of a style keep their previous value and the bold
// would carry on.
void LinkCheckDlg::OnStep(const LinkStep& step) {
    wxTextAttr normal(GetForegroundColour());
    normal.SetFontWeight(wxFONTWEIGHT_NORMAL);
    stepText->SetDefaultStyle(normal);
    stepText->AppendText(FromUtf8(step.title) + L" \u2014 ");
    wxTextAttr verdict(VerdictColour(step.verdict));
    verdict.SetFontWeight(wxFONTWEIGHT_BOLD);
    stepText->SetDefaultStyle(verdict);
    stepText->AppendText(VerdictLabel(step.verdict));
    stepText->SetDefaultStyle(normal);
    wxString text = "\n";
    for (const std::string& sentence : step.sentences)
        text += "    " + FromUtf8(sentence) + "\n";
    stepText->AppendText(text);
}

// `finished` is set first, so that whatever runs from here on, RequestEnd included, treats the
// check as over. The join is done here so that the destructor finds no thread to wait for.
void LinkCheckDlg::OnFinished(const LinkCheckResult& finalResult) {
    result = finalResult;
    finished = true;
    activityTimer.Stop();
    activityText.clear();
    ShowActivity();
    if (worker.joinable())
        worker.join(); // it has nothing left to do but end
    headline->SetLabel(HeadlineFor(result, board));
    // Only an answering camera gets the passed colour. Outcomes other than that and Cancelled get
    // the failed one, OtherSpeed and LineBusy included.
    headline->SetForegroundColour(result.outcome == LinkOutcome::CameraAnswered ? kOk
                                  : result.outcome == LinkOutcome::Cancelled
                                      ? ColoursOf(VerdictTone::Skipped).text
                                                                                : kFailed);
    if (!result.speedFix.empty()) {
        fixLabel->SetLabel("Put this line in [comms] of " + FromUtf8(result.settingsPath) + ":");
        fixText->SetValue(FromUtf8(result.speedFix));
        fixLabel->Show();
        fixText->Show();
        copyFix->Show();
    }
    // Tested apart from speedFix: the button depends on the found speed alone.
    if (result.foundSpeed != 0) {
        useSpeed->SetLabel(wxString::Format("&Use %u", static_cast<unsigned>(result.foundSpeed)));
        useSpeed->SetToolTip("Opens Setup > Serial Port with this speed filled in");
        useSpeed->Show();
    }
    closeButton->SetLabel("Close");
    // RequestEnd disabled the button if the user had cancelled.
    closeButton->Enable();
    Layout();
    if (endWhenFinished)
        EndModal(wxID_CANCEL);
}

void LinkCheckDlg::OnCopyFix(wxCommandEvent& /*event*/) {
    if (result.speedFix.empty())
        return;
    // The locker opens the clipboard and closes it again on leaving the method; it tests false
    // when the clipboard could not be opened. SetData takes ownership of the data object, so it
    // must not be deleted here.
    wxClipboardLocker lock;
    if (!!lock)
        wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(result.speedFix)));
    // Done whether or not the copy succeeded: with the line selected the user can still copy it by
    // keyboard.
    fixText->SetFocus();
    fixText->SelectAll();
}

void LinkCheckDlg::OnCloseButton(wxCommandEvent& /*event*/) {
    RequestEnd();
}

// While the check runs, a close that may be refused is vetoed, so the window stays up until
// OnFinished ends it. One that can't be refused only passes on the request to cancel.
void LinkCheckDlg::OnCloseWindow(wxCloseEvent& event) {
    if (finished || !event.CanVeto()) {
        RequestEnd();
        return;
    }
    event.Veto();
    RequestEnd();
}

// After the check a modal dialog is ended and a modeless one just hidden. Before that, the flag
// tells OnFinished to end the dialog, and the button is disabled so it can't be pressed twice;
// closing the window again merely repeats the request.
void LinkCheckDlg::RequestEnd() {
    if (finished) {
        if (IsModal())
            EndModal(wxID_CANCEL);
        else
            Hide();
        return;
    }
    endWhenFinished = true;
    check.Cancel();
    headline->SetLabel(L"Cancelling: closing the port \u2026");
    closeButton->Disable();
}
