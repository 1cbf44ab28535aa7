// The capture progress dialog.
#include "camdlg.h"

#include <algorithm>
#include <cstdlib>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/time.h>

#include "cam_thread.h"
#include "capture_session.h"
#include "user_notice.h"

namespace {
constexpr int ID_CAM_GAUGE = 10002;
constexpr int ID_CAM_STATUS = 10003;
} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CamDlg, wxDialog);

CamDlg::CamDlg() = default;

CamDlg::CamDlg(wxWindow* parent, const CaptureRequest& request_, wxWindowID id,
               const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : request(request_), pace(request_.board), createdSize(size) {
    gauge = nullptr;
    statusText = nullptr;
    // Progress messages are command-like events: they stop here.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    Centre(wxBOTH);
    worker = nullptr;
    started = 0;
}

CamDlg::~CamDlg() {
    // A worker still waiting on a notice must not wait for a dialog that is
    // gone (it cannot be: the dialog ends after the run; this is the belt).
    if (notice)
        notice->Shutdown();
}

void CamDlg::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    top->Add(5, 40, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* gaugeRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(gaugeRow, 0, wxEXPAND | wxALL, 5);
    gauge = new wxGauge(this, ID_CAM_GAUGE, 100, wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH);
    gauge->SetValue(1);
    gaugeRow->Add(gauge, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // In the room the spacer below the gauge had, so the dialog keeps its
    // size and its controls their places.
    paceText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_END);
    top->Add(paceText, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    top->Add(5, 10, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(statusRow, 0, wxEXPAND | wxALL, 5);
    auto* statusColumn = new wxBoxSizer(wxVERTICAL);
    statusRow->Add(statusColumn, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    statusText =
        new wxStaticText(this, ID_CAM_STATUS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    statusColumn->Add(statusText, 1, 0, 5);
    auto* line =
        new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    statusColumn->Add(line, 0, wxEXPAND, 5);

    // Beside the status line, so the dialog keeps its height. Ends the run
    // at its next wait (the Escape key does the same).
    cancelButton = new wxButton(this, wxID_CANCEL, "Cancel");
    statusRow->Add(cancelButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The sizer lays the controls out; the dialog keeps the size its creator gave.
    Layout();
}

void CamDlg::ShowStatus(const wxString& text) {
    statusText->SetLabel(text);
    statusText->Refresh(true);
    statusText->Update();
}

void CamDlg::StartWorker() {
    if (worker)
        return;
    gauge->Show();
    gauge->SetRange(100);
    result = 99;
    if (!notice)
        notice = std::make_unique<CallAfterNotice>(
            this, [](const wxString& text, const wxString& caption) {
                wxMessageBox(text, caption, wxOK | wxICON_NONE, nullptr);
            });
    worker = new CamThread(this, request);
    worker->SetNotice(notice.get());
    stop = worker->StopHandle();
    if (observer)
        observer->WorkerMade(*worker);
    const wxThreadError created = createThread ? createThread(*worker) : worker->Create();
    if (created != wxTHREAD_NO_ERROR) {
        // A thread that was never created does not delete itself: the
        // object is ours to dispose of.
        delete worker;
        StartFailed();
        return;
    }
    const wxThreadError running = runThread ? runThread(*worker) : worker->Run();
    if (running != wxTHREAD_NO_ERROR) {
        // Created but never started: the thread waits to be told to run.
        // Delete() tells it to end instead; it then deletes the object
        // itself without running the capture (no PROGRESS_DONE follows).
        worker->Delete();
        StartFailed();
    }
}

void CamDlg::StartFailed() {
    worker = nullptr;
    ShowStatus("Couldn't start thread");
    // No worker will post PROGRESS_DONE, so the dialog ends itself, with 99:
    // the picture command then shows its failure box and closes the port.
    result = 99;
    Close(false);
}

void CamDlg::RequestCancel() {
    if (!started) {
        // Before the worker has started: none will be, the dialog ends
        // with 99.
        cancelRequested = true;
        ShowStatus("Capture cancelled");
        Close(false);
        return;
    }
    if (!worker || cancelRequested)
        return; // the run has ended (its PROGRESS_DONE is closing the dialog), or was asked
    cancelRequested = true;
    // Safe whether or not the worker still exists: the request is shared.
    stop->Request();
    cancelButton->Disable();
    ShowStatus("Cancelling...");
}

void CamDlg::OnCancel(wxCommandEvent&) {
    // Not passed on: wxDialog's own handling would end the modal loop
    // while the worker still runs.
    RequestCancel();
}

void CamDlg::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
        // Like the button, also when the button is disabled; never
        // wxDialog's own Escape handling, which would end the dialog.
        RequestCancel();
        return;
    }
    event.Skip();
}

wxSize CamDlg::PlacedSize() const {
    // While the toolkit maps the dialog it can report a size it has not
    // given it yet (4 x 26 under openbox, from the second capture on):
    // centred by that, its corner would stand at the main window's centre.
    const wxSize size = GetSize();
    return size.x < createdSize.x / 2 || size.y < createdSize.y / 2 ? createdSize : size;
}

void CamDlg::CentreOnMainWindow() {
    if (GetParent() == nullptr)
        return;
    const wxRect parent = GetParent()->GetScreenRect();
    const wxSize size = PlacedSize();
    Move(parent.x + (parent.width - size.x) / 2, parent.y + (parent.height - size.y) / 2);
}

void CamDlg::OnShow(wxShowEvent& event) {
    if (event.IsShown()) {
        placed = false;
        shownAt = wxGetLocalTimeMillis();
        CentreOnMainWindow();
    }
    event.Skip();
}

void CamDlg::OnMove(wxMoveEvent& event) {
    event.Skip();
    // A window manager places a new window by a rule of its own when it maps
    // it (openbox: the screen's corner, or under the pointer), and that can
    // come after the toolkit's own centring, which then believes the dialog
    // centred and asks for nothing. The move the placement makes is told
    // here: the dialog is centred again, until it stands centred. A move
    // seconds later is the user's, and stays.
    if (placed || GetParent() == nullptr)
        return;
    if (wxGetLocalTimeMillis() - shownAt > 3000) {
        placed = true;
        return;
    }
    const wxRect parent = GetParent()->GetScreenRect();
    const wxPoint off = GetScreenPosition() + PlacedSize() / 2 - parent.GetPosition() -
                        parent.GetSize() / 2;
    if (std::abs(off.x) <= 2 && std::abs(off.y) <= 2)
        placed = true;
    else
        CallAfter([this] { CentreOnMainWindow(); });
}

void CamDlg::OnIdle(wxIdleEvent& event) {
    if (!started) {
        CentreOnMainWindow();
        StartWorker();
        started = 1;
    }
    event.Skip();
}

void CamDlg::OnClose(wxCloseEvent& event) {
    if (worker) {
        // The run has no cancellation point and the worker may already be
        // gone (deleted by the toolkit before its PROGRESS_DONE arrives), so
        // it is not touched: the close is refused and remembered, and
        // PROGRESS_DONE closes the dialog with the run's result.
        closeRequested = true;
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
        // A forced close cannot be refused, but the dialog must still not
        // end before the run: it only ends from PROGRESS_DONE.
        return;
    }
    // Ending before the first idle event must not leave a worker to be
    // started later on a dialog that is about to go.
    started = 1;
    if (IsModal())
        EndModal(result);
}

void CamDlg::ShowStep(const Progress& step) {
    pace.Add(step, TransferPace::Clock::now());
    if (!request.board) {
        // The range is the announced length / the bytes of a full packet
        // (200 unless more were asked for), rounded down, so the last,
        // shorter packet counts past it (and a picture under one full
        // packet has range 0). The gauge refuses such values with an
        // assertion: it stops at full instead.
        gauge->SetValue(std::min(static_cast<int>(step.received), gauge->GetRange()));
    } else {
        // The board announces no length: the gauge fills towards full as
        // the bytes come, half way at a usual board picture, never full
        // before the end frame.
        constexpr double kUsualBoardBytes = 16384;
        constexpr int kSteps = 1000;
        if (gauge->GetRange() != kSteps)
            gauge->SetRange(kSteps);
        const double b = static_cast<double>(step.bytes);
        gauge->SetValue(static_cast<int>(kSteps * b / (b + kUsualBoardBytes)));
    }
    gauge->Update();
    ShowStatus("Reading " + wxString::FromUTF8(pace.Count()));
    paceText->SetLabel(wxString::FromUTF8(pace.Figures()));
}

void CamDlg::OnProgress(ProgressEvent& event) {
    const Progress& info = event.Info();
    const wxString text = event.GetString();
    if (observer)
        observer->Progress(info, text);
    switch (info.kind) {
    case PROGRESS_DONE:
        worker = nullptr;
        // A cancelled run that did not succeed says so to the end.
        ShowStatus(cancelRequested && result != 0 ? wxString("Capture cancelled") : text);
        Close(false);
        break;
    case PROGRESS_RESULT:
        result = info.result;
        break;
    case PROGRESS_RANGE:
        gauge->SetRange(static_cast<int>(info.GaugeRange()));
        break;
    case PROGRESS_FAILED:
    case PROGRESS_STATUS:
        ShowStatus(text);
        break;
    case PROGRESS_STEP:
        ShowStep(info);
        break;
    default:
        break;
    }
}

// The handlers are declared in the class. The table sits last: its closing
// macro takes no semicolon, which throws the formatter off for what follows.
// clang-format off
wxBEGIN_EVENT_TABLE(CamDlg, wxDialog)
    EVT_IDLE(CamDlg::OnIdle)
    EVT_SHOW(CamDlg::OnShow)
    EVT_MOVE(CamDlg::OnMove)
    EVT_CLOSE(CamDlg::OnClose)
    EVT_BUTTON(wxID_CANCEL, CamDlg::OnCancel)
    EVT_CHAR_HOOK(CamDlg::OnCharHook)
    wx__DECLARE_EVT1(EVT_CAPTURE_PROGRESS, PROGRESS_EVENT_ID, ProgressEventHandler(CamDlg::OnProgress))
wxEND_EVENT_TABLE()
