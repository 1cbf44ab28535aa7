/*
 * Collects and checks the four facts of a shift. The dialog fills its fields from a StationShift,
 * Shift() builds a new one from them, and OnOk() lets the dialog close only when Check() accepts
 * it. One order, station, operator, lot, fixture, links labels, values and fields by index.
 */
#include "station_shift.h"

#include "unit_run.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// Indexed in step with both `values` arrays and fields_; reorder them together.
const char* const kLabels[] = {"Station", "Operator", "Lot", "Fixture"};

} // namespace

bool StationShift::Check(std::string* error) const {
    // Station and operator say who tested the unit where: both needed. A
    // lot and a fixture are not every line's.
    const std::string* values[] = {&station, &operatorName, &lot, &fixture};
    // Indexes 0 and 1 are checked even when empty, 2 and 3 only when filled. The first refusal
    // ends the loop, so `error` tells of one field.
    for (int i = 0; i < 4; ++i)
        if ((i < 2 || !values[i]->empty()) && !line::CheckStationFact(kLabels[i], *values[i], error))
            return false;
    return true;
}

// A host name that the rule for station facts refuses would block the dialog's OK, so "station"
// replaces it.
std::string DefaultStationName() {
    const std::string host = wxGetHostName().utf8_string();
    std::string ignored;
    return line::CheckStationFact("Station", host, &ignored) ? host : std::string("station");
}

StationShiftDialog::StationShiftDialog(wxWindow* parent, const StationShift& shift)
    : wxDialog(parent, wxID_ANY, "Shift") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY,
                                "These go with every unit's record until the shift changes."),
               0, wxALL, 10);
    auto* grid = new wxFlexGridSizer(2, 6, 10);
    grid->AddGrowableCol(1);
    const std::string* values[] = {&shift.station, &shift.operatorName, &shift.lot,
                                   &shift.fixture};
    for (int i = 0; i < 4; ++i) {
        grid->Add(new wxStaticText(this, wxID_ANY, kLabels[i]), 0, wxALIGN_CENTRE_VERTICAL);
        fields_[i] = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(*values[i]),
                                    wxDefaultPosition, wxSize(260, -1));
        fields_[i]->SetMaxLength(64);
        grid->Add(fields_[i], 1, wxEXPAND);
    }
    sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    error_ = new wxStaticText(this, wxID_ANY, "");
    error_->SetForegroundColour(wxColour(0xC0, 0x1C, 0x28));
    sizer->Add(error_, 0, wxEXPAND | wxALL, 10);
    sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    // Handles OK ahead of wxDialog's own handler, which would close the dialog.
    Bind(wxEVT_BUTTON, &StationShiftDialog::OnOk, this, wxID_OK);
    // The operator is what changes from shift to shift.
    fields_[shift.station.empty() ? 0 : 1]->SetFocus();
}

StationShift StationShiftDialog::Shift() const {
    // Stripped on each read, so what OnOk() checks is what the caller receives.
    auto text = [this](int i) { return fields_[i]->GetValue().Strip(wxString::both).utf8_string(); };
    return {text(0), text(1), text(2), text(3)};
}

wxString StationShiftDialog::ErrorText() const {
    return error_->GetLabel();
}

void StationShiftDialog::OnOk(wxCommandEvent& event) {
    std::string error;
    if (!Shift().Check(&error)) {
        error_->SetLabel(wxString::FromUTF8(error));
        // The error text needs room, so the dialog is laid out and resized around it.
        Layout();
        Fit();
        return;
    }
    // Passes the event on to wxDialog, which ends the dialog with wxID_OK.
    event.Skip();
}
