/*
 * Runs the scan-to-verdict cycle of a station window. Scan() checks the typed serial number, hands
 * its facts to run_ and clears the last unit's results; the listener methods then fill in rows and
 * notes, and Ended() joins the run, counts the unit and shows the outcome. run_ and forward_ are
 * given CallAfter so that their reports reach the controls on the GUI thread. Testing() gates the
 * cycle: it refuses a second scan and turns a close request into a stop that Ended() completes.
 * The controls must exist before the Show functions fill them, because their pointers are used
 * unchecked.
 */
#include "station_screen.h"

#include "verdict_colours.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>

namespace {

wxString Utf8(const std::string& s) {
    return wxString::FromUTF8(s);
}

// "2026-12-18T11:50:03.123Z" as a person reads it: "2026-12-18 11:50:03 UTC".
wxString WhenText(const std::string& iso) {
    // The date takes indexes 0 to 9, the T index 10 and the time indexes 11 to 18, 19 characters
    // in all. Text of another shape is shown as it came, which also keeps substr within the
    // string.
    if (iso.size() < 19 || iso[10] != 'T')
        return Utf8(iso);
    return Utf8(iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC");
}

// Multiplies the size the control has now, so a second call compounds: 1.5 and then 2.0 gives 3
// times the default. Call it once for each control.
void Enlarge(wxWindow* w, double times, bool bold) {
    wxFont font = w->GetFont();
    font.SetFractionalPointSize(font.GetFractionalPointSize() * times);
    if (bold)
        font.MakeBold();
    w->SetFont(font);
}

// A capture's state in words, as tarvik-snap --unit's line gives it.
wxString CaptureWords(const line::CaptureTry& t) {
    // snprintf cuts the text to this size rather than overrunning it.
    char text[96];
    if (t.passed) {
        std::snprintf(text, sizeof text, "passed, %ld bytes in %.2f s", t.bytes, t.seconds);
        return text;
    }
    // A named step means the capture itself broke off, so its error is told and the limits are not
    // looked at.
    if (!t.step.empty())
        return Utf8("FAILED (" + t.step + "): " + t.error + (t.retried ? "; taken again" : ""));
    // Without a failed step the limits decide: the reasons of those not met are joined, so "a" and
    // "b" give "FAILED: a; b". If no row is marked as missed, the general words stand in, so that
    // the line never ends after the colon.
    std::string missed;
    for (const line::LimitRow& l : t.limits)
        if (!l.ok)
            missed += (missed.empty() ? "" : "; ") + l.reason;
    return Utf8("FAILED: " + (missed.empty() ? std::string("its limits") : missed));
}

// VerdictTone has no tone for work under way, so the running colour is kept here.
const wxColour kRunning(0x1A, 0x5F, 0xB4);

} // namespace

// The unit's picture, scaled to fit and centred.
class StationPicture : public wxPanel {
public:
    explicit StationPicture(wxWindow* parent) : wxPanel(parent) {
        // wxAutoBufferedPaintDC needs this style set before the first paint; OnPaint then clears
        // the whole area itself.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &StationPicture::OnPaint, this);
        // A new size changes the scale and the margins, so the whole panel is repainted, not just
        // the strip uncovered. Skip() lets the default size handling go on.
        Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            Refresh();
            e.Skip();
        });
    }
    // An empty wxImage takes the picture away: HasImage() turns false and OnPaint leaves only the
    // dark background.
    void SetImage(const wxImage& image) {
        image_ = image;
        Refresh();
    }
    bool HasImage() const { return image_.IsOk(); }

private:
    void OnPaint(wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(wxColour(0x30, 0x30, 0x30)));
        dc.Clear();
        const wxSize area = GetClientSize();
        // The background is already drawn by now, so no picture, or a panel squeezed to almost
        // nothing, ends here before the divisions and the scaling.
        if (!image_.IsOk() || area.x < 2 || area.y < 2)
            return;
        // The smaller ratio makes both sides fit. An area of 600 x 300 and an image of 640 x 480
        // give 0.9375 and 0.625; 0.625 makes it 400 x 300, drawn at x = 100, y = 0.
        const double scale = std::min(double(area.x) / image_.GetWidth(),
                                      double(area.y) / image_.GetHeight());
        // Truncation could bring a very narrow image down to 0, a size wxImage::Scale does not
        // accept.
        const int w = std::max(1, int(image_.GetWidth() * scale));
        const int h = std::max(1, int(image_.GetHeight() * scale));
        if (!bitmap_.IsOk() || bitmap_.GetWidth() != w || bitmap_.GetHeight() != h ||
            shown_ != image_.GetData())
            bitmap_ = wxBitmap(image_.Scale(w, h, wxIMAGE_QUALITY_BILINEAR));
        shown_ = image_.GetData();
        dc.DrawBitmap(bitmap_, (area.x - w) / 2, (area.y - h) / 2);
    }
    wxImage image_;
    wxBitmap bitmap_;
    const unsigned char* shown_ = nullptr; // the image the bitmap was made from
};

// The initialisers move `plan` into plan_, so the body must read plan_; the parameter is empty by
// then. The callbacks capture `this` and go through CallAfter, which queues them for this window's
// event loop.
StationScreen::StationScreen(wxWindow* parent, std::shared_ptr<const line::TestPlan> plan,
                             const std::string& settingsFile)
    : wxFrame(parent, wxID_ANY, "Station mode", wxDefaultPosition, wxSize(1100, 780)),
      plan_(std::move(plan)), settingsFile_(settingsFile),
      run_(*this, [this](std::function<void()> f) { CallAfter(std::move(f)); }),
      forward_([this](std::function<void()> f) { CallAfter(std::move(f)); },
               [this](long waiting, const std::string& why) { ToldWaiting(waiting, why); }) {
    // Plain ASCII: the X property every tool reads (WM_NAME) holds Latin-1.
    SetTitle(Utf8("Station mode: plan " + plan_->name + " " + plan_->version));
    // Parent of the header, body and banner controls, so it has to exist before the Make functions
    // run.
    panel_ = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(MakeHeader(), 0, wxEXPAND | wxALL, 10);
    sizer->Add(MakeBody(), 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    banner_ = MakeBanner();
    sizer->Add(banner_, 0, wxEXPAND | wxALL, 10);
    record_ = new wxStaticText(panel_, wxID_ANY, "");
    Enlarge(record_, 1.2, false);
    sizer->Add(record_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    countsLabel_ = new wxStaticText(panel_, wxID_ANY, "");
    Enlarge(countsLabel_, 1.8, true);
    sizer->Add(countsLabel_, 0, wxEXPAND | wxALL, 12);
    waiting_ = new wxStaticText(panel_, wxID_ANY, "");
    sizer->Add(waiting_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    panel_->SetSizer(sizer);
    // Stays hidden until SetWaiting() is given a count of 0 or more.
    waiting_->Hide();
    if (!line::RecordsAvailable())
        ShowRecord("Records are off: this build keeps no records (built without SQLite); "
                   "verdicts are shown only",
                   true);
    ShowCounts();
    ShowShift();
    ResetSteps();
    Bind(wxEVT_CLOSE_WINDOW, &StationScreen::OnClose, this);
    // Enter in the field is the only trigger of a scan here; the event comes only because
    // MakeHeader() gives the field wxTE_PROCESS_ENTER.
    serial_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Scan(); });
    serial_->SetFocus();
}

// The control pointers are not deleted here: wx destroys child windows with their parent.
StationScreen::~StationScreen() = default;

// Creates the controls that ShowShift(), SayAtField() and Earlier() write to. It returns a sizer
// that the caller must add to the panel's own, which then owns it.
wxSizer* StationScreen::MakeHeader() {
    auto* header = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* plan = new wxStaticText(
        panel_, wxID_ANY,
        Utf8("Plan " + plan_->name + " " + plan_->version + " \u00b7 " +
             std::to_string(plan_->TotalCaptures()) + " capture" +
             (plan_->TotalCaptures() == 1 ? "" : "s") +
             (plan_->pattern.Empty() ? std::string() : " \u00b7 serial numbers " +
                                                           plan_->pattern.Text())));
    Enlarge(plan, 1.2, true);
    top->Add(plan, 1, wxALIGN_CENTRE_VERTICAL);
    shiftLabel_ = new wxStaticText(panel_, wxID_ANY, "");
    top->Add(shiftLabel_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 10);
    shiftButton_ = new wxButton(panel_, wxID_ANY, L"Change shift\u2026");
    shiftButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AskShift(); });
    top->Add(shiftButton_, 0, wxALIGN_CENTRE_VERTICAL);
    header->Add(top, 0, wxEXPAND | wxBOTTOM, 10);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(panel_, wxID_ANY, "Serial number");
    Enlarge(label, 1.5, true);
    row->Add(label, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 12);
    serial_ = new wxTextCtrl(panel_, wxID_ANY, "", wxDefaultPosition, wxSize(420, -1),
                             wxTE_PROCESS_ENTER);
    // Bounds what can be typed; whether the text is a serial number is decided by
    // line::CheckSerial in Scan().
    serial_->SetMaxLength(200);
    Enlarge(serial_, 2.0, false);
    row->Add(serial_, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 12);
    retest_ = new wxStaticText(panel_, wxID_ANY, "");
    Enlarge(retest_, 1.3, true);
    // Takes the rest of the row, so that a long retest note has room beside the field.
    row->Add(retest_, 1, wxALIGN_CENTRE_VERTICAL);
    header->Add(row, 0, wxEXPAND);
    fieldMessage_ = new wxStaticText(panel_, wxID_ANY, "Scan a unit's serial number.");
    Enlarge(fieldMessage_, 1.2, false);
    header->Add(fieldMessage_, 0, wxEXPAND | wxTOP, 6);
    return header;
}

wxSizer* StationScreen::MakeBody() {
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    // ResetSteps() and SetStep() address the columns by index: 0 the number, 1 the picture, 2 the
    // state. A new column before the state would shift them and StepText() too.
    steps_ = new wxListCtrl(panel_, wxID_ANY, wxDefaultPosition, wxSize(560, 240),
                            wxLC_REPORT | wxLC_SINGLE_SEL);
    Enlarge(steps_, 1.15, false);
    steps_->AppendColumn("#", wxLIST_FORMAT_RIGHT, 48);
    steps_->AppendColumn("picture", wxLIST_FORMAT_LEFT, 140);
    steps_->AppendColumn("state", wxLIST_FORMAT_LEFT, 900);
    body->Add(steps_, 3, wxEXPAND | wxRIGHT, 10);
    auto* right = new wxBoxSizer(wxVERTICAL);
    picture_ = new StationPicture(panel_);
    picture_->SetMinSize(wxSize(320, 240));
    right->Add(picture_, 1, wxEXPAND);
    pictureNote_ = new wxStaticText(panel_, wxID_ANY, "");
    right->Add(pictureNote_, 0, wxEXPAND | wxTOP, 4);
    body->Add(right, 2, wxEXPAND);
    return body;
}

wxPanel* StationScreen::MakeBanner() {
    auto* banner = new wxPanel(panel_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Without auto-resizing the label keeps the width the sizer gives it, so the verdict stays
    // centred across the banner whatever its length.
    verdict_ = new wxStaticText(banner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    Enlarge(verdict_, 4.0, true);
    // The banner keeps its height between units; it grows with the reasons.
    verdict_->SetMinSize(wxSize(-1, verdict_->GetCharHeight() + 8));
    sizer->Add(verdict_, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 8);
    reasons_ = new wxStaticText(banner, wxID_ANY, "");
    Enlarge(reasons_, 1.5, true);
    sizer->Add(reasons_, 0, wxEXPAND | wxALL, 10);
    banner->SetSizer(sizer);
    return banner;
}

// Each answer to a scan goes through here, so that the focus returns to the field even after a
// click elsewhere; otherwise the scanner's next keys would go to another control.
void StationScreen::SayAtField(const wxString& text, bool refusal, bool select) {
    fieldMessage_->SetLabel(text);
    fieldMessage_->SetForegroundColour(refusal ? ColoursOf(VerdictTone::Failed).text
                                               : panel_->GetForegroundColour());
    fieldMessage_->Refresh();
    serial_->SetFocus();
    if (select)
        serial_->SelectAll();
}

void StationScreen::ShowBanner(const wxString& verdict, const wxString& reasons, bool passed) {
    // The tone's text colour serves as the background here, with white words on it. An empty
    // verdict ignores `passed` and takes the panel's own colour, which is how Scan() blanks the
    // banner.
    const wxColour back = passed ? wxColour(0x1E, 0x84, 0x49) : ColoursOf(VerdictTone::Failed).text;
    banner_->SetBackgroundColour(verdict.empty() ? panel_->GetBackgroundColour() : back);
    for (wxStaticText* t : {verdict_, reasons_})
        t->SetForegroundColour(*wxWHITE);
    verdict_->SetLabel(verdict);
    reasons_->SetLabel(reasons);
    // Wrapping works on the label just set and breaks it into lines, so it has to follow SetLabel.
    // A banner 1080 wide wraps at 1050; the floor of 200 covers a banner not yet laid out.
    reasons_->Wrap(std::max(200, banner_->GetClientSize().x - 30));
    // Drops the remembered best size; without this Layout() could keep the old height and cut off
    // added reasons.
    banner_->InvalidateBestSize();
    panel_->Layout();
    banner_->Refresh();
}

void StationScreen::ShowRecord(const wxString& text, bool problem) {
    record_->SetLabel(text);
    record_->SetForegroundColour(problem ? ColoursOf(VerdictTone::Failed).text
                                         : panel_->GetForegroundColour());
    record_->Refresh();
}

void StationScreen::ShowCounts() {
    char yield[32] = "\u2013";
    // With nothing tested the dash stays and no division by zero happens. 100.0 makes the
    // arithmetic floating point: 7 passed of 8 gives 87.5%.
    if (counts_.tested > 0)
        std::snprintf(yield, sizeof yield, "%.1f%%", 100.0 * counts_.passed / counts_.tested);
    countsLabel_->SetLabel(Utf8("This shift:  tested " + std::to_string(counts_.tested) +
                                "   passed " + std::to_string(counts_.passed) + "   failed " +
                                std::to_string(counts_.failed) + "   yield " + yield));
}

void StationScreen::ShowShift() {
    if (!shiftSet_) {
        shiftLabel_->SetLabel("No shift set");
        return;
    }
    std::string text = "Station " + shift_.station + " \u00b7 operator " + shift_.operatorName;
    if (!shift_.lot.empty())
        text += " \u00b7 lot " + shift_.lot;
    if (!shift_.fixture.empty())
        text += " \u00b7 fixture " + shift_.fixture;
    shiftLabel_->SetLabel(Utf8(text));
    // The label's width changes with its text, so the row is laid out again to keep the button
    // beside it.
    panel_->Layout();
}

// Makes one row for each single capture, numbered on across the plan's entries: counts of 2 and 3
// give rows 1 to 5. Capture `number` is therefore always row number - 1, which SetStep() relies
// on.
void StationScreen::ResetSteps() {
    steps_->DeleteAllItems();
    long row = 0;
    for (const line::PlanCapture& pc : plan_->captures)
        for (int i = 0; i < pc.count; ++i, ++row) {
            steps_->InsertItem(row, wxString::Format("%ld", row + 1));
            steps_->SetItem(row, 1, Utf8(picture::KindWord(pc.kind)));
            steps_->SetItem(row, 2, "waiting");
        }
}

void StationScreen::SetStep(int number, const wxString& text, const wxColour& colour) {
    const long row = number - 1;
    // A number outside the plan is ignored, as the list has no row for it.
    if (row < 0 || row >= steps_->GetItemCount())
        return;
    steps_->SetItem(row, 2, text);
    steps_->SetItemTextColour(row, colour);
    steps_->EnsureVisible(row);
}

bool StationScreen::AskShift() {
    // Works on a copy, so that the suggested station name reaches shift_ only when the dialog is
    // accepted.
    StationShift shown = shift_;
    if (shown.station.empty())
        shown.station = DefaultStationName();
    StationShiftDialog dialog(this, shown);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    const StationShift given = dialog.Shift();
    std::string error;
    if (!given.Check(&error)) { // a dialog ended without its own OK
        SayAtField(Utf8(error) + "; the shift was not changed.", true, true);
        return false;
    }
    SetShift(given);
    return true;
}

void StationScreen::SetShift(const StationShift& shift) {
    shift_ = shift;
    shiftSet_ = true;
    // Counts belong to one shift; they are zeroed even when the facts given are the same as
    // before.
    counts_ = Counts();
    ShowShift();
    ShowCounts();
    // While a unit is under test the field's message about it must stay, so the prompt is left
    // out.
    if (!Testing())
        SayAtField("Scan a unit's serial number.", false, true);
}

// Refusals come in a fixed order: empty text, a unit under test, no shift, then the plan's
// pattern. Each returns before run_ is touched, so the last unit's verdict and rows stay on the
// screen.
void StationScreen::Scan() {
    // Blanks around the text are dropped before the check, so they never become part of the
    // recorded serial number.
    const std::string serial = serial_->GetValue().Strip(wxString::both).utf8_string();
    if (serial.empty())
        return SayAtField("Scan a unit's serial number.", false, true);
    // Never queued: a scan the operator does not see tested would be a
    // unit without a verdict.
    if (Testing())
        return SayAtField(Utf8(serial + " was not tested: " + underTest_ +
                               " is under test; scan it again after its verdict."),
                          true, true);
    if (!shiftSet_)
        return SayAtField(Utf8(serial + " was not tested: set the shift first (Change shift"
                                        "\u2026): its operator goes with every record."),
                          true, true);
    std::string why;
    if (!line::CheckSerial(serial, plan_->pattern, &why))
        return SayAtField(Utf8(why + "; the unit was not tested."), true, true);

    // The shift's facts are taken at the scan; a shift changed during the test does not alter this
    // UnitInfo.
    line::UnitInfo info;
    info.serial = serial;
    info.station = shift_.station;
    info.operatorName = shift_.operatorName;
    info.lot = shift_.lot;
    info.fixture = shift_.fixture;
    // Nothing is cleared until the start has succeeded. Calls queued by CallAfter are handled only
    // after this handler returns, so underTest_ and the fresh rows are in place before them.
    if (!run_.Start(plan_, info, settingsFile_))
        return;
    underTest_ = serial;
    ResetSteps();
    retest_->SetLabel("");
    picture_->SetImage(wxImage());
    pictureNote_->SetLabel("");
    ShowBanner("", "", true);
    // Without records the constructor's notice about that has to stay, so it is not blanked.
    if (line::RecordsAvailable())
        ShowRecord("", false);
    // Emptied so that the next scan does not append to this serial number.
    serial_->Clear();
    SayAtField(Utf8(serial + " is under test \u2026"), false, false);
}

void StationScreen::SetWaiting(long n) {
    if (n < 0) {
        waiting_->Hide();
    } else {
        waiting_->SetLabel(n == 0   ? wxString("No result is waiting for the server.")
                           : n == 1 ? wxString("1 result waiting for the server")
                                    : wxString::Format("%ld results waiting for the server", n));
        waiting_->Show();
    }
    panel_->Layout();
}

// For an unknown count, SetWaiting(0) is called only to make the line visible, and its words are
// then replaced. With -1 and "no answer" the line reads "Results waiting for the server: not known
// (no answer)".
void StationScreen::ToldWaiting(long waiting, const std::string& why) {
    SetWaiting(waiting < 0 ? 0 : waiting);
    if (waiting < 0)
        waiting_->SetLabel("Results waiting for the server: not known");
    if (!why.empty()) {
        waiting_->SetLabel(waiting_->GetLabel() + " (" + Utf8(why) + ")");
        // SetWaiting() laid the panel out for the shorter text, so it is done again.
        panel_->Layout();
    }
}

// A note means the history could not be read and wins over the list, so that "not known" is never
// shown as "not tested before".
void StationScreen::Earlier(const std::vector<line::EarlierTest>& tests, const std::string& note) {
    if (!note.empty()) {
        retest_->SetLabel(Utf8("earlier tests not known: " + note));
        retest_->SetForegroundColour(ColoursOf(VerdictTone::Warning).text);
        return;
    }
    // Searches from the back, the list running from oldest to newest, so the latest pass is found.
    // FAIL, PASS, FAIL shows RETEST with the second test's time; three failures show "tested 3
    // times before, failed" with the last one's.
    auto passed = std::find_if(tests.rbegin(), tests.rend(),
                               [](const line::EarlierTest& t) { return t.verdict == "PASS"; });
    if (passed != tests.rend()) {
        retest_->SetLabel("RETEST: passed before on " + WhenText(passed->started) +
                          Utf8(passed->station.empty() ? "" : " at " + passed->station));
    } else if (!tests.empty()) {
        retest_->SetLabel(Utf8("tested " + std::to_string(tests.size()) +
                               (tests.size() == 1 ? " time" : " times") + " before, failed") +
                          " (last on " + WhenText(tests.back().started) + ")");
    } else {
        retest_->SetLabel("");
    }
    retest_->SetForegroundColour(ColoursOf(VerdictTone::Warning).text);
    panel_->Layout();
}

void StationScreen::CaptureStarts(int number, int attempt) {
    SetStep(number, attempt > 1 ? wxString::Format(L"running \u2026 (attempt %d)", attempt)
                                : wxString(L"running \u2026"),
            kRunning);
}

// Replaces the row's running text; if the capture is taken again, CaptureStarts() overwrites this
// state with the new attempt number.
void StationScreen::CaptureEnds(const line::CaptureTry& t) {
    SetStep(t.number, CaptureWords(t),
            t.passed ? ColoursOf(VerdictTone::Passed).text : ColoursOf(VerdictTone::Failed).text);
}

void StationScreen::Problem(const std::string& line) {
    pictureNote_->SetLabel(Utf8(line));
}

void StationScreen::Ended(const Outcome& out) {
    // Joined first on every path, so the unit's thread is finished before the window is destroyed
    // or another unit can be started.
    run_.Join();
    // Completes the close that OnClose() put off; no verdict is shown and nothing is counted.
    if (closeAsked_) {
        Destroy();
        return;
    }
    // Copied before underTest_ is cleared, because the messages below still name the unit.
    const wxString serial = Utf8(underTest_);
    underTest_.clear();
    if (!out.tested) {
        // The station's fault, not the unit's: no verdict, not counted.
        ShowBanner("STATION FAULT",
                   Utf8("station fault: " + out.fault + ", the unit was not tested"), false);
        ShowRecord("Nothing recorded: " + serial + " was not tested.", false);
        SayAtField(serial + " was not tested: fix the station, then scan it again.", true,
                   false);
        return;
    }
    ++counts_.tested;
    // The conditional yields the counter itself, so exactly one of the two goes up. Together with
    // the line above this keeps tested equal to passed plus failed.
    ++(out.result.passed ? counts_.passed : counts_.failed);
    ShowCounts();
    wxString reasons;
    for (const line::FailReason& r : out.result.reasons)
        reasons += (reasons.empty() ? "" : "\n") + Utf8(r.detail);
    ShowBanner(out.result.passed ? "PASS " + serial : "FAIL " + serial, reasons,
               out.result.passed);
    if (out.recorded)
        ShowRecord("Recorded in " + wxString(line::kRecordsFileName) + " (test " +
                       Utf8(out.result.testId) + ")",
                   false);
    else
        ShowRecord("NOT recorded: " + Utf8(out.recordError), true);
    if (out.pictureShown) {
        // `false` skips zeroing the buffer, since the copy fills it. wxImage holds width * height
        // * 3 bytes, 921600 for 640 x 480, and `pixels` must hold just that many RGB bytes.
        wxImage shown(out.picture.width, out.picture.height, false);
        std::copy(out.picture.pixels.begin(), out.picture.pixels.end(), shown.GetData());
        picture_->SetImage(shown);
    }
    // An empty note leaves standing what Problem() wrote during the test.
    if (!out.pictureNote.empty())
        pictureNote_->SetLabel(Utf8(out.pictureNote));
    // Sent on in a thread of its own: the next scan waits for no server.
    SetWaiting(out.server.empty() ? -1 : out.waiting);
    // No server means no forwarding, and the waiting line was hidden with -1 above. Otherwise the
    // count shown is provisional until ToldWaiting() replaces it.
    if (!out.server.empty())
        forward_.Kick(line::kRecordsFileName, out.server);
    SayAtField("Scan the next unit.", false, false);
}

// With no test running the default handling closes the frame. Otherwise the window has to outlive
// the run, so the close is turned into a stop request and finished in Ended().
void StationScreen::OnClose(wxCloseEvent& event) {
    if (!Testing()) {
        event.Skip();
        return;
    }
    // The unit under test is cut short and not recorded; the screen goes
    // once its capture has ended (the port closed).
    closeAsked_ = true;
    run_.Stop();
    SayAtField(Utf8(underTest_ + " is stopped and will not be recorded; closing \u2026"), true,
               false);
    // wx permits Veto() only on an event that can be vetoed.
    if (event.CanVeto())
        event.Veto();
}

wxString StationScreen::FieldMessage() const {
    return fieldMessage_->GetLabel();
}
wxString StationScreen::VerdictText() const {
    return verdict_->GetLabel();
}
wxString StationScreen::ReasonsText() const {
    return reasons_->GetLabel();
}
wxString StationScreen::RecordText() const {
    return record_->GetLabel();
}
wxString StationScreen::RetestText() const {
    return retest_->GetLabel();
}
wxString StationScreen::CountsText() const {
    return countsLabel_->GetLabel();
}
wxString StationScreen::WaitingText() const {
    return waiting_->GetLabel();
}
// Hiding the line keeps its label, so WaitingText() alone does not tell whether the operator sees
// it.
bool StationScreen::WaitingShown() const {
    return waiting_->IsShown();
}
// A number outside 1 to the row count gives an empty string instead of asking the list for a
// missing row.
wxString StationScreen::StepText(int number) const {
    return number >= 1 && number <= steps_->GetItemCount() ? steps_->GetItemText(number - 1, 2)
                                                           : wxString();
}
bool StationScreen::PictureShown() const {
    return picture_->HasImage();
}
