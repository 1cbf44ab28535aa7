// The "Capture details" window: the last capture's verdict first, then its
// annotated traffic log (traffic_log.h), and the report (capture_session.h)
// as JSON behind a tab, with "Save log…" and "Save report…". A modeless
// window of the main window; the picture command hands it each new capture
// while it is open.
//
// The headline says in one word and a colour whether the capture passed,
// failed or was cancelled, then the reason the report gives, then the key
// figures (bytes, time, speed as a share of the line's limit, picture
// check). The picture's quality measures and each limit's verdict follow
// as a readable block when the picture was measured.
//
// The log is shown in a virtual list drawn row by row: the window keeps the
// annotated log and formats only the rows on the screen, so a capture of a
// megabyte (some ten thousand lines) opens and scrolls at once. Row i of the
// list is line i of the log file "Save log…" writes (header, chunk lines,
// closing lines): chunk lines in four columns (time in ms, direction,
// bytes, meaning), header and closing lines across the whole row. Numbers
// are shown with their thousands grouped, as in the headline. After a
// failed or cancelled run the last chunk (where the wait began) and the
// closing line (where the capture ended) are marked.
//
// Error contract: nothing throws. SaveLog and SaveReport write the file
// whole or not at all (whole_file.h) and return false with *error set to a
// sentence naming the file and the system's reason; the buttons show that
// sentence in an "Error" box. With no capture yet the window says so and
// both buttons are disabled.
#pragma once

#include "traffic_log.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>
#include <wx/dialog.h>

class CaptureSession;
class wxButton;
class wxNotebook;
class wxStaticText;
class wxTextCtrl;

// "48213 bytes in 2345.5 ms" -> "48,213 bytes in 2,345.5 ms": every
// decimal number of four or more digits before its point gets its
// thousands grouped. Digits that are part of something else stay: hex
// ("0x1f40"), names and dates ("pts/1234", "2026-12-15T13:35"), and text in
// double quotes (a dialled number, a modem's reply).
std::string GroupThousands(const std::string& text);

// The report's "quality" object (quality_report.h) for a person: the
// measures on one line, each limit's verdict on the next (with its section
// when a kind's own section gave it). Empty when `quality` is no object.
// The Capture details window and the picture window both show it.
std::string QualityBlock(const nlohmann::ordered_json& quality);

class CaptureDetails : public wxDialog {
public:
    // What the headline says: a picture that came but failed its check is
    // a warning of its own, in the status bar's colour for it.
    enum class Verdict { None, Passed, CheckFailed, Failed, Cancelled };

    explicit CaptureDetails(wxWindow* parent);

    // Shows this capture (null: none yet). The window keeps its own copy.
    void ShowCapture(const CaptureSession* session);

    bool SaveLog(const wxString& path, std::string* error) const;
    bool SaveReport(const wxString& path, std::string* error) const;

    // The controls and what they show, for tests.
    wxTextCtrl* ReportText() const { return reportText; }
    wxButton* SaveLogButton() const { return saveLog; }
    wxButton* SaveReportButton() const { return saveReport; }
    wxNotebook* Pages() const { return pages; }
    Verdict ShownVerdict() const { return verdict; }
    wxString VerdictText() const;
    wxColour VerdictColour() const;
    wxString ReasonText() const;
    wxString FiguresText() const;
    wxString QualityText() const; // empty when the picture was not measured
    wxWindow* LogView() const;

    // The log list: its rows, the text of one cell (column 0 ms, 1 dir,
    // 2 bytes, 3 meaning, as shown), whether a row is a comment (its text in
    // column 3, spanning the row) and whether it is marked as the failing
    // step's.
    long RowCount() const;
    wxString CellText(long row, long column) const;
    bool IsCommentRow(long row) const;
    bool IsMarkedRow(long row) const;
    // Whether the row is in the list's view now (the failing step's is
    // scrolled into it when a capture is shown).
    bool IsRowInView(long row) const;

private:
    class LogBox;

    void OnSaveLog(wxCommandEvent& event);
    void OnSaveReport(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    // Asks for a path and writes the file with `save`.
    void SaveWithDialog(const wxString& title, const wxString& name, const wxString& wildcard,
                        bool (CaptureDetails::*save)(const wxString&, std::string*) const);
    void ShowHeadline(const CaptureSession* session);
    // The failing step's rows scrolled into the list's view, a few rows of
    // what led to them above.
    void ScrollToMarked();

    TrafficLog log;
    std::string report; // the report as "Save report…" writes it; empty: no capture
    Verdict verdict = Verdict::None;
    long markedLine = -1;   // row of the chunk where the failing wait began
    long markedFooter = -1; // row of the closing line
    wxStaticText* verdictLabel = nullptr;
    wxStaticText* reasonLabel = nullptr;
    wxStaticText* figuresLabel = nullptr;
    wxStaticText* qualityLabel = nullptr;
    wxNotebook* pages = nullptr;
    LogBox* list = nullptr;
    wxTextCtrl* reportText = nullptr;
    wxButton* saveLog = nullptr;
    wxButton* saveReport = nullptr;
};
