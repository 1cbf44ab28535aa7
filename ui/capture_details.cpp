// The "Capture details" window.
#include "capture_details.h"

#include "capture_session.h"
#include "verdict_colours.h"
#include "whole_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/dcclient.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/vlbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

using Json = nlohmann::ordered_json;

// Characters of each column of the log list, in the monospaced font.
constexpr int kMsChars = 12, kDirChars = 3, kBytesChars = 30, kGapChars = 2;
// The offsets count characters from the row's left edge: dir starts at 12 + 2 = 14, bytes at 14 +
// 3 + 2 = 19 and the meaning at 19 + 30 + 2 = 51. The title line and OnDrawItem share them, so a
// changed width moves both together.
constexpr int kDirAt = kMsChars + kGapChars;
constexpr int kBytesAt = kDirAt + kDirChars + kGapChars;
constexpr int kMeaningAt = kBytesAt + kBytesChars + kGapChars;

const wxColour kMarkedRow(0xFF, 0xE0, 0xE0);
const wxColour kCommentText(0x55, 0x55, 0x55);

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// These characters tie digits to the word before them, so the digits in "x=1234" or "a/1234" are
// not taken for a number. The cast is needed because isalnum is undefined for negative values, and
// the bytes of UTF-8 text can be negative as plain char.
bool IsPartOfName(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '/' ||
           c == '_' || c == '.' || c == '=';
}

// Rounds first and groups afterwards: 1234.56 with one decimal becomes "1234.6" and then
// "1,234.6". A negative value stays ungrouped, since GroupThousands reads the minus sign as the
// start of a name.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return GroupThousands(buffer);
}

std::string Whole(uint64_t value) {
    return GroupThousands(std::to_string(value));
}

// A missing key and a value of another type both give 0, so a caller that must tell "absent" from
// zero tests is_number() itself first. contains() is false for anything but an object, so a null j
// is accepted too.
double Number(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0;
}

// An absent key gives an empty string. ShowHeadline depends on that: a report without
// "failed_step" counts as a run that finished.
std::string Text(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// ", relative 0.102" where the report has the figure (older reports do not).
std::string RelativeSharpness(const Json& q) {
    if (!q.contains("relative_sharpness") || !q["relative_sharpness"].is_number())
        return std::string();
    return ", relative " + Fixed(q["relative_sharpness"].get<double>(), 3);
}

} // namespace

// Builds UTF-8 text, which the caller converts for the label. Anything but a JSON object gives an
// empty string, and ShowHeadline hides the label on that.
std::string QualityBlock(const Json& q) {
    if (!q.is_object())
        return std::string();
    // These figures are printed even when the report lacks them, then as 0. The clipped shares are
    // fractions in the report, so 0.012 is shown as "1.2 %".
    std::string s = "Quality: sharpness " + Fixed(Number(q, "sharpness"), 1) + " (centre " +
                    Fixed(Number(q, "centre_sharpness"), 1) + RelativeSharpness(q) +
                    ") \u00b7 brightness " +
                    Fixed(Number(q, "brightness"), 1) + " \u00b7 contrast " +
                    Fixed(Number(q, "contrast"), 1) + " \u00b7 clipped " +
                    Fixed(100 * Number(q, "clipped_dark"), 1) + " % dark, " +
                    Fixed(100 * Number(q, "clipped_bright"), 1) + " % bright";
    // The size is tested before the three elements are indexed, so an array of another length
    // leaves this part out.
    if (q.contains("mean_rgb") && q["mean_rgb"].is_array() && q["mean_rgb"].size() == 3)
        s += " \u00b7 mean RGB " + Fixed(q["mean_rgb"][0].get<double>(), 0) + " / " +
             Fixed(q["mean_rgb"][1].get<double>(), 0) + " / " +
             Fixed(q["mean_rgb"][2].get<double>(), 0);
    s += " \u00b7 card error " + Fixed(Number(q, "card_error"), 1) + " \u00b7 defect pixels " +
         Fixed(Number(q, "defect_pixels"), 0);
    // PSNR and SSIM are left out when they are absent or not numbers, since Number would otherwise
    // show a misleading 0.
    if (q.contains("psnr") && q["psnr"].is_number())
        s += " \u00b7 PSNR " + Fixed(Number(q, "psnr"), 1) + " dB";
    if (q.contains("ssim") && q["ssim"].is_number())
        s += " \u00b7 SSIM " + Fixed(Number(q, "ssim"), 3);
    if (q.contains("limits") && q["limits"].is_object() && !q["limits"].empty()) {
        s += "\nLimits:";
        bool first = true;
        // One entry for each limit: with limit 50, value 62.34 and ok true, "sharpness" gives
        // "sharpness 50.0 met (62.3)". A verdict without a numeric value says "not measured" in
        // the brackets.
        for (const auto& [name, verdict] : q["limits"].items()) {
            s += first ? " " : " \u00b7 ";
            first = false;
            // Only a JSON true counts as met; a missing "ok" or one of another type is shown as
            // MISSED.
            const bool ok = verdict.contains("ok") && verdict["ok"] == true;
            s += name + " " + Fixed(Number(verdict, "limit"), 1) + (ok ? " met (" : " MISSED (") +
                 (verdict.contains("value") && verdict["value"].is_number()
                      ? Fixed(Number(verdict, "value"), 1)
                      : std::string("not measured")) +
                 ")";
            // A kind's own limit names its section: the general one may differ.
            const std::string section = Text(verdict, "section");
            if (!section.empty() && section != "quality")
                s += " [" + section + "]";
        }
    }
    return s;
}

// Puts commas into free-standing numbers and leaves names, codes and quoted text as they are.
// "took 12345.6789 s" becomes "took 12,345.6789 s": the word is copied as one run, the whole part
// is grouped and the fraction follows unchanged.
std::string GroupThousands(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 3);
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Each quote mark switches the state, so an unpaired one leaves the rest of the text
        // ungrouped. Inside quotes the text is copied one character at a time, so the closing mark
        // is seen.
        if (c == '"')
            quoted = !quoted;
        if (quoted || !IsDigit(c) || (i > 0 && IsPartOfName(text[i - 1]))) {
            // Copy a whole run of word characters at once, so that the
            // digits inside a name are never taken for a number.
            size_t end = i + 1;
            // The run stops before a dot, and the next pass starts at that dot and copies it with
            // what follows. So "v1.2345" comes through in two runs, both unchanged.
            if (!quoted && IsPartOfName(c))
                while (end < text.size() && IsPartOfName(text[end]) && text[end] != '.')
                    ++end;
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        size_t fractionEnd = end;
        // A dot belongs to the number only if a digit follows it. In "sent 1234." the dot ends the
        // sentence, and the number is still grouped to "1,234.".
        if (fractionEnd + 1 < text.size() && text[fractionEnd] == '.' &&
            IsDigit(text[fractionEnd + 1])) {
            ++fractionEnd;
            while (fractionEnd < text.size() && IsDigit(text[fractionEnd]))
                ++fractionEnd;
        }
        // The character after the number decides as well. In "1234-5678" the first part is
        // followed by a hyphen and copied as it is; the loop then goes on at the hyphen, which
        // takes "-5678" along as a run.
        const bool standalone =
            fractionEnd == text.size() ||
            (!std::isalnum(static_cast<unsigned char>(text[fractionEnd])) &&
             text[fractionEnd] != '-' && text[fractionEnd] != ':' && text[fractionEnd] != '/' &&
             text[fractionEnd] != '_' && text[fractionEnd] != 'x');
        const size_t digits = end - i;
        // Numbers below four digits need no comma, and a leading zero marks a code such as "0042"
        // rather than a quantity.
        if (standalone && digits >= 4 && !(text[i] == '0')) {
            for (size_t k = 0; k < digits; ++k) {
                // A comma goes where the digits still to come are a multiple of three: for 12345
                // that is k = 2, with three left. Without k > 0, 123456 would start with a comma.
                if (k > 0 && (digits - k) % 3 == 0)
                    out += ',';
                out += text[i + k];
            }
            out.append(text, end, fractionEnd - end);
        } else {
            out.append(text, i, fractionEnd - i);
        }
        i = fractionEnd;
    }
    return out;
}

// The log, drawn row by row: chunk lines in columns, comment lines across
// the row, the failing step's rows on a tinted ground.
class CaptureDetails::LogBox : public wxVListBox {
public:
    // The list holds no text of its own. It knows only its row count, set by ShowCapture, and asks
    // the owner for cells and marks whenever it draws, so the owner's log and that count must
    // change together.
    explicit LogBox(wxWindow* parent, CaptureDetails* owner)
        : wxVListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME),
          owner(owner) {
        SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
        Bind(wxEVT_MOTION, &LogBox::OnMotion, this);
        // A tooltip names the row under the pointer: once the rows move
        // under it, it names another one, so it goes.
        Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& event) {
            HideTip();
            // Skip passes the event on to the list's own handling; without it the wheel would no
            // longer scroll. The scroll bar handler below does the same.
            event.Skip();
        });
        for (const wxEventTypeTag<wxScrollWinEvent>& type :
             {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
              wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
              wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
            Bind(type, [this](wxScrollWinEvent& event) {
                HideTip();
                event.Skip();
            });
    }

    // Forgetting the row matters as much as removing the tip: OnMotion sets a tip only when the
    // row differs from shownTip, so the next movement of the pointer brings up the right one.
    void HideTip() {
        if (shownTip != wxNOT_FOUND || GetToolTip() != nullptr) {
            shownTip = wxNOT_FOUND;
            UnsetToolTip();
        }
    }

    // The client DC takes a non-const window, hence the const_cast; nothing in the list is
    // changed. The list's font is set so that the width fits the grid OnDrawItem uses.
    int CharWidth() const {
        wxClientDC dc(const_cast<LogBox*>(this));
        dc.SetFont(GetFont());
        return dc.GetCharWidth();
    }

protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override {
        const long row = static_cast<long>(n);
        dc.SetFont(GetFont());
        const bool selected = IsSelected(n);
        const wxColour normal = selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                         : wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
        const int cw = dc.GetCharWidth();
        const int y = rect.y + 1;
        // A comment row has text in column 3 alone, so it is drawn from the left edge across all
        // the columns.
        if (owner->IsCommentRow(row)) {
            dc.SetTextForeground(selected ? normal : kCommentText);
            dc.DrawText("# " + owner->CellText(row, 3), rect.x + cw, y);
            return;
        }
        dc.SetTextForeground(normal);
        const wxString ms = owner->CellText(row, 0);
        // Right-aligned by counting characters, which works because the font is monospaced:
        // "1,234.5" has 7 characters and starts at position 5 of 12.
        dc.DrawText(ms, rect.x + cw * (kMsChars - static_cast<int>(ms.length())), y);
        dc.DrawText(owner->CellText(row, 1), rect.x + cw * kDirAt, y);
        {
            // Long byte strings are cut at 30 characters so that they do not run into the meaning.
            // The clip ends with this block, otherwise the meaning drawn next would be clipped
            // away too.
            wxDCClipper clip(dc,
                             wxRect(rect.x + cw * kBytesAt, rect.y, cw * kBytesChars, rect.height));
            dc.DrawText(owner->CellText(row, 2), rect.x + cw * kBytesAt, y);
        }
        dc.DrawText(owner->CellText(row, 3), rect.x + cw * kMeaningAt, y);
    }

    void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override {
        // A selected row keeps the list's own background even when it is marked, since OnDrawItem
        // writes it in the highlight text colour, which is meant for that ground.
        if (!IsSelected(n) && owner->IsMarkedRow(static_cast<long>(n))) {
            dc.SetBrush(wxBrush(kMarkedRow));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(rect);
            return;
        }
        wxVListBox::OnDrawBackground(dc, rect, n);
    }

    // Every row has the same height: the text, one pixel above it (see y in OnDrawItem) and two
    // below.
    wxCoord OnMeasureItem(size_t) const override {
        wxClientDC dc(const_cast<LogBox*>(this));
        dc.SetFont(GetFont());
        return dc.GetCharHeight() + 3;
    }

private:
    // The whole line as a tooltip, for a meaning longer than the window.
    void OnMotion(wxMouseEvent& event) {
        const int row = VirtualHitTest(event.GetPosition().y);
        // Motion events arrive in quick succession; the tip is set anew only when the pointer
        // reaches another row. Below the last row the hit test gives wxNOT_FOUND, which removes
        // the tip.
        if (row != shownTip) {
            shownTip = row;
            if (row == wxNOT_FOUND)
                UnsetToolTip();
            else if (owner->IsCommentRow(row))
                SetToolTip(owner->CellText(row, 3));
            else
                SetToolTip(owner->CellText(row, 0) + " ms " + owner->CellText(row, 1) + " " +
                           owner->CellText(row, 2) + "\n" + owner->CellText(row, 3));
        }
        event.Skip();
    }

    // Not owned by the list; it is the dialog the list stands in.
    CaptureDetails* owner;
    int shownTip = wxNOT_FOUND;
};

CaptureDetails::CaptureDetails(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Capture details", wxDefaultPosition, wxSize(920, 660),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    verdictLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    verdictLabel->SetFont(GetFont().Bold().Scaled(1.6f));
    top->Add(verdictLabel, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    reasonLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    reasonLabel->SetFont(GetFont().Bold());
    top->Add(reasonLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    figuresLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(figuresLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    qualityLabel = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(qualityLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    pages = new wxNotebook(this, wxID_ANY);
    auto* logPage = new wxPanel(pages);
    auto* logSizer = new wxBoxSizer(wxVERTICAL);
    logSizer->Add(new wxStaticText(logPage, wxID_ANY, "tx: to the camera, rx: from it"), 0, wxALL,
                  4);
    // The column titles, in the list's own font and character grid.
    wxString titles(' ', kMeaningAt + 8);
    // Each title replaces as many blanks as it has letters, so the later offsets stay true. "ms"
    // ends at position 12, where the right-aligned times end.
    titles.replace(kMsChars - 2, 2, "ms");
    titles.replace(kDirAt, 3, "dir");
    titles.replace(kBytesAt, 5, "bytes");
    titles.replace(kMeaningAt, 7, "meaning");
    auto* columns = new wxStaticText(logPage, wxID_ANY, " " + titles);
    columns->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE).Bold()));
    logSizer->Add(columns, 0, wxLEFT | wxRIGHT, 2);
    list = new LogBox(logPage, this);
    logSizer->Add(list, 1, wxEXPAND);
    logPage->SetSizer(logSizer);
    pages->AddPage(logPage, "Traffic log");

    reportText = new wxTextCtrl(pages, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    reportText->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
    pages->AddPage(reportText, "Report (JSON)");
    top->Add(pages, 1, wxEXPAND | wxALL, 8);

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
    // Escape acts as a press of the Close button and so ends in OnCloseButton, which hides the
    // window.
    SetEscapeId(wxID_CLOSE);

    saveLog->Bind(wxEVT_BUTTON, &CaptureDetails::OnSaveLog, this);
    saveReport->Bind(wxEVT_BUTTON, &CaptureDetails::OnSaveReport, this);
    Bind(wxEVT_BUTTON, &CaptureDetails::OnCloseButton, this, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &CaptureDetails::OnClose, this);
    // Shown again (or for the first time, laid out at last): at the
    // failing step.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        // Put off until the show event has been dealt with, because ScrollToMarked does nothing
        // while the list is not on the screen.
        if (event.IsShown())
            CallAfter([this] { ScrollToMarked(); });
        event.Skip();
    });
    // Stands last because it writes to the labels, the list, the text page and the save buttons,
    // which must all exist by then.
    ShowCapture(nullptr);
}

// Fills the whole window for one capture. The log and the report text go into members, from which
// the rows and both save methods read later without asking the session again.
void CaptureDetails::ShowCapture(const CaptureSession* session) {
    if (session != nullptr && !session->Report().is_null()) {
        log = session->Log();
        // With the replace handler, bytes that are not valid UTF-8 become replacement characters;
        // the default handler would throw an exception.
        report =
            session->Report().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        reportText->ChangeValue(wxString::FromUTF8(report));
    } else {
        // A session without a report is treated as no session, so ShowHeadline takes its "No
        // capture yet" branch.
        session = nullptr;
        log = TrafficLog();
        report.clear();
        reportText->ChangeValue("No capture has been taken yet.");
    }
    // Runs after log is set, since it works out the marked rows from it, and before
    // ScrollToMarked, which uses those rows.
    ShowHeadline(session);
    saveLog->Enable(!report.empty());
    saveReport->Enable(!report.empty());
    // The count must match the log just stored, as the list asks the owner for each row below it.
    list->SetItemCount(static_cast<size_t>(RowCount()));
    list->Refresh();
    ScrollToMarked();
}

void CaptureDetails::ScrollToMarked() {
    list->HideTip();
    // A list not on the screen has no height to scroll in: shown, it
    // comes here again (wxEVT_SHOW).
    if (!list->IsShownOnScreen())
        return;
    if (markedLine < 0) {
        list->ScrollToRow(0);
        return;
    }
    // The rows must be laid out for the view to know its height.
    list->ScrollToRow(static_cast<size_t>(std::max(0L, markedLine - 3)));
    if (!list->IsRowVisible(static_cast<size_t>(markedFooter >= 0 ? markedFooter : markedLine)))
        list->ScrollToRow(static_cast<size_t>(markedLine));
}

bool CaptureDetails::IsRowInView(long row) const {
    return row >= 0 && list->IsRowVisible(static_cast<size_t>(row));
}

void CaptureDetails::ShowHeadline(const CaptureSession* session) {
    // Cleared first, so that the marks of an earlier capture cannot stay on the rows of a new one.
    markedLine = markedFooter = -1;
    if (session == nullptr) {
        verdict = Verdict::None;
        verdictLabel->SetLabel("No capture yet");
        verdictLabel->SetForegroundColour(kCommentText);
        reasonLabel->SetLabel("No capture has been taken yet.");
        figuresLabel->SetLabel(wxEmptyString);
        qualityLabel->SetLabel(wxEmptyString);
        qualityLabel->Hide();
        Layout();
        return;
    }
    const Json& r = session->Report();
    // Indexing a const JSON object needs an existing key, hence the contains() test. Without the
    // key, check is null, which is taken below as "no picture file".
    const Json check = r.contains("picture_check") ? r["picture_check"] : Json();
    const bool checkOk = check.is_object() && check.contains("ok") && check["ok"] == true;
    const std::string step = Text(r, "failed_step");
    std::string reason;
    // The order decides: a named failed step outranks the picture check, so the check's outcome
    // counts only for a run that finished.
    if (step == "cancelled") {
        verdict = Verdict::Cancelled;
        reason = Text(r, "error");
    } else if (!step.empty()) {
        verdict = Verdict::Failed;
        reason = Text(r, "error");
    } else if (!checkOk) {
        verdict = Verdict::CheckFailed;
        reason = "picture check failed: " +
                 (check.is_object() ? Text(check, "reason") : std::string("no picture file"));
    } else {
        verdict = Verdict::Passed;
        reason = "picture taken and checked";
    }
    // In the order of Verdict; the colours are the status bar's.
    static const char* const kWords[] = {"", "\u2714 Passed", "\u26A0 Picture check failed",
                                         "\u2718 Failed", "\u25A0 Cancelled"};
    static const VerdictTone kTones[] = {VerdictTone::Skipped, VerdictTone::Passed,
                                         VerdictTone::Warning, VerdictTone::Failed,
                                         VerdictTone::Cancelled};
    // Both tables are indexed by the value of verdict, so a new or moved Verdict value needs the
    // same change in kWords and kTones.
    verdictLabel->SetLabel(wxString::FromUTF8(kWords[static_cast<int>(verdict)]));
    verdictLabel->SetForegroundColour(ColoursOf(kTones[static_cast<int>(verdict)]).text);
    if (!reason.empty())
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    reasonLabel->SetLabel(wxString::FromUTF8(GroupThousands(reason)));

    // The key figures.
    const bool taken = step.empty();
    // A finished run and a failed one keep their byte count under different keys; the wrong key
    // would read as 0.
    const uint64_t bytes = static_cast<uint64_t>(Number(r, taken ? "bytes" : "bytes_received"));
    std::string figures = Whole(bytes) + (taken ? " bytes" : " bytes received");
    const uint64_t packets = static_cast<uint64_t>(Number(r, "packets"));
    if (r.contains("packets_expected") && r["packets_expected"].is_number() && !taken)
        figures += " \u00b7 " + Whole(packets) + " of " +
                   Whole(static_cast<uint64_t>(Number(r, "packets_expected"))) + " packets";
    else
        figures += " \u00b7 " + Whole(packets) + " packets";
    figures += " \u00b7 " + Fixed(Number(r, "seconds"), 2) + " s";
    const double limit = Number(r, "line_limit_bytes_per_second");
    const double rate = Number(r, "transfer_bytes_per_second");
    // Both must be positive: that avoids a division by zero and drops the part when a figure is
    // missing. A rate of 8999.6 with a limit of 12000 gives "9,000 bytes/s, 75 %", the 0.5
    // rounding to the nearest whole number.
    if (limit > 0 && rate > 0)
        figures += " \u00b7 " + Whole(static_cast<uint64_t>(rate + 0.5)) + " bytes/s, " +
                   Fixed(100 * rate / limit, 0) + " % of the line's limit (" +
                   Whole(static_cast<uint64_t>(limit + 0.5)) + " bytes/s)";
    // A run that failed brought no picture, whatever its fragment holds.
    if (!taken)
        figures += " \u00b7 no picture";
    else if (!check.is_object())
        figures += " \u00b7 picture check: no picture file";
    else if (checkOk)
        figures += " \u00b7 picture check: OK";
    else
        figures += " \u00b7 picture check: failed";
    figuresLabel->SetLabel(wxString::FromUTF8(figures));
    const std::string quality = QualityBlock(r.contains("quality") ? r["quality"] : Json());
    qualityLabel->SetLabel(wxString::FromUTF8(quality));
    // Hidden when empty, so that the sizer keeps no room for it.
    qualityLabel->Show(!quality.empty());

    // Marks the last logged line of a run that stopped at a step, cancelled runs included, except
    // for the three steps named here. With 3 header rows and 10 lines that is row 3 + 10 - 1 = 12,
    // and the first footer row, 13, is marked with it. Without any lines the sum would point at a
    // header row or at -1.
    if (verdict != Verdict::Passed && !step.empty() && step != "open" && step != "run" &&
        step != "start" && !log.lines.empty()) {
        markedLine = static_cast<long>(log.header.size() + log.lines.size() - 1);
        if (!log.footer.empty())
            markedFooter = markedLine + 1;
    }
    // The labels have a margin of 10 pixels on each side, so 24 leaves a little to spare. Wrapping
    // changes their heights and must come before Layout.
    const int wrap = GetClientSize().x - 24;
    reasonLabel->Wrap(wrap);
    figuresLabel->Wrap(wrap);
    qualityLabel->Wrap(wrap);
    Layout();
}

wxString CaptureDetails::VerdictText() const {
    return verdictLabel->GetLabel();
}
wxColour CaptureDetails::VerdictColour() const {
    return verdictLabel->GetForegroundColour();
}
// Wrap breaks lines by putting newlines into the label, so the text returned here and by the two
// methods below can contain them.
wxString CaptureDetails::ReasonText() const {
    return reasonLabel->GetLabel();
}
wxString CaptureDetails::FiguresText() const {
    return figuresLabel->GetLabel();
}
wxString CaptureDetails::QualityText() const {
    return qualityLabel->GetLabel();
}
// Returned as a plain window because LogBox is defined only in this source file.
wxWindow* CaptureDetails::LogView() const {
    return list;
}

// Row numbers run through the header, then the lines, then the footer; IsCommentRow, CellText and
// the marks all count in this order.
long CaptureDetails::RowCount() const {
    return static_cast<long>(log.header.size() + log.lines.size() + log.footer.size());
}

bool CaptureDetails::IsCommentRow(long row) const {
    if (row < 0 || row >= RowCount())
        return false;
    const size_t i = static_cast<size_t>(row);
    return i < log.header.size() || i >= log.header.size() + log.lines.size();
}

// Unset marks are -1, so without the first test row -1 would count as marked.
bool CaptureDetails::IsMarkedRow(long row) const {
    return row >= 0 && (row == markedLine || row == markedFooter);
}

// Gives the text for the screen, with the times, meanings and comments grouped by thousands and
// the bytes left as they are. A row outside the log or an unknown column gives an empty string.
wxString CaptureDetails::CellText(long row, long column) const {
    if (row < 0)
        return wxString();
    size_t i = static_cast<size_t>(row);
    auto comment = [column](const std::string& text) {
        return column == 3 ? wxString::FromUTF8(GroupThousands(text)) : wxString();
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
    // In "12.5 tx 01 02  # hello" timeEnd is 4, dirEnd 7 and meaningAt 13. The bytes are then the
    // 13 - 7 - 1 = 5 characters from 8 on, and the meaning starts 4 characters after meaningAt,
    // past the separator.
    const size_t timeEnd = text.find(' ');
    const size_t dirEnd = text.find(' ', timeEnd + 1);
    const size_t meaningAt = text.find("  # ", dirEnd);
    std::string cell;
    switch (column) {
    case 0:
        cell = GroupThousands(text.substr(0, timeEnd));
        break;
    case 1:
        cell = text.substr(timeEnd + 1, dirEnd - timeEnd - 1);
        break;
    case 2:
        // Without a meaning the bytes run to the end of the line; without a second space there are
        // none.
        cell = dirEnd == std::string::npos ? std::string()
                                           : text.substr(dirEnd + 1, meaningAt == std::string::npos
                                                                         ? std::string::npos
                                                                         : meaningAt - dirEnd - 1);
        break;
    case 3:
        cell = meaningAt == std::string::npos ? std::string()
                                              : GroupThousands(text.substr(meaningAt + 4));
        break;
    default:
        break;
    }
    return wxString::FromUTF8(cell);
}

// Passes on the stored log itself; the thousands commas are added only in CellText, for the
// screen. The path is converted to the encoding the system uses for file names.
bool CaptureDetails::SaveLog(const wxString& path, std::string* error) const {
    return WriteTrafficLog(std::string(path.mb_str(wxConvFile)), log, error);
}

bool CaptureDetails::SaveReport(const wxString& path, std::string* error) const {
    // Writes the same text that the report page was filled from.
    return WriteFileWhole(std::string(path.mb_str(wxConvFile)), report, error);
}

// Shared by both save buttons; the member pointer says which method writes the file, so a further
// kind of file needs only a method with this signature.
void CaptureDetails::SaveWithDialog(const wxString& title, const wxString& name,
                                    const wxString& wildcard,
                                    bool (CaptureDetails::*save)(const wxString&, std::string*)
                                        const) {
    wxFileDialog dialog(this, title, "", name, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // A cancelled dialog ends here, before anything is written.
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
    // A close that cannot be refused goes on to the default handling instead of being turned into
    // hiding.
    event.Skip();
}
