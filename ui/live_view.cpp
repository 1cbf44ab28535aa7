/*
 * Runs captures back to back in a dialog and shows what each one gave, until a stop, a close or
 * too many failures ends the loop. NextCapture opens the port on portThread, OnOpened starts the
 * worker, OnProgress hands the finished worker to a new portThread that closes the port, and
 * OnClosed records the outcome and calls NextCapture again. The threads report back through
 * CallAfter or progress events, so the fields here change on the GUI thread alone. During a run,
 * Stop and OnClose leave flags that the following steps act on.
 */
#include "live_view.h"

#include "cam_thread.h"
#include "picture.h"
#include "progress.h"

#include "live_picture.h"
#include "live_trend.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>

namespace {

// Compared with >= in OnClosed, because a port that does not open sets the count to this limit at
// once and the count may then go one past it.
constexpr int kFailuresToStop = 5;

wxString Utf8(const std::string& s) {
    return wxString::FromUTF8(s);
}

} // namespace

// The default size holds every figure, the chart's map and the buttons
// with a picture of 320 x 240 or so above them.
LiveView::LiveView(wxWindow* parent, const CaptureRequest& request_)
    : wxDialog(parent, wxID_ANY, "Live view", wxDefaultPosition, wxSize(600, 700),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      request(request_) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    picturePanel = new LivePicture(this);
    picturePanel->SetMinSize(wxSize(240, 180));
    // wholeButton is still null here and is made further down: the callback may run only once the
    // constructor has got that far.
    picturePanel->OnRegion([this] { wholeButton->Enable(picturePanel->Region().has_value()); });
    sizer->Add(picturePanel, 1, wxEXPAND | wxALL, 6);

    // The main figure: the number large, its name, unit and best beside it.
    auto* figureRow = new wxBoxSizer(wxHORIZONTAL);
    valueLabel = new wxStaticText(this, wxID_ANY, L"\u2013");
    wxFont big = valueLabel->GetFont();
    big.SetPointSize(big.GetPointSize() * 3);
    big.MakeBold();
    valueLabel->SetFont(big);
    figureRow->Add(valueLabel, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 10);
    auto* captions = new wxBoxSizer(wxVERTICAL);
    titleLabel = new wxStaticText(this, wxID_ANY, "waiting for the first picture");
    bestLabel = new wxStaticText(this, wxID_ANY, "");
    captions->Add(titleLabel);
    captions->Add(bestLabel, 0, wxTOP, 2);
    figureRow->Add(captions, 1, wxALIGN_CENTRE_VERTICAL);
    sizer->Add(figureRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    // The trend keeps a reference to figures, so that member must stay the same object: Start
    // assigns a fresh value into it rather than replacing it.
    trendPanel = new LiveTrend(this, figures);
    sizer->Add(trendPanel, 0, wxEXPAND | wxALL, 6);
    sizer->Add(MakeMap(), 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    // Hidden with all its labels until ShowFigures finds the test chart in a picture.
    sizer->Show(mapSizer, false, true);
    countsLabel = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(countsLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The status may name a long cause: cut at its end, never past the
    // buttons.
    statusLabel = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    buttons->Add(statusLabel, 1, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 6);
    wholeButton = new wxButton(this, wxID_ANY, "Whole picture");
    wholeButton->SetToolTip("Measure the whole picture again, not the region dragged on it");
    wholeButton->Enable(false);
    buttons->Add(wholeButton, 0, wxRIGHT, 6);
    button = new wxButton(this, wxID_ANY, "Stop");
    buttons->Add(button);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 6);
    SetSizer(sizer);

    wholeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { picturePanel->ResetRegion(); });
    button->Bind(wxEVT_BUTTON, &LiveView::OnButton, this);
    Bind(wxEVT_CHAR_HOOK, &LiveView::OnKey, this);
    Bind(wxEVT_CLOSE_WINDOW, &LiveView::OnClose, this);
    Bind(EVT_CAPTURE_PROGRESS, &LiveView::OnProgress, this, PROGRESS_EVENT_ID);
}

// The chart's map: the five squares' figures where the squares are, the
// centre in the middle and a corner in each corner.
wxSizer* LiveView::MakeMap() {
    mapSizer = new wxBoxSizer(wxVERTICAL);
    mapTitle = new wxStaticText(this, wxID_ANY,
                                "MTF50 of each square, cycles/pixel, with its best since the start");
    mapSizer->Add(mapTitle, 0, wxBOTTOM, 2);
    namespace chart = picture::chart;
    // Indexed by place, giving a cell counted from 0: place 0 goes to cell 4, the middle, and
    // place 2 to cell 2, the end of the top row. Cells 1, 3, 5 and 7 stay null.
    const int cellOf[chart::kPlaces] = {4, 0, 2, 6, 8}; // row by row in a 3 x 3 grid
    auto* grid = new wxGridSizer(3, 3, 2, 6);
    std::array<wxStaticText*, 9> cells{};
    for (int p = 0; p < chart::kPlaces; ++p) {
        placeLabels[p] = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                          wxALIGN_CENTRE_HORIZONTAL);
        cells[cellOf[p]] = placeLabels[p];
    }
    // A grid sizer fills its cells in the order of adding, so each empty cell needs a spacer;
    // without them the later labels would move up into the gaps.
    for (wxStaticText* cell : cells) {
        if (cell)
            grid->Add(cell, 0, wxALIGN_CENTRE);
        else
            grid->AddSpacer(0);
    }
    mapSizer->Add(grid, 0, wxEXPAND);
    return mapSizer;
}

LiveView::~LiveView() {
    // Closing waits for the port (OnClose); this is for a parent that goes
    // first.
    if (worker) {
        // The worker is set only while it captures. Once OnProgress has passed it to portThread,
        // that thread waits for it, and the join below covers both.
        worker->RequestStop();
        worker->Wait();
    }
    // Destroying a std::thread that is still joinable ends the program.
    if (portThread.joinable())
        portThread.join();
}

// Does nothing during a run, which includes the time a stop is still being carried out. The
// figures, bests and failure count of the run before are dropped.
void LiveView::Start() {
    if (running)
        return;
    running = true;
    stopAsked = false;
    failuresInARow = 0;
    figures = LiveFigures();
    button->SetLabel("Stop");
    NextCapture();
}

// Returns at once; running stays true until Finish. A stop while the port opens is seen by
// OnOpened, one during a capture ends the worker, and one while the port closes is seen by
// NextCapture.
void LiveView::Stop() {
    if (!running || stopAsked)
        return;
    stopAsked = true;
    statusLabel->SetLabel(L"Stopping \u2026");
    // There is no worker while the port is opening or closing; the flag alone does the work then.
    if (worker)
        worker->RequestStop();
}

void LiveView::NextCapture() {
    if (stopAsked) {
        Finish("Stopped");
        return;
    }
    // Each capture has a session of its own. The one before is destroyed here, after OnClosed has
    // joined the thread that used it, so the plain pointer given to the thread stays valid.
    session = std::make_unique<CaptureSession>(request);
    stage = Stage::Opening;
    statusLabel->SetLabel(L"Opening the serial port \u2026");
    CaptureSession* s = session.get();
    portThread = std::thread([this, s] {
        const int result = s->Open();
        CallAfter([this, result] { OnOpened(result); });
    });
}

void LiveView::OnOpened(int result) {
    // The thread posted this call as its last act, so the join is short. It must come before
    // portThread is assigned again, since assigning to a joinable std::thread ends the program.
    portThread.join();
    stage = Stage::Capturing;
    // A port that does not open is not tried again: the count jumps to 5, OnClosed makes it 6, and
    // 6 >= 5 stops the view.
    if (result != 0 || stopAsked) {
        // Closed all the same: Close gives the report its reason.
        if (result != 0)
            failuresInARow = kFailuresToStop;
    } else {
        // Joinable, so the thread object does not delete itself: this class owns it and must wait
        // for it. The session is told of it before it runs.
        worker = std::make_unique<CamThread>(this, request, wxTHREAD_JOINABLE);
        session->WorkerMade(*worker);
        if (worker->Create() == wxTHREAD_NO_ERROR && worker->Run() == wxTHREAD_NO_ERROR) {
            statusLabel->SetLabel(figures.LastFailure().empty()
                                      ? wxString(L"Capturing \u2026")
                                      : L"Capturing \u2026 \u00b7 the last capture failed: " +
                                            Utf8(figures.LastFailure()));
            return; // OnProgress takes it from here
        }
        // The worker could not be started. The port is closed below and this counts as a single
        // failure, so the next round tries again.
        worker.reset();
    }
    // No run: close at once.
    stage = Stage::Closing;
    CaptureSession* s = session.get();
    portThread = std::thread([this, s] {
        s->Close();
        CallAfter([this] { OnClosed(); });
    });
}

// Every message goes to the session first, the last one included; only PROGRESS_DONE moves the
// view on.
void LiveView::OnProgress(ProgressEvent& event) {
    if (!session)
        return;
    session->Progress(event.Info(), event.GetString());
    if (event.Kind() != PROGRESS_DONE)
        return;
    // The worker has posted its last message from its exit: it is ending.
    stage = Stage::Closing;
    // With worker null from here on, Stop and the destructor no longer reach for a thread that is
    // about to be deleted.
    std::unique_ptr<CamThread> done = std::move(worker);
    CaptureSession* s = session.get();
    // The wait is done here because it would block the GUI thread. It comes before Close, so that
    // the port is not closed under a worker still on its way out.
    portThread = std::thread([this, s, w = done.release()] {
        std::unique_ptr<CamThread> owned(w);
        owned->Wait();
        owned.reset();
        s->Close();
        CallAfter([this] { OnClosed(); });
    });
}

void LiveView::OnClosed() {
    portThread.join();
    stage = Stage::Idle;
    picture::RgbImage image;
    // A capture with a quality outcome is a success and sets the count back to 0, so only failures
    // without a success between them add up.
    if (const QualityOutcome* q = session->Quality()) {
        failuresInARow = 0;
        const bool decoded = DecodePicture(&image);
        // A picture that does not decode still gives a sample, with no image to measure. The
        // region is the one set now, not the one at the start of the capture.
        figures.Add(SampleOf(q->measures, decoded ? &image : nullptr, picturePanel->Region()),
                    LiveFigures::Clock::now());
    } else if (!stopAsked && !closeAsked) {
        // A capture the user's stop cut short is no failure.
        const auto& error = session->Report()["error"];
        const auto& check = session->Report()["picture_check"];
        // The first reason found is taken: the report's error, then the picture check's reason,
        // then a fixed text.
        figures.AddFailure(error.is_string() ? error.get<std::string>()
                           : check.is_object() && check["reason"].is_string()
                               ? check["reason"].get<std::string>()
                               : "no picture");
        ++failuresInARow;
    }
    ShowFigures();
    // Tested ahead of the failure limit and the next capture: a closing window must not open the
    // port again.
    if (closeAsked) {
        Finish("Stopped");
        Destroy();
        return;
    }
    if (failuresInARow >= kFailuresToStop) {
        Finish("Stopped: " + Utf8(figures.LastFailure()));
        return;
    }
    NextCapture();
}

void LiveView::ShowFigures() {
    valueLabel->SetLabel(ValueText());
    // What is measured, and over what part of the picture on a line of its
    // own: a region's place is long.
    titleLabel->SetLabel(Utf8(figures.Pictures() == 0
                                  ? figures.MeasureTitle()
                                  : figures.MeasureTitle() + "\n" + figures.Measure().scope));
    bestLabel->SetLabel(Utf8(figures.BestText()));
    const bool chart = figures.Chart();
    for (int p = 0; p < picture::chart::kPlaces; ++p) {
        char text[120];
        // snprintf cuts a text longer than the buffer instead of writing past it.
        std::snprintf(text, sizeof text, "%s\n%s cycles/pixel\n%.0f %% of best %s",
                      PlaceWords(p), figures.Number(figures.PlaceValue(p)).c_str(),
                      figures.PlacePercent(p), figures.Number(figures.PlaceBest(p)).c_str());
        placeLabels[p]->SetLabel(chart ? Utf8(text) : wxString());
    }
    // The map and the region exclude each other: a chart is measured at its squares, any other
    // picture over the region or the whole.
    GetSizer()->Show(mapSizer, chart, true);
    picturePanel->ShowRegion(!chart);
    countsLabel->SetLabel(Utf8(figures.CountsLine()));
    trendPanel->Refresh();
    Layout();
}

// Call it only with the port closed, as its text says so. Both callers, NextCapture and OnClosed,
// reach it in the Idle stage.
void LiveView::Finish(const wxString& why) {
    running = false;
    stopAsked = false;
    statusLabel->SetLabel(why + L" \u00b7 the port is closed");
    button->SetLabel("Start");
}

wxString LiveView::StatusText() const {
    return statusLabel->GetLabel();
}

wxString LiveView::ValueText() const {
    if (figures.Pictures() == 0)
        return L"\u2013";
    return Utf8(figures.Number(figures.Value()));
}

wxString LiveView::TitleText() const {
    return titleLabel->GetLabel();
}

wxString LiveView::BestText() const {
    return bestLabel->GetLabel();
}

wxString LiveView::CountsText() const {
    return countsLabel->GetLabel();
}

bool LiveView::MapShown() const {
    // The title stands for the whole map, since the map's parts are shown and hidden together.
    return mapTitle->IsShown();
}

std::vector<wxStaticText*> LiveView::FigureLabels() const {
    std::vector<wxStaticText*> labels{valueLabel, titleLabel, bestLabel, countsLabel};
    if (MapShown()) {
        labels.push_back(mapTitle);
        labels.insert(labels.end(), placeLabels.begin(), placeLabels.end());
    }
    return labels;
}

bool LiveView::DecodePicture(picture::RgbImage* image) {
    std::string error;
    // A raw file is decoded with the resolution and type codes of the request; the JPEG branch
    // needs neither.
    const bool ok = request.WritesJpeg()
                        ? picture::DecodeJpegFile(request.FileName(), image, &error)
                        : picture::DecodeRawFile(request.FileName(), request.resolutionCode(),
                                                 request.pictureType(), nullptr, image, &error);
    if (!ok)
        return false;
    // The buffer is not cleared first because the copy fills it. That needs pixels to hold exactly
    // width x height x 3 bytes in RGB order: 320 x 240 takes 230400.
    wxImage shown(image->width, image->height, false);
    std::copy(image->pixels.begin(), image->pixels.end(), shown.GetData());
    picturePanel->SetPicture(shown);
    return true;
}

void LiveView::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE) {
        // Other keys are passed on to the focused control. Escape is not, so the dialog's own
        // handling of it does not close the window during a run.
        event.Skip();
        return;
    }
    if (running)
        Stop();
    else
        Close();
}

void LiveView::OnButton(wxCommandEvent&) {
    // While a stop is under way running is still true, so a press calls Stop, which returns at
    // once, and no second run starts.
    if (running)
        Stop();
    else
        Start();
}

void LiveView::OnClose(wxCloseEvent& event) {
    if (!running || stage == Stage::Idle) {
        Destroy();
        return;
    }
    // The port is closed first; the window goes once it is.
    if (event.CanVeto())
        event.Veto();
    // Set before Stop, which returns early when a stop was already asked for; the close is then
    // still remembered and OnClosed destroys the window.
    closeAsked = true;
    Stop();
}
