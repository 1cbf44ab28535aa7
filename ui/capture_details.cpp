// The "Capture details" window.
#include "capture_details.h"

#include "capture_session.h"
#include "whole_file.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The log in a virtual list: rows are formatted when the list draws them.
class CaptureDetails::VirtualLog : public wxListCtrl {
public:
    explicit VirtualLog(CaptureDetails* owner)
        : wxListCtrl(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES),
          owner(owner) {
        AppendColumn("ms", wxLIST_FORMAT_RIGHT, 90);
        AppendColumn("dir", wxLIST_FORMAT_LEFT, 40);
        AppendColumn("bytes", wxLIST_FORMAT_LEFT, 300);
        AppendColumn("meaning", wxLIST_FORMAT_LEFT, 640);
    }

protected:
    wxString OnGetItemText(long item, long column) const override {
        return owner->CellText(item, column);
    }

private:
    CaptureDetails* owner;
};

CaptureDetails::CaptureDetails(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Capture details", wxDefaultPosition, wxSize(920, 660),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, "Report"), 0, wxLEFT | wxTOP, 8);
    reportText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 190),
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    reportText->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
    top->Add(reportText, 0, wxEXPAND | wxALL, 8);
    top->Add(new wxStaticText(this, wxID_ANY, "Traffic log (tx to the camera, rx from it)"), 0,
             wxLEFT, 8);
    list = new VirtualLog(this);
    list->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
    top->Add(list, 1, wxEXPAND | wxALL, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    saveLog = new wxButton(this, wxID_ANY, wxString::FromUTF8("Save log\u2026"));
    saveReport = new wxButton(this, wxID_ANY, wxString::FromUTF8("Save report\u2026"));
    buttons->Add(saveLog, 0, wxRIGHT, 8);
    buttons->Add(saveReport, 0);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CLOSE, "Close"), 0);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizer(top);
    Layout();
    SetEscapeId(wxID_CLOSE);

    saveLog->Bind(wxEVT_BUTTON, &CaptureDetails::OnSaveLog, this);
    saveReport->Bind(wxEVT_BUTTON, &CaptureDetails::OnSaveReport, this);
    Bind(wxEVT_BUTTON, &CaptureDetails::OnCloseButton, this, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &CaptureDetails::OnClose, this);
    ShowCapture(nullptr);
}

void CaptureDetails::ShowCapture(const CaptureSession* session) {
    if (session != nullptr && !session->Report().is_null()) {
        log = session->Log();
        report =
            session->Report().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        reportText->ChangeValue(wxString::FromUTF8(report));
    } else {
        log = TrafficLog();
        report.clear();
        reportText->ChangeValue("No capture has been taken yet.");
    }
    saveLog->Enable(!report.empty());
    saveReport->Enable(!report.empty());
    list->SetItemCount(static_cast<long>(log.header.size() + log.lines.size() + log.footer.size()));
    list->Refresh();
}

wxString CaptureDetails::CellText(long row, long column) const {
    if (row < 0)
        return wxString();
    size_t i = static_cast<size_t>(row);
    auto comment = [column](const std::string& text) {
        return column == 0 ? wxString("#") : column == 3 ? wxString::FromUTF8(text) : wxString();
    };
    if (i < log.header.size())
        return comment(log.header[i]);
    i -= log.header.size();
    if (i >= log.lines.size()) {
        i -= log.lines.size();
        return i < log.footer.size() ? comment(log.footer[i]) : wxString();
    }
    // The line exactly as the log file has it, cut into its columns:
    // "<ms> <dir> <hex bytes>  # <meaning>".
    const std::string text = FormatTrafficLogLine(log, log.lines[i]);
    const size_t timeEnd = text.find(' ');
    const size_t dirEnd = text.find(' ', timeEnd + 1);
    const size_t meaningAt = text.find("  # ", dirEnd);
    std::string cell;
    switch (column) {
    case 0:
        cell = text.substr(0, timeEnd);
        break;
    case 1:
        cell = text.substr(timeEnd + 1, dirEnd - timeEnd - 1);
        break;
    case 2:
        cell = dirEnd == std::string::npos ? std::string()
                                           : text.substr(dirEnd + 1, meaningAt == std::string::npos
                                                                         ? std::string::npos
                                                                         : meaningAt - dirEnd - 1);
        break;
    case 3:
        cell = meaningAt == std::string::npos ? std::string() : text.substr(meaningAt + 4);
        break;
    default:
        break;
    }
    return wxString::FromUTF8(cell);
}

bool CaptureDetails::SaveLog(const wxString& path, std::string* error) const {
    return WriteTrafficLog(std::string(path.fn_str()), log, error);
}

bool CaptureDetails::SaveReport(const wxString& path, std::string* error) const {
    return WriteFileWhole(std::string(path.fn_str()), report, error);
}

void CaptureDetails::SaveWithDialog(const wxString& title, const wxString& name,
                                    const wxString& wildcard,
                                    bool (CaptureDetails::*save)(const wxString&, std::string*)
                                        const) {
    wxFileDialog dialog(this, title, "", name, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    std::string error;
    if (!(this->*save)(dialog.GetPath(), &error))
        wxMessageBox(wxString::FromUTF8(error), "Error", wxOK | wxICON_ERROR, this);
}

void CaptureDetails::OnSaveLog(wxCommandEvent&) {
    SaveWithDialog("Save log", "capture-log.txt", "Text files (*.txt)|*.txt|All files (*)|*",
                   &CaptureDetails::SaveLog);
}

void CaptureDetails::OnSaveReport(wxCommandEvent&) {
    SaveWithDialog("Save report", "capture-report.json",
                   "JSON files (*.json)|*.json|All files (*)|*", &CaptureDetails::SaveReport);
}

void CaptureDetails::OnCloseButton(wxCommandEvent&) {
    Hide();
}

void CaptureDetails::OnClose(wxCloseEvent& event) {
    // Hidden, not destroyed: the menu item shows it again. It goes with
    // the main window.
    if (event.CanVeto()) {
        Hide();
        return;
    }
    event.Skip();
}

wxListCtrl* CaptureDetails::LogList() const {
    return list;
}
