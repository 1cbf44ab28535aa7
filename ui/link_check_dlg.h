// Setup > Check connection: the link check (link_check.h) in a modal dialog
// that shows each step as it comes: while it runs, what it is doing (a line
// under the headline with the seconds it has taken so far), then its title,
// its verdict in the verdict's colour and what it found, wrapped to the
// window's width in a read-only text. The check runs in a thread of its own from the moment the
// dialog is made; the dialog stays responsive meanwhile.
//
// "Cancel" (or closing the window) while the check runs asks it to stop and
// keeps the dialog up until it has closed the port (a modem still hangs
// up); the button then reads "Close" and ends the dialog. When the direct
// camera answers only at another speed, the dialog shows the one line to
// put in the settings file, a button that copies it to the clipboard and
// one, "Use 57600" (the speed found), that ends the dialog with kUseSpeed:
// the caller then opens Setup > Serial port with that speed filled in, to
// be saved or not. The check itself never changes the file.
//
// Error contract: nothing throws; the check's steps say what went wrong.
// The caller must not use gComm while the dialog exists (it is modal).
#pragma once

#include "link_check.h"

#include <thread>
#include <vector>
#include <wx/dialog.h>
#include <wx/timer.h>

class wxButton;
class wxStaticText;
class wxTextCtrl;

class LinkCheckDlg : public wxDialog {
public:
    // ShowModal's result when "Use <speed>" was pressed: Result().foundSpeed
    // is the speed.
    static constexpr int kUseSpeed = wxID_APPLY;

    LinkCheckDlg(wxWindow* parent, const LinkCheckRequest& request);
    ~LinkCheckDlg() override;

    // True once the check has ended and its result is in.
    bool Finished() const { return finished; }
    const LinkCheckResult& Result() const { return result; }

    // The controls, for tests: the step list, the headline, the line to
    // put in the settings file (hidden until there is one) and its button.
    wxTextCtrl* StepText() const { return stepText; }
    wxStaticText* Headline() const { return headline; }
    // What the step under way is doing; empty once the check has ended.
    wxString Activity() const { return activityText; }
    // Every activity the dialog put on screen, in order: a step may pass
    // quicker than anyone (or any test) can look at the dialog.
    const std::vector<wxString>& ActivitiesShown() const { return activitiesShown; }
    wxTextCtrl* FixText() const { return fixText; }
    wxButton* CopyFixButton() const { return copyFix; }
    wxButton* UseSpeedButton() const { return useSpeed; }
    wxButton* CloseButton() const { return closeButton; }

private:
    void OnStep(const LinkStep& step);
    void OnFinished(const LinkCheckResult& finalResult);
    void OnCopyFix(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    // Ends the dialog now when the check is over, else asks it to stop and
    // ends once it is.
    void RequestEnd();

    LinkCheck check;
    const bool board;
    std::thread worker;
    LinkCheckResult result;
    bool finished = false;
    bool endWhenFinished = false;

    void OnActivity(const std::string& what);
    void ShowActivity();

    wxString activityText;
    std::vector<wxString> activitiesShown;
    wxLongLong activitySince;
    wxTimer activityTimer;
    wxStaticText* headline = nullptr;
    wxStaticText* activity = nullptr;
    wxTextCtrl* stepText = nullptr;
    wxStaticText* fixLabel = nullptr;
    wxTextCtrl* fixText = nullptr;
    wxButton* copyFix = nullptr;
    wxButton* useSpeed = nullptr;
    wxButton* closeButton = nullptr;
};
