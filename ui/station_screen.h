// File > Station Mode: the screen an operator at a module production line
// works with. A barcode scanner types each unit's serial number into the
// field that has the focus and ends it with Enter, which tests the unit by
// the line's plan exactly as tarvik-snap --unit does (line/unit_run.h, run
// by station_run.h in a thread of its own) and records it in records.db of
// the working folder.
//
// What it shows:
//  - the serial-number field, and below it, in words, why a scan was
//    refused (a serial number the plan refuses; a scan while a unit is
//    under test; no shift set): nothing runs then, and the field keeps the
//    focus with its text selected, so that the next scan replaces it;
//  - one line per capture of the plan: waiting, running, passed, FAILED
//    with the reason;
//  - the verdict across the whole width: PASS on green, FAIL on red with
//    the reasons in words, large; a station fault (the port did not open,
//    the working folder held) on red as "station fault: ..., the unit was
//    not tested", which is no verdict on the unit and is not counted;
//  - whether the unit was recorded ("NOT recorded: <reason>" on red);
//  - "retest" when the serial number passed here before, with when;
//  - the unit's picture (the failing capture's, else the last one's);
//  - the shift's counts: tested, passed, failed, yield;
//  - a line for the results waiting for a server (SetWaiting).
// Station, operator, lot and fixture are the shift's (station_shift.h),
// asked when the screen opens and changed with its Change shift button;
// a new shift starts its counts afresh.
//
// Closing the screen while a unit is under test stops that unit (it is
// not recorded, as Ctrl+C ends tarvik-snap --unit) and closes once the
// capture under way has ended.
//
// Error contract: nothing throws; every problem is shown on the screen in
// words.
#pragma once

#include "station_forward.h"
#include "station_run.h"
#include "station_shift.h"

#include <memory>
#include <vector>
#include <wx/frame.h>

class StationPicture;
class wxButton;
class wxListCtrl;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class StationScreen : public wxFrame, private StationListener {
public:
    // `plan` as loaded (line::LoadTestPlan); `settingsFile` names the port
    // (gSettingsFile). Call AskShift() or SetShift() before the first scan.
    StationScreen(wxWindow* parent, std::shared_ptr<const line::TestPlan> plan,
                  const std::string& settingsFile);
    ~StationScreen() override;

    // The shift dialog, modal; false when it was cancelled (the shift, if
    // any, stays).
    bool AskShift();
    // A new shift: its facts, and its counts from zero.
    void SetShift(const StationShift& shift);
    const StationShift& Shift() const { return shift_; }

    // What the scanner's Enter does with the field's text.
    void Scan();
    bool Testing() const { return run_.Running(); }

    // The results waiting to be sent to a server: n < 0 (no server
    // configured) hides the line.
    void SetWaiting(long n);
    // After a forwarding to the server: what still waits (-1: not known),
    // and why ("" when it went well).
    void ToldWaiting(long waiting, const std::string& why);

    struct Counts {
        long tested = 0, passed = 0, failed = 0;
    };
    const Counts& ShiftCounts() const { return counts_; }

    // What the screen shows, for tests and screenshots.
    wxTextCtrl* SerialField() const { return serial_; }
    wxString FieldMessage() const;
    wxString VerdictText() const;
    wxString ReasonsText() const;
    wxString RecordText() const;
    wxString RetestText() const;
    wxString CountsText() const;
    wxString WaitingText() const;
    bool WaitingShown() const;
    // The state of capture `number` of the plan (from 1).
    wxString StepText(int number) const;
    bool PictureShown() const;
    wxButton* ShiftButton() const { return shiftButton_; }

private:
    // StationListener: the unit's thread, told in this one.
    void Earlier(const std::vector<line::EarlierTest>& tests, const std::string& note) override;
    void CaptureStarts(int number, int attempt) override;
    void CaptureEnds(const line::CaptureTry& capture) override;
    void Problem(const std::string& line) override;
    void Ended(const Outcome& outcome) override;

    wxSizer* MakeHeader();
    wxSizer* MakeBody();
    wxPanel* MakeBanner();
    // The field's words, in a tone; the field keeps the focus, its text
    // selected when `select`.
    void SayAtField(const wxString& text, bool refusal, bool select);
    void ShowBanner(const wxString& verdict, const wxString& reasons, bool passed);
    void ShowRecord(const wxString& text, bool problem);
    void ShowCounts();
    void ShowShift();
    void ResetSteps();
    void SetStep(int number, const wxString& text, const wxColour& colour);
    void OnClose(wxCloseEvent& event);

    std::shared_ptr<const line::TestPlan> plan_;
    std::string settingsFile_;
    StationShift shift_;
    bool shiftSet_ = false;
    Counts counts_;
    std::string underTest_; // the serial number of the unit under test
    bool closeAsked_ = false;
    StationRun run_;
    StationForward forward_; // after run_: gone before it, its thread joined

    wxPanel* panel_ = nullptr;
    wxStaticText* shiftLabel_ = nullptr;
    wxButton* shiftButton_ = nullptr;
    wxTextCtrl* serial_ = nullptr;
    wxStaticText* fieldMessage_ = nullptr;
    wxStaticText* retest_ = nullptr;
    wxListCtrl* steps_ = nullptr;
    StationPicture* picture_ = nullptr;
    wxStaticText* pictureNote_ = nullptr;
    wxPanel* banner_ = nullptr;
    wxStaticText* verdict_ = nullptr;
    wxStaticText* reasons_ = nullptr;
    wxStaticText* record_ = nullptr;
    wxStaticText* countsLabel_ = nullptr;
    wxStaticText* waiting_ = nullptr;
};
