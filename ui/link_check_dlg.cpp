#include "link_check_dlg.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

wxString FromUtf8(const std::string& s) {
    return wxString::FromUTF8(s.c_str());
}

// The check's own word, in capitals where it is a finding ("OK").
wxString VerdictLabel(LinkVerdict v) {
    const wxString word = LinkVerdictWord(v);
    return v == LinkVerdict::Skipped ? word : word.Upper();
}

wxString HeadlineFor(const LinkCheckResult& r, bool board) {
    switch (r.outcome) {
    case LinkOutcome::CameraAnswered:
        return board ? "The board answered: the link works."
                     : "The camera answered: the link works.";
    case LinkOutcome::SettingsUnreadable:
        return "The settings file cannot be used.";
    case LinkOutcome::PortNotOpened:
        return "The serial port did not open.";
    case LinkOutcome::ModemFailed:
        return "The modem did not connect.";
    case LinkOutcome::CameraSilent:
        return board ? "The board did not answer." : "The camera did not answer.";
    case LinkOutcome::OtherSpeed:
        return wxString::Format("The camera answers at %u bit/s, not at %u: change the speed.",
                                r.foundSpeed, r.configuredSpeed);
    case LinkOutcome::Cancelled:
        break;
    }
    return "The check was cancelled.";
}

} // namespace

LinkCheckDlg::LinkCheckDlg(wxWindow* parent, const LinkCheckRequest& request)
    : wxDialog(parent, wxID_ANY, "Check connection", wxDefaultPosition, wxSize(640, 480),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      check(request), board(request.board) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    headline = new wxStaticText(this, wxID_ANY,
                                request.board ? "Checking the link to the camera board…"
                                              : "Checking the link to the camera…");
    top->Add(headline, 0, wxALL | wxEXPAND, 8);
    stepText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
    top->Add(stepText, 1, wxLEFT | wxRIGHT | wxEXPAND, 8);

    auto* fixRow = new wxBoxSizer(wxHORIZONTAL);
    fixLabel = new wxStaticText(this, wxID_ANY, "Put this line in [comms] of the settings file:");
    fixText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY);
    copyFix = new wxButton(this, wxID_ANY, "&Copy the line");
    fixRow->Add(fixLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    fixRow->Add(fixText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    fixRow->Add(copyFix, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(fixRow, 0, wxALL | wxEXPAND, 8);
    fixLabel->Hide();
    fixText->Hide();
    copyFix->Hide();

    closeButton = new wxButton(this, wxID_CANCEL, "Cancel");
    top->Add(closeButton, 0, wxALL | wxALIGN_RIGHT, 8);
    SetSizer(top);
    // Escape clicks the wxID_CANCEL button: through OnCloseButton, so that a
    // running check is stopped first. Enter ends nothing.
    SetAffirmativeId(wxID_NONE);

    copyFix->Bind(wxEVT_BUTTON, &LinkCheckDlg::OnCopyFix, this);
    closeButton->Bind(wxEVT_BUTTON, &LinkCheckDlg::OnCloseButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &LinkCheckDlg::OnCloseWindow, this);

    // Each step and the end reach the window through its event queue; the
    // destructor waits for the thread, so none is queued after it.
    worker = std::thread([this] {
        LinkCheckResult r =
            check.Run([this](const LinkStep& step) { CallAfter([this, step] { OnStep(step); }); });
        CallAfter([this, r] { OnFinished(r); });
    });
}

LinkCheckDlg::~LinkCheckDlg() {
    check.Cancel();
    if (worker.joinable())
        worker.join();
}

void LinkCheckDlg::OnStep(const LinkStep& step) {
    wxString text = FromUtf8(step.title) + L" \u2014 " + VerdictLabel(step.verdict) + "\n";
    for (const std::string& sentence : step.sentences)
        text += "    " + FromUtf8(sentence) + "\n";
    stepText->AppendText(text);
}

void LinkCheckDlg::OnFinished(const LinkCheckResult& finalResult) {
    result = finalResult;
    finished = true;
    if (worker.joinable())
        worker.join(); // it has nothing left to do but end
    headline->SetLabel(HeadlineFor(result, board));
    if (!result.speedFix.empty()) {
        fixLabel->SetLabel("Put this line in [comms] of " + FromUtf8(result.settingsPath) + ":");
        fixText->SetValue(FromUtf8(result.speedFix));
        fixLabel->Show();
        fixText->Show();
        copyFix->Show();
    }
    closeButton->SetLabel("Close");
    closeButton->Enable();
    Layout();
    if (endWhenFinished)
        EndModal(wxID_CANCEL);
}

void LinkCheckDlg::OnCopyFix(wxCommandEvent& /*event*/) {
    if (result.speedFix.empty())
        return;
    wxClipboardLocker lock;
    if (!!lock)
        wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(result.speedFix)));
    fixText->SetFocus();
    fixText->SelectAll();
}

void LinkCheckDlg::OnCloseButton(wxCommandEvent& /*event*/) {
    RequestEnd();
}

void LinkCheckDlg::OnCloseWindow(wxCloseEvent& event) {
    if (finished || !event.CanVeto()) {
        RequestEnd();
        return;
    }
    event.Veto();
    RequestEnd();
}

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
