// A window of its own for one picture file: "picture.jpg", "picture.raw"
// (decoded with the resolution and type it was taken with) or any JPEG or
// PNG. Zoom to fit or 1:1, 2:1, 4:1 with nearest-neighbour scaling, so that
// pixels stay sharp; the pixel under the mouse and its value in the status
// bar; for raw pictures the pixel layout, switchable among the layouts of
// its type (picture.h); export as PNG, BMP or the original bytes. Under
// the tool bar, the picture's quality measures and their verdicts against
// the limits of its kind, as tarvik-snap --measure reports them, measured
// off the GUI thread (a large PNG takes a while).
//
// Error contract: Open* return null and set *error (one sentence) when the
// file cannot be read or decoded (a raw file of the wrong length included);
// no window is made then. Export returns false with the reason; a failed
// export leaves no file behind. The window owns nothing of the main
// window's and may be closed at any time (closing waits for a measure under
// way to end). Limits that are refused show their reason in the quality
// line, after the measures.
#pragma once

#include "picture.h"

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <string>
#include <thread>

class wxChoice;
class wxTextCtrl;
class wxScrolledWindow;

class PictureWindow : public wxFrame {
public:
    ~PictureWindow() override;

    // A raw picture file, with the camera's resolution code and picture type.
    static PictureWindow* OpenRaw(wxWindow* parent, const wxString& path, int resolutionCode,
                                  int pictureType, wxString* error);
    // A JPEG or PNG file, told apart by its first bytes.
    static PictureWindow* OpenImage(wxWindow* parent, const wxString& path, wxString* error);

    // 0: fit the window; 1, 2, 4: that many screen pixels a picture pixel.
    void SetZoom(int zoom);
    int Zoom() const { return zoom; }
    // A raw picture's layout (an id of picture::RawLayouts() of its type).
    // False for another type's layout or a picture that is not raw.
    bool SetLayout(const std::string& id);
    // (Not Layout(): that is the window's virtual, which this would hide.)
    const picture::RawLayout* RawLayoutShown() const { return layout; }
    bool IsRaw() const { return raw; }

    // The picture as decoded now.
    const picture::RgbImage& Image() const { return image; }
    // The window the picture is drawn in, and where in it (its client
    // coordinates) the picture lies at the present zoom and scroll position.
    wxWindow* Canvas() const;
    wxRect PictureRect() const;
    // The status bar's text for the pixel at picture (x, y), as the mouse
    // shows it: "x 12, y 34: R 255 G 0 B 255" (grey: "level 170").
    wxString PixelText(int x, int y) const;

    // Measures the picture shown (again after a layout switch) against the
    // [quality] limits of `settingsPath` for its kind, and shows the figures
    // in the quality line when they are ready.
    void MeasureWith(const std::string& settingsPath);
    // The quality line as shown; true once the figures are there.
    wxString QualityText() const;
    bool Measured() const { return measured; }

    enum class ExportKind { Png, Bmp, Original };
    bool Export(ExportKind kind, const wxString& path, wxString* error) const;

private:
    PictureWindow(wxWindow* parent, const wxString& path);
    void Build();
    void Decoded(); // the image changed: redraw, new title
    void OnZoomChoice(wxCommandEvent& event);
    void OnLayoutChoice(wxCommandEvent& event);
    void OnExport(wxCommandEvent& event);
    void OnCanvasPaint(wxPaintEvent& event);
    void OnCanvasMouse(wxMouseEvent& event);
    void OnCanvasSize(wxSizeEvent& event);
    void Rescale();
    void StartMeasure();
    int ScaledWidth() const;
    int ScaledHeight() const;

    wxString path;
    std::vector<uint8_t> bytes; // the file as read
    bool raw = false;
    picture::Size rawSize;
    int rawType = 0;
    const picture::RawLayout* layout = nullptr;
    picture::RgbImage image;
    int zoom = 1;
    double fitScale = 1;
    wxBitmap scaled;
    picture::FileFormat format = picture::FileFormat::Other;

    // The measure: one thread at a time; a result of an older round (the
    // layout switched since) is dropped.
    std::string settingsPath;
    std::thread measurer;
    unsigned measureRound = 0;
    bool measured = false;
    wxTextCtrl* qualityText = nullptr;

    wxScrolledWindow* canvas = nullptr;
    wxChoice* zoomChoice = nullptr;
    wxChoice* layoutChoice = nullptr;
};

// Asks for a raw picture's resolution and picture type, preset from
// `resolutionCode` and `pictureType` (a raw type; others preset 8-bit grey).
// False when the user cancelled.
bool AskRawPictureKind(wxWindow* parent, int* resolutionCode, int* pictureType);
