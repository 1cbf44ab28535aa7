// View > Live view: captures one after another for focusing a lens, each
// through a capture session (capture_session.h) exactly as the picture
// command takes one: the port opened and closed off the GUI thread, a
// capture worker reporting to this window, the session's report read after.
// Shows each picture as it arrives, its sharpness in large figures, a trend
// line of the last pictures, the best so far and the frame rate (the
// figures of live_figures.h, the same as tarvik-snap --live).
//
// Escape or the Stop button stops it: the worker under way is asked to
// stop, and once its run has ended the port is closed; the window then says
// so ("Stopped · the port is closed") and stays open with the last figures
// until it is closed (Escape again). Nothing here waits in the GUI thread:
// every step answers an event and starts the next one.
//
// Error contract: nothing throws. A port that does not open or 5 captures
// in a row that fail stop the view with the reason in its status line.
#pragma once

#include "capture_session.h"
#include "live_figures.h"

#include <memory>
#include <thread>
#include <wx/dialog.h>
#include <wx/image.h>

class CamThread;
#include "progress.h"
class wxButton;
class wxStaticText;
class wxPanel;

class LiveView : public wxDialog {
public:
    LiveView(wxWindow* parent, const CaptureRequest& request);
    ~LiveView() override;

    void Start();
    // Asks the view to stop; the port is closed once the capture under way
    // has ended.
    void Stop();
    // True from Start until the port has been closed after a stop.
    bool Running() const { return running; }
    bool PortOpen() const { return stage != Stage::Idle; }
    const LiveFigures& Figures() const { return figures; }
    wxString StatusText() const;
    wxString SharpnessText() const;

private:
    enum class Stage { Idle, Opening, Capturing, Closing };
    void NextCapture();
    void OnOpened(int result);
    void OnProgress(ProgressEvent& event);
    void OnClosed();
    void Finish(const wxString& why);
    void OnKey(wxKeyEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void PaintPicture(wxPaintEvent& event);
    void PaintTrend(wxPaintEvent& event);
    void ShowPicture();

    CaptureRequest request;
    std::unique_ptr<CaptureSession> session;
    std::unique_ptr<CamThread> worker;
    std::thread portThread; // Open or Close under way
    Stage stage = Stage::Idle;
    bool running = false;
    bool stopAsked = false;
    bool closeAsked = false;
    int failuresInARow = 0;
    LiveFigures figures;
    wxImage picture;

    wxPanel* picturePanel = nullptr;
    wxPanel* trendPanel = nullptr;
    wxStaticText* sharpnessLabel = nullptr;
    wxStaticText* figuresLabel = nullptr;
    wxStaticText* statusLabel = nullptr;
    wxButton* button = nullptr;
};
