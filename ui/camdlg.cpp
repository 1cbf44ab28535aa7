// The capture progress dialog.
#include "camdlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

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
    : request(request_) {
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

    top->Add(5, 20, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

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

void CamDlg::OnIdle(wxIdleEvent& event) {
    if (!started) {
        // Centred again once on the screen: a window manager may place a
        // dialog by its own rule when it maps it (openbox put it in the
        // screen's corner), but follows a move asked for afterwards.
        if (GetParent() != nullptr)
            CentreOnParent(wxBOTH);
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

wxString CamDlg::StepText(const Progress& step, const wxString& text) {
    // The worker's "Reading packet 3" counts from 0; once the camera has
    // announced the picture's length the dialog says which packet of how
    // many has come, counting from 1 as a person does.
    if (step.packets == 0 || step.received == 0)
        return text;
    return wxString::Format("Reading packet %u of %u", static_cast<unsigned>(step.received),
                            static_cast<unsigned>(step.packets));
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
        // The range is the announced length / the bytes of a full packet
        // (200 unless more were asked for), rounded down, so the last,
        // shorter packet counts past it (and a picture under one full packet
        // has range 0). The gauge refuses such values with an assertion: it
        // stops at full instead.
        gauge->SetValue(std::min(static_cast<int>(info.received), gauge->GetRange()));
        gauge->Update();
        ShowStatus(StepText(info, text));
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
    EVT_CLOSE(CamDlg::OnClose)
    EVT_BUTTON(wxID_CANCEL, CamDlg::OnCancel)
    EVT_CHAR_HOOK(CamDlg::OnCharHook)
    wx__DECLARE_EVT1(EVT_CAPTURE_PROGRESS, PROGRESS_EVENT_ID, ProgressEventHandler(CamDlg::OnProgress))
wxEND_EVENT_TABLE()
