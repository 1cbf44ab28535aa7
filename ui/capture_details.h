// The "Capture details" window: the last capture's report (capture_session.h)
// and its annotated traffic log (traffic_log.h), with "Save log…" and
// "Save report…". A modeless window of the main window; the picture command
// hands it each new capture while it is open.
//
// The log is shown in a virtual list: the window keeps the annotated log
// and formats only the rows on the screen, so a capture of a megabyte (some
// ten thousand lines) opens and scrolls at once. Row i of the list is line
// i of the log file "Save log…" writes (header, chunk lines, closing lines),
// in four columns: time in ms, direction, bytes, meaning; the header and
// closing lines show "#" and their text.
//
// Error contract: nothing throws. SaveLog and SaveReport write the file
// whole or not at all (whole_file.h) and return false with *error set to a
// sentence naming the file and the system's reason; the buttons show that
// sentence in an "Error" box. With no capture yet the window says so and
// both buttons are disabled.
#pragma once

#include "traffic_log.h"

#include <string>
#include <vector>
#include <wx/dialog.h>

class CaptureSession;
class wxButton;
class wxListCtrl;
class wxTextCtrl;

class CaptureDetails : public wxDialog {
public:
    explicit CaptureDetails(wxWindow* parent);

    // Shows this capture (null: none yet). The window keeps its own copy.
    void ShowCapture(const CaptureSession* session);

    bool SaveLog(const wxString& path, std::string* error) const;
    bool SaveReport(const wxString& path, std::string* error) const;

    // The controls, for tests.
    wxListCtrl* LogList() const;
    wxTextCtrl* ReportText() const { return reportText; }
    wxButton* SaveLogButton() const { return saveLog; }
    wxButton* SaveReportButton() const { return saveReport; }

    // The text of one cell of the log list.
    wxString CellText(long row, long column) const;

private:
    class VirtualLog;

    void OnSaveLog(wxCommandEvent& event);
    void OnSaveReport(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    // Asks for a path and writes the file with `save`.
    void SaveWithDialog(const wxString& title, const wxString& name, const wxString& wildcard,
                        bool (CaptureDetails::*save)(const wxString&, std::string*) const);

    TrafficLog log;
    std::string report; // the report as "Save report…" writes it; empty: no capture
    VirtualLog* list = nullptr;
    wxTextCtrl* reportText = nullptr;
    wxButton* saveLog = nullptr;
    wxButton* saveReport = nullptr;
};
