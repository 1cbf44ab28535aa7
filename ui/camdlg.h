// The capture progress dialog: stands on the screen while one capture run
// goes on. It starts the worker at its first idle moment, turns the worker's
// progress messages into a status line and a gauge, and ends its modal loop
// with the run's result once the worker reports that it has ended.
//
// Result contract (ShowModal): 0 the picture was taken and written; 1 or 2
// the run failed (see cam_thread.h for which run reports which); 99 no
// result arrived (the board did not acknowledge the first command, or the
// worker could not be started: the dialog then ends by itself at once).
//
// Closing: the dialog never ends while a worker runs. A close request in
// that time is refused and remembered; the worker's final PROGRESS_DONE
// closes the dialog. The GUI thread never blocks on the worker, so the
// window stays painted and the worker's own message box (shown through the
// GUI thread) cannot deadlock with it.
//
// Cancelling: the Cancel button and the Escape key ask the run to stop (see
// StopRequest in cam_thread.h); the run ends at its next wait and its
// PROGRESS_DONE ends the dialog as always, with the run's own failure result
// (1 or 2) or 99, and the status line says the capture was cancelled. A run
// that had already succeeded keeps its result 0. Before the worker has
// started, Cancel ends the dialog with 99 and no worker is started; after
// the run it changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <wx/dialog.h>
#include <wx/thread.h>

#include "capture_request.h"
#include "progress.h"
#include "transfer_pace.h"

class wxButton;
class wxGauge;
class wxStaticText;
class CamThread;
class CallAfterNotice;
class CaptureObserver;
class StopRequest;

class CamDlg : public wxDialog {
public:
    CamDlg();
    // The worker it starts takes `request` whole (capture_request.h).
    CamDlg(wxWindow* parent, const CaptureRequest& request, wxWindowID id, const wxString& caption,
           const wxPoint& pos, const wxSize& size, long style);
    ~CamDlg() override;

    void CreateControls();
    void ShowStatus(const wxString& text);
    void StartWorker();
    // What the Cancel button and the Escape key do.
    void RequestCancel();
    // Who is told about the run (the picture command's capture session):
    // the worker once it is made, then every progress message as it is
    // delivered, before the dialog acts on it. Not owned; null: nobody.
    void SetObserver(CaptureObserver* o) { observer = o; }

    // Read by tests and by the picture command through ShowModal.
    int Result() const { return result; }
    bool WorkerRunning() const { return worker != nullptr; }
    bool CloseRequested() const { return closeRequested; }
    bool CancelRequested() const { return cancelRequested; }

    void OnIdle(wxIdleEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnProgress(ProgressEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // The placement: centred on the main window once the window manager has
    // put the dialog where its own rule says (see OnMove).
    void OnMove(wxMoveEvent& event);
    void OnShow(wxShowEvent& event);
    bool PlacementSettled() const { return placed; }

    // What the run asks for, handed to the worker whole.
    CaptureRequest request;
    wxGauge* gauge = nullptr;
    wxStaticText* statusText = nullptr;
    // Under the gauge: the bytes, the rate and the time left, as
    // tarvik-snap's terminal line gives them (transfer_pace.h).
    wxStaticText* paceText = nullptr;
    wxButton* cancelButton = nullptr;
    // The running worker, null otherwise. Not owned: a detached thread is
    // deleted by the toolkit as soon as it ends, which can be before its
    // PROGRESS_DONE is delivered here, so nothing calls into it.
    CamThread* worker = nullptr;
    int started = 0;
    int result = 99;

    // How the worker's thread is created and started: Create() and Run(),
    // unless a test puts a step that fails in their place (a real thread
    // start cannot be made to fail on demand).
    std::function<wxThreadError(CamThread&)> createThread;
    std::function<wxThreadError(CamThread&)> runThread;

private:
    void StartFailed();
    void ShowStep(const Progress& step);
    void CentreOnMainWindow();
    wxSize PlacedSize() const;

    TransferPace pace;
    // Until the window manager has placed the dialog and it stands centred
    // on its parent, every move it makes is answered with a centring.
    bool placed = false;
    wxLongLong shownAt = 0;
    wxSize createdSize;

    bool closeRequested = false;
    bool cancelRequested = false;
    CaptureObserver* observer = nullptr;
    // The worker's stop request: kept by the dialog, since the worker may be
    // gone before its PROGRESS_DONE arrives.
    std::shared_ptr<StopRequest> stop;
    // Shows the worker's notices (file errors) in this thread; outlives the
    // run, since the dialog ends only after the worker's PROGRESS_DONE.
    std::unique_ptr<CallAfterNotice> notice;

    wxDECLARE_DYNAMIC_CLASS(CamDlg);
    wxDECLARE_EVENT_TABLE();
};
