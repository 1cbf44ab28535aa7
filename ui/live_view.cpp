#include "live_view.h"

#include "cam_thread.h"
#include "picture.h"
#include "progress.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

constexpr int kFailuresToStop = 5;

} // namespace

LiveView::LiveView(wxWindow* parent, const CaptureRequest& request_)
    : wxDialog(parent, wxID_ANY, "Live view", wxDefaultPosition, wxSize(560, 560),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      request(request_) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    picturePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(320, 240));
    picturePanel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    picturePanel->Bind(wxEVT_PAINT, &LiveView::PaintPicture, this);
    sizer->Add(picturePanel, 1, wxEXPAND | wxALL, 6);
    sharpnessLabel = new wxStaticText(this, wxID_ANY, L"\u2013");
    wxFont big = sharpnessLabel->GetFont();
    big.SetPointSize(big.GetPointSize() * 3);
    big.MakeBold();
    sharpnessLabel->SetFont(big);
    sizer->Add(sharpnessLabel, 0, wxALIGN_CENTRE | wxLEFT | wxRIGHT, 6);
    trendPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(320, 60));
    trendPanel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    trendPanel->Bind(wxEVT_PAINT, &LiveView::PaintTrend, this);
    sizer->Add(trendPanel, 0, wxEXPAND | wxALL, 6);
    figuresLabel = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(figuresLabel, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    statusLabel = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(statusLabel, 0, wxEXPAND | wxALL, 6);
    button = new wxButton(this, wxID_ANY, "Stop");
    sizer->Add(button, 0, wxALIGN_RIGHT | wxALL, 6);
    SetSizer(sizer);

    button->Bind(wxEVT_BUTTON, &LiveView::OnButton, this);
    Bind(wxEVT_CHAR_HOOK, &LiveView::OnKey, this);
    Bind(wxEVT_CLOSE_WINDOW, &LiveView::OnClose, this);
    Bind(EVT_CAPTURE_PROGRESS, &LiveView::OnProgress, this, PROGRESS_EVENT_ID);
}

LiveView::~LiveView() {
    // Closing waits for the port (OnClose); this is for a parent that goes
    // first.
    if (worker) {
        worker->RequestStop();
        worker->Wait();
    }
    if (portThread.joinable())
        portThread.join();
}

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

void LiveView::Stop() {
    if (!running || stopAsked)
        return;
    stopAsked = true;
    statusLabel->SetLabel(L"Stopping \u2026");
    if (worker)
        worker->RequestStop();
}

void LiveView::NextCapture() {
    if (stopAsked) {
        Finish("Stopped");
        return;
    }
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
    portThread.join();
    stage = Stage::Capturing;
    if (result != 0 || stopAsked) {
        // Closed all the same: Close gives the report its reason.
        if (result != 0)
            failuresInARow = kFailuresToStop;
    } else {
        worker = std::make_unique<CamThread>(this, request, wxTHREAD_JOINABLE);
        session->WorkerMade(*worker);
        if (worker->Create() == wxTHREAD_NO_ERROR && worker->Run() == wxTHREAD_NO_ERROR) {
            statusLabel->SetLabel(L"Capturing \u2026");
            return; // OnProgress takes it from here
        }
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

void LiveView::OnProgress(ProgressEvent& event) {
    if (!session)
        return;
    session->Progress(event.Info(), event.GetString());
    if (event.Kind() != PROGRESS_DONE)
        return;
    // The worker has posted its last message from its exit: it is ending.
    stage = Stage::Closing;
    std::unique_ptr<CamThread> done = std::move(worker);
    CaptureSession* s = session.get();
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
    if (const QualityOutcome* q = session->Quality()) {
        failuresInARow = 0;
        figures.Add(q->measures.sharpness, q->measures.brightness, LiveFigures::Clock::now());
        ShowPicture();
    } else {
        const auto& error = session->Report()["error"];
        const auto& check = session->Report()["picture_check"];
        figures.AddFailure(error.is_string() ? error.get<std::string>()
                           : check.is_object() && check["reason"].is_string()
                               ? check["reason"].get<std::string>()
                               : "no picture");
        ++failuresInARow;
    }
    sharpnessLabel->SetLabel(SharpnessText());
    figuresLabel->SetLabel(wxString::FromUTF8(figures.Line()));
    trendPanel->Refresh();
    Layout();
    if (closeAsked) {
        Finish("Stopped");
        Destroy();
        return;
    }
    if (failuresInARow >= kFailuresToStop) {
        Finish("Stopped: " + wxString::FromUTF8(figures.LastFailure()));
        return;
    }
    NextCapture();
}

void LiveView::Finish(const wxString& why) {
    running = false;
    stopAsked = false;
    statusLabel->SetLabel(why + L" \u00b7 the port is closed");
    button->SetLabel("Start");
}

wxString LiveView::StatusText() const {
    return statusLabel->GetLabel();
}

wxString LiveView::SharpnessText() const {
    if (figures.Pictures() == 0)
        return L"\u2013";
    return wxString::Format("%.1f", figures.Sharpness());
}

void LiveView::ShowPicture() {
    picture::RgbImage image;
    std::string error;
    const bool ok = request.WritesJpeg()
                        ? picture::DecodeJpegFile(request.FileName(), &image, &error)
                        : picture::DecodeRawFile(request.FileName(), request.resolutionCode(),
                                                 request.pictureType(), nullptr, &image, &error);
    if (!ok)
        return;
    wxImage img(image.width, image.height, false);
    std::copy(image.pixels.begin(), image.pixels.end(), img.GetData());
    picture = img;
    picturePanel->Refresh();
}

void LiveView::PaintPicture(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(picturePanel);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    if (!picture.IsOk())
        return;
    const wxSize area = picturePanel->GetClientSize();
    const double scale =
        std::min(double(area.x) / picture.GetWidth(), double(area.y) / picture.GetHeight());
    const int w = std::max(1, int(picture.GetWidth() * scale));
    const int h = std::max(1, int(picture.GetHeight() * scale));
    dc.DrawBitmap(wxBitmap(picture.Scale(w, h)), (area.x - w) / 2, (area.y - h) / 2);
}

void LiveView::PaintTrend(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(trendPanel);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const auto& trend = figures.Trend();
    if (trend.empty())
        return;
    const wxSize area = trendPanel->GetClientSize();
    const auto [lo, hi] = std::minmax_element(trend.begin(), trend.end());
    const double range = *hi > *lo ? *hi - *lo : 1;
    std::vector<wxPoint> points;
    for (size_t i = 0; i < trend.size(); ++i) {
        const int x =
            trend.size() > 1 ? int(i * (area.x - 8) / (trend.size() - 1)) + 4 : area.x / 2;
        const int y = area.y - 4 - int((trend[i] - *lo) / range * (area.y - 8));
        points.emplace_back(x, y);
    }
    // The best so far as a line across.
    const int best = area.y - 4 - int((figures.Best() - *lo) / range * (area.y - 8));
    dc.SetPen(wxPen(wxColour(224, 138, 0), 1, wxPENSTYLE_SHORT_DASH));
    dc.DrawLine(0, best, area.x, best);
    dc.SetPen(wxPen(wxColour(51, 103, 214), 2));
    if (points.size() > 1)
        dc.DrawLines(static_cast<int>(points.size()), points.data());
    dc.SetBrush(wxBrush(wxColour(51, 103, 214)));
    dc.DrawCircle(points.back(), 3);
}

void LiveView::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    if (running)
        Stop();
    else
        Close();
}

void LiveView::OnButton(wxCommandEvent&) {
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
    closeAsked = true;
    Stop();
}
