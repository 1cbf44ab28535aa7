// View > Live view: captures one after another for focusing a lens, each
// through a capture session (capture_session.h) exactly as the picture
// command takes one: the port opened and closed off the GUI thread, a
// capture worker reporting to this window, the session's report read after.
// Shows each picture as it arrives and the figures of live_figures.h (the
// same as tarvik-snap --live): the main figure in large figures with its
// name, unit and method, its best so far and the latest as a percentage of
// it; a trend of the last pictures on an axis with the best marked; on the
// test chart a map of MTF50 at the centre and the four corners in their
// places, each with its best; the frame rate. On other pictures the figure
// is the sharpness over the whole picture or a region dragged on it
// (live_picture.h; a right-click or "Whole picture" resets it).
//
// Escape or the Stop button stops it: the worker under way is asked to
// stop, and once its run has ended the port is closed; the window then says
// so ("Stopped · the port is closed") and stays open with the last figures
// until it is closed (Escape again). A capture cut short by the stop is no
// failure: it is not counted nor shown as one. Nothing here waits in the GUI thread:
// every step answers an event and starts the next one.
//
// Error contract: nothing throws. A port that does not open or 5 captures
// in a row that fail stop the view with the reason in its status line.
#pragma once

#include "capture_session.h"
#include "live_figures.h"

#include "progress.h"

#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <wx/dialog.h>
#include <wx/image.h>

class CamThread;
class LivePicture;
class LiveTrend;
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
    // The main figure as shown, "0.321" or "–" before a picture; its
    // caption ("MTF50 centre, cycles/pixel (slanted edge)"); its best.
    wxString ValueText() const;
    wxString TitleText() const;
    wxString BestText() const;
    wxString CountsText() const;
    // The chart's map: shown only while the picture is the chart; a
    // place's figure (chart::Place), "top left\n0.210 cycles/pixel\n88 % of
    // best 0.240".
    bool MapShown() const;
    wxStaticText* PlaceLabel(int place) const { return placeLabels[place]; }
    // Every text that holds a figure or names one, for a check that they
    // all fit in the window.
    std::vector<wxStaticText*> FigureLabels() const;
    LivePicture* Picture() const { return picturePanel; }
    LiveTrend* Trend() const { return trendPanel; }
    wxButton* WholePictureButton() const { return wholeButton; }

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
    // The picture of the capture just ended, decoded; false when it does
    // not decode.
    bool DecodePicture(picture::RgbImage* image);
    void ShowFigures();
    wxSizer* MakeMap();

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

    LivePicture* picturePanel = nullptr;
    LiveTrend* trendPanel = nullptr;
    wxStaticText* valueLabel = nullptr;
    wxStaticText* titleLabel = nullptr;
    wxStaticText* bestLabel = nullptr;
    wxStaticText* mapTitle = nullptr;
    wxSizer* mapSizer = nullptr;
    std::array<wxStaticText*, picture::chart::kPlaces> placeLabels{};
    wxStaticText* countsLabel = nullptr;
    wxStaticText* statusLabel = nullptr;
    wxButton* wholeButton = nullptr;
    wxButton* button = nullptr;
};
