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
#pragma once

#include <functional>
#include <memory>
#include <wx/dialog.h>
#include <wx/thread.h>

#include "progress.h"

class wxGauge;
class wxStaticText;
class CamThread;
class CallAfterNotice;

class CamDlg : public wxDialog {
public:
    CamDlg();
    CamDlg(wxWindow* parent, int boardFlag, int resolutionCode, int pictureType, wxWindowID id,
           const wxString& caption, const wxPoint& pos, const wxSize& size, long style);
    ~CamDlg() override;

    void CreateControls();
    void ShowStatus(const wxString& text);
    void StartWorker();

    // Read by tests and by the picture command through ShowModal.
    int Result() const { return result; }
    bool WorkerRunning() const { return worker != nullptr; }
    bool CloseRequested() const { return closeRequested; }

    void OnIdle(wxIdleEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnProgress(ProgressEvent& event);

    int boardFlag = 0;
    int resolutionCode = 0;
    int pictureType = 0;
    wxGauge* gauge = nullptr;
    wxStaticText* statusText = nullptr;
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

    bool closeRequested = false;
    // Shows the worker's notices (file errors) in this thread; outlives the
    // run, since the dialog ends only after the worker's PROGRESS_DONE.
    std::unique_ptr<CallAfterNotice> notice;

    wxDECLARE_DYNAMIC_CLASS(CamDlg);
    wxDECLARE_EVENT_TABLE();
};
