// The shift's facts at a station of the production line: the station's
// name, the operator, the lot and the fixture, which go with every unit's
// record (as tarvik-snap --unit's --station, --operator, --lot and
// --fixture). Asked once when station mode starts and whenever the
// operator changes them; the station's name starts as the host name.
//
// Error contract: nothing throws. Check() answers false with the first
// field that is refused, in words ("Operator needs 1 to 64 characters"),
// by the line's one rule for such facts (line::CheckStationFact); the
// dialog's OK says it below the fields and stays open.
#pragma once

#include <string>
#include <wx/dialog.h>

class wxStaticText;
class wxTextCtrl;

struct StationShift {
    std::string station, operatorName, lot, fixture; // lot and fixture may be empty
    // The first fact that is refused, in words; false then.
    bool Check(std::string* error) const;
};

class StationShiftDialog : public wxDialog {
public:
    StationShiftDialog(wxWindow* parent, const StationShift& shift);
    // The facts as the fields hold them now.
    StationShift Shift() const;
    wxTextCtrl* Field(int i) const { return fields_[i]; } // station, operator, lot, fixture
    wxString ErrorText() const;

private:
    void OnOk(wxCommandEvent& event);
    wxTextCtrl* fields_[4] = {};
    wxStaticText* error_ = nullptr;
};

// The host's name, the station's name until one is given.
std::string DefaultStationName();
