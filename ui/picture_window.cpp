/*
 * Shows one picture file in a frame of its own, with zoom, a choice of raw layout, a pixel
 * readout, quality figures and export. OpenRaw or OpenImage reads and decodes the file first and
 * creates the window only on success; Build then makes the controls and ends in Decoded, which
 * sets the title and scales. `bytes` stays as read while `image` is what it decodes to: a new
 * layout decodes again, a new zoom only remakes the `scaled` bitmap. The quality figures are
 * measured on a separate thread, which posts its text back to the window.
 */
#include "picture_window.h"

#include "capture_details.h"
#include "quality_report.h"
#include "utf8.h"

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

// The choice's selection indexes kZooms, so both arrays must keep the same order and length; 0
// stands for Fit.
const int kZooms[] = {0, 1, 2, 4};
const char* const kZoomLabels[] = {"Fit", "1:1", "2:1", "4:1"};
// The kinds a raw file may be opened as: every resolution, every type but
// JPEG (from the one table of picture kinds, picture/kinds.h).
std::vector<int> RawTypes() {
    std::vector<int> types;
    for (const picture::PictureTypeKind& t : picture::kPictureTypeKinds)
        if (t.bitsPerPixel > 0)
            types.push_back(t.code);
    return types;
}

// OnExport is bound to the whole range, so these ids must stay together, PNG first and the
// original last.
enum {
    ID_EXPORT_PNG = wxID_HIGHEST + 100,
    ID_EXPORT_BMP,
    ID_EXPORT_ORIGINAL,
};

// `pixels` must hold exactly width x height x 3 bytes, the size of the buffer wxImage allocates;
// `false` leaves that buffer uncleared, as the copy fills it.
wxImage ToWxImage(const picture::RgbImage& image) {
    wxImage out(image.width, image.height, false);
    std::copy(image.pixels.begin(), image.pixels.end(), out.GetData());
    return out;
}

} // namespace

PictureWindow::PictureWindow(wxWindow* parent, const wxString& path_)
    : wxFrame(parent, wxID_ANY, wxFileNameFromPath(path_), wxDefaultPosition, wxSize(720, 600)),
      path(path_) {}

// Returns null and sets *error on failure, so `error` must not be null. On success the window is
// built but not yet shown.
PictureWindow* PictureWindow::OpenRaw(wxWindow* parent, const wxString& path, int resolutionCode,
                                      int pictureType, wxString* error) {
    picture::Size size;
    if (!picture::ResolutionSize(resolutionCode, &size) ||
        picture::RawBitsPerPixel(pictureType) == 0) {
        *error = "Not a raw picture's resolution and type";
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!picture::ReadFileBytes(Utf8(path), &bytes, &why)) {
        *error = wxString::FromUTF8(why);
        return nullptr;
    }
    picture::RgbImage image;
    const picture::RawLayout* layout = picture::DefaultLayout(pictureType);
    if (!picture::DecodeRaw(bytes.data(), bytes.size(), size, *layout, &image, &why)) {
        *error = wxString::FromUTF8(Utf8(path) + ": " + why);
        return nullptr;
    }
    // Created only after decoding worked, so the failures above leave no window behind. `raw`,
    // `rawType` and `layout` must be set before Build, which reads them for the Layout choice and
    // the title.
    auto* w = new PictureWindow(parent, path);
    w->bytes = std::move(bytes);
    w->raw = true;
    w->rawSize = size;
    w->rawType = pictureType;
    w->layout = layout;
    w->image = std::move(image);
    w->Build();
    return w;
}

PictureWindow* PictureWindow::OpenImage(wxWindow* parent, const wxString& path, wxString* error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!picture::ReadFileBytes(Utf8(path), &bytes, &why)) {
        *error = wxString::FromUTF8(why);
        return nullptr;
    }
    picture::RgbImage image;
    // The file's content decides, not its extension: a PNG named .jpg opens as a PNG.
    const picture::FileFormat format = picture::FormatOf(bytes);
    if (format == picture::FileFormat::Jpeg) {
        // Shown as libjpeg makes it, warnings and all: the check is the
        // report's business; here the engineer wants to see the picture.
        if (!picture::DecodeJpeg(bytes.data(), bytes.size(), &image, &why)) {
            *error = wxString::FromUTF8(Utf8(path) + " does not decode as a JPEG: " + why);
            return nullptr;
        }
    } else if (format == picture::FileFormat::Png) {
        if (!picture::ReadPng(Utf8(path), &image, &why)) {
            *error = wxString::FromUTF8(why);
            return nullptr;
        }
    } else {
        *error = wxString::FromUTF8(Utf8(path) + " is neither a JPEG nor a PNG file");
        return nullptr;
    }
    auto* w = new PictureWindow(parent, path);
    w->bytes = std::move(bytes);
    w->format = format;
    w->image = std::move(image);
    w->Build();
    return w;
}

void PictureWindow::Build() {
    auto* fileMenu = new wxMenu;
    fileMenu->Append(ID_EXPORT_PNG, "Export as &PNG...\tCtrl+E", "Save the picture as a PNG file");
    fileMenu->Append(ID_EXPORT_BMP, "Export as &BMP...", "Save the picture as a BMP file");
    fileMenu->Append(ID_EXPORT_ORIGINAL, "Save &original bytes...",
                     "Save a copy of the file as it was read");
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_CLOSE, "&Close\tCtrl+W");
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    SetMenuBar(menuBar);
    Bind(wxEVT_MENU, &PictureWindow::OnExport, this, ID_EXPORT_PNG, ID_EXPORT_ORIGINAL);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_CLOSE);

    auto* top = new wxPanel(this);
    auto* bar = new wxBoxSizer(wxHORIZONTAL);
    bar->Add(new wxStaticText(top, wxID_ANY, "Zoom"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    zoomChoice = new wxChoice(top, wxID_ANY);
    for (const char* label : kZoomLabels)
        zoomChoice->Append(label);
    // SetSelection sends no event, so SetZoom does not run: `zoom` has to start at 1 for the label
    // and the picture to agree.
    zoomChoice->SetSelection(1);
    zoomChoice->Bind(wxEVT_CHOICE, &PictureWindow::OnZoomChoice, this);
    bar->Add(zoomChoice, 0, wxALL, 4);
    if (raw) {
        bar->Add(new wxStaticText(top, wxID_ANY, "Layout"), 0,
                 wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 4);
        layoutChoice = new wxChoice(top, wxID_ANY);
        for (const picture::RawLayout* l : picture::LayoutsFor(rawType))
            layoutChoice->Append(wxString::FromUTF8(l->label));
        // Entry 0 has to be the layout OpenRaw decoded with, so DefaultLayout must be the first of
        // LayoutsFor.
        layoutChoice->SetSelection(0);
        layoutChoice->Enable(layoutChoice->GetCount() > 1);
        layoutChoice->Bind(wxEVT_CHOICE, &PictureWindow::OnLayoutChoice, this);
        bar->Add(layoutChoice, 0, wxALL, 4);
    }
    // Four lines' room from the start, wrapped by the control itself: the
    // figures come later, and the picture must not move when they do.
    qualityText = new wxTextCtrl(top, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    qualityText->SetMinSize(wxSize(-1, 4 * qualityText->GetCharHeight() + 8));
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(bar, 0, wxEXPAND);
    column->Add(qualityText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    top->SetSizer(column);

    canvas = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE);
    canvas->SetBackgroundStyle(wxBG_STYLE_PAINT);
    canvas->SetScrollRate(1, 1);
    canvas->Bind(wxEVT_PAINT, &PictureWindow::OnCanvasPaint, this);
    canvas->Bind(wxEVT_MOTION, &PictureWindow::OnCanvasMouse, this);
    canvas->Bind(wxEVT_SIZE, &PictureWindow::OnCanvasSize, this);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 0, wxEXPAND);
    sizer->Add(canvas, 1, wxEXPAND);
    SetSizer(sizer);
    CreateStatusBar(1);
    // Comes last: Rescale can measure the room and set the scroll range only once the canvas
    // exists.
    Decoded();
}

void PictureWindow::Decoded() {
    wxString title = wxFileNameFromPath(path) + wxString::FromUTF8(" \u2014 ") +
                     wxString::Format("%d x %d", image.width, image.height);
    if (raw)
        title += wxString::FromUTF8(std::string(", ") + picture::PictureTypeLabel(rawType) + ", " +
                                    layout->label);
    SetTitle(title);
    Rescale();
}

// Rounding down keeps a fitted picture inside its room: 641 wide at 0.5 gives 320. The floor of 1
// keeps the bitmap from having no width.
int PictureWindow::ScaledWidth() const {
    return zoom > 0 ? image.width * zoom
                    : std::max(1, static_cast<int>(std::floor(image.width * fitScale)));
}

int PictureWindow::ScaledHeight() const {
    return zoom > 0 ? image.height * zoom
                    : std::max(1, static_cast<int>(std::floor(image.height * fitScale)));
}

void PictureWindow::Rescale() {
    // Fit enlarges as well as shrinks: 640 x 480 in 960 x 600 gives min(1.5, 1.25), so 800 x 600.
    // The floor of 0.01 covers a canvas whose client size is still zero.
    if (zoom == 0 && canvas != nullptr) {
        const wxSize room = canvas->GetClientSize();
        fitScale =
            std::max(0.01, std::min(double(room.x) / image.width, double(room.y) / image.height));
    }
    // Nearest neighbour: every picture pixel a block of one colour.
    wxImage img = ToWxImage(image);
    if (ScaledWidth() != image.width || ScaledHeight() != image.height)
        img = img.Scale(ScaledWidth(), ScaledHeight(), wxIMAGE_QUALITY_NEAREST);
    scaled = wxBitmap(img, 24);
    if (canvas != nullptr) {
        // A 1 x 1 virtual size keeps scroll bars away in Fit; bars would shrink the client area,
        // and with it the scale.
        canvas->SetVirtualSize(zoom == 0 ? wxSize(1, 1) : wxSize(ScaledWidth(), ScaledHeight()));
        canvas->Refresh();
    }
}

// A factor not in kZooms is ignored. Other code may call this as well as the choice, hence the
// selection is set here; that sends no event, so OnZoomChoice is not entered again.
void PictureWindow::SetZoom(int z) {
    if (std::find(std::begin(kZooms), std::end(kZooms), z) == std::end(kZooms))
        return;
    zoom = z;
    if (zoomChoice != nullptr)
        zoomChoice->SetSelection(
            static_cast<int>(std::find(std::begin(kZooms), std::end(kZooms), z) - kZooms));
    // An offset left from a larger zoom would draw the fitted picture partly out of view.
    if (zoom == 0)
        canvas->Scroll(0, 0);
    Rescale();
}

bool PictureWindow::SetLayout(const std::string& id) {
    const picture::RawLayout* l = picture::FindLayout(id);
    if (!raw || l == nullptr || l->pictureType != rawType)
        return false;
    std::string why;
    // Decoded aside, so that a failure leaves the picture and the layout as they were.
    picture::RgbImage decoded;
    if (!picture::DecodeRaw(bytes.data(), bytes.size(), rawSize, *l, &decoded, &why))
        return false; // same type, same length: cannot happen
    layout = l;
    image = std::move(decoded);
    if (layoutChoice != nullptr) {
        const auto layouts = picture::LayoutsFor(rawType);
        layoutChoice->SetSelection(
            static_cast<int>(std::find(layouts.begin(), layouts.end(), l) - layouts.begin()));
    }
    Decoded();
    // The path is empty until MeasureWith was given one; before that there are no figures to
    // renew.
    if (!settingsPath.empty())
        StartMeasure();
    return true;
}

// Destroying a std::thread that is still joinable ends the program, so the join is needed; closing
// the window may wait for a measure to finish.
PictureWindow::~PictureWindow() {
    // The measure's thread holds its own copies; its last act is a queued
    // call that the window's end drops.
    if (measurer.joinable())
        measurer.join();
}

void PictureWindow::MeasureWith(const std::string& settings) {
    settingsPath = settings;
    StartMeasure();
}

void PictureWindow::StartMeasure() {
    if (measurer.joinable())
        measurer.join(); // the previous layout's: a raw picture, quickly done
    // The join ends the old thread, but its queued call may still be waiting. That call carries
    // its own round, so round 1's text is dropped once measureRound is 2.
    const unsigned round = ++measureRound;
    measured = false;
    qualityText->ChangeValue(L"Measuring \u2026");
    // The kind is what the limits are chosen by: a raw picture's as it is
    // decoded, a JPEG's by its size, a PNG's not known (the general limits).
    std::optional<picture::PictureKind> kind;
    int cardType = picture::kJpegType;
    if (raw) {
        const picture::ResolutionKind* r =
            picture::FindResolutionOfSize(rawSize.width, rawSize.height);
        // A size missing from the table leaves `kind` empty, as for a PNG.
        if (r)
            kind = picture::PictureKind{r->code, rawType};
        cardType = rawType;
    } else if (format == picture::FileFormat::Jpeg) {
        kind = KindOfPicture(image, picture::kJpegType);
    }
    // The thread works on copies, because SetLayout replaces `image` before StartMeasure joins the
    // previous thread. It uses `this` only to post the result.
    measurer = std::thread([this, round, kind, cardType, copy = image, settings = settingsPath] {
        std::shared_ptr<const picture::QualityLimits> limits;
        std::string why;
        const bool loaded = LoadCaptureLimits("", settings, settings, &limits, &why);
        // Refused limits do not stop the measure: it runs with none, and the reason is added below
        // the figures.
        const QualityOutcome q =
            MeasurePicture(copy, cardType, kind, loaded ? limits.get() : nullptr);
        std::string text = QualityBlock(QualityJson(q));
        if (!loaded)
            text += "\nThe quality limits are refused: " + why;
        CallAfter([this, round, text] {
            if (round != measureRound)
                return; // the picture changed since
            qualityText->ChangeValue(wxString::FromUTF8(text));
            measured = true;
        });
    });
}

wxString PictureWindow::QualityText() const {
    return qualityText->GetValue();
}

wxWindow* PictureWindow::Canvas() const {
    return canvas;
}

// In canvas coordinates, with scrolling included: scrolled right by 100, x is -100.
wxRect PictureWindow::PictureRect() const {
    const wxPoint origin = canvas->CalcScrolledPosition(wxPoint(0, 0));
    return wxRect(origin.x, origin.y, ScaledWidth(), ScaledHeight());
}

wxString PictureWindow::PixelText(int x, int y) const {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return wxString();
    const uint8_t* p = image.At(x, y);
    // One level is shown only for a raw layout without red bits; an even grey in a colour picture
    // still reads as R, G and B.
    if (p[0] == p[1] && p[1] == p[2] && (raw ? layout->redBits == 0 : false))
        return wxString::Format("x %d, y %d: level %d", x, y, p[0]);
    return wxString::Format("x %d, y %d: R %d G %d B %d", x, y, p[0], p[1], p[2]);
}

void PictureWindow::OnZoomChoice(wxCommandEvent&) {
    const int i = zoomChoice->GetSelection();
    if (i >= 0 && i < 4)
        SetZoom(kZooms[i]);
}

void PictureWindow::OnLayoutChoice(wxCommandEvent&) {
    // The same list that filled the choice in Build, so positions agree. The -1 for no selection
    // is stopped before the cast to size_t would make it huge.
    const auto layouts = picture::LayoutsFor(rawType);
    const int i = layoutChoice->GetSelection();
    if (i >= 0 && static_cast<size_t>(i) < layouts.size())
        SetLayout(layouts[static_cast<size_t>(i)]->id);
}

void PictureWindow::OnCanvasPaint(wxPaintEvent&) {
    wxPaintDC dc(canvas);
    const wxSize room = canvas->GetClientSize();
    dc.SetBrush(wxBrush(wxColour(64, 64, 64)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, room.x, room.y);
    if (scaled.IsOk()) {
        // PictureRect already holds the scroll offset; preparing the DC for scrolling too would
        // shift the picture twice.
        const wxRect r = PictureRect();
        dc.DrawBitmap(scaled, r.x, r.y, false);
    }
}

void PictureWindow::OnCanvasMouse(wxMouseEvent& event) {
    const wxPoint at = canvas->CalcUnscrolledPosition(event.GetPosition());
    // At 4:1, 10 pixels into a canvas scrolled by 100 is 110 / 4 = 27.5, so picture column 27.
    // Outside the picture PixelText returns an empty text, which clears the status bar.
    const double scale = zoom > 0 ? zoom : fitScale;
    const int x = static_cast<int>(std::floor(at.x / scale));
    const int y = static_cast<int>(std::floor(at.y / scale));
    SetStatusText(PixelText(x, y));
    event.Skip();
}

// Only Fit depends on the canvas size. Skip lets the scrolled window do its own resizing work.
void PictureWindow::OnCanvasSize(wxSizeEvent& event) {
    if (zoom == 0)
        Rescale();
    event.Skip();
}

// PNG and BMP are written from `image`, in the layout on display but at the picture's own size
// whatever the zoom. `error` may be null.
bool PictureWindow::Export(ExportKind kind, const wxString& target, wxString* error) const {
    std::string why;
    bool ok = false;
    switch (kind) {
    case ExportKind::Png:
        ok = picture::WritePng(image, Utf8(target), &why);
        break;
    case ExportKind::Bmp:
        ok = picture::WriteBmp(image, Utf8(target), &why);
        break;
    case ExportKind::Original:
        // The bytes as they were read (the file may have changed since).
        ok = picture::WriteFileBytes(Utf8(target), bytes, &why);
        break;
    }
    if (!ok && error != nullptr)
        *error = wxString::FromUTF8(why);
    return ok;
}

void PictureWindow::OnExport(wxCommandEvent& event) {
    ExportKind kind = ExportKind::Png;
    wxString wildcard = "PNG files (*.png)|*.png", suggested = "picture.png";
    // "shot.1.raw" gives "shot.1", so the PNG is suggested as "shot.1.png".
    const wxString base = wxFileNameFromPath(path).BeforeLast('.');
    if (event.GetId() == ID_EXPORT_BMP) {
        kind = ExportKind::Bmp;
        wildcard = "BMP files (*.bmp)|*.bmp";
        suggested = base + ".bmp";
    } else if (event.GetId() == ID_EXPORT_ORIGINAL) {
        kind = ExportKind::Original;
        wildcard = "All files (*)|*";
        suggested = wxFileNameFromPath(path);
    } else {
        suggested = base + ".png";
    }
    wxFileDialog dialog(this, "Export Picture", "", suggested, wildcard,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxString error;
    if (!Export(kind, dialog.GetPath(), &error))
        wxMessageBox(error, "Export Picture", wxOK | wxICON_ERROR, this);
}

// The two codes go in as the preselection and come out as the answer; on Cancel they stay
// unchanged.
bool AskRawPictureKind(wxWindow* parent, int* resolutionCode, int* pictureType) {
    wxDialog dialog(parent, wxID_ANY, "Raw Picture");
    auto* grid = new wxFlexGridSizer(2, 6, 6);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Resolution"), 0, wxALIGN_CENTER_VERTICAL);
    auto* resolution = new wxChoice(&dialog, wxID_ANY);
    int resolutionIndex = 0;
    for (int i = 0; i < static_cast<int>(std::size(picture::kResolutionKinds)); ++i) {
        // Entries are added in table order, so the selection can index the same table after OK. A
        // code not in the table leaves the first one selected.
        resolution->Append(picture::kResolutionKinds[i].label);
        if (picture::kResolutionKinds[i].code == *resolutionCode)
            resolutionIndex = i;
    }
    resolution->SetSelection(resolutionIndex);
    grid->Add(resolution);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Picture type"), 0, wxALIGN_CENTER_VERTICAL);
    auto* type = new wxChoice(&dialog, wxID_ANY);
    const std::vector<int> rawTypes = RawTypes();
    // Used when *pictureType is no raw type, such as JPEG; it is a position in the list, so it
    // depends on the table's order.
    int typeIndex = 2; // 8-bit grey
    for (int i = 0; i < static_cast<int>(rawTypes.size()); ++i) {
        type->Append(picture::PictureTypeLabel(rawTypes[i]));
        if (rawTypes[i] == *pictureType)
            typeIndex = i;
    }
    type->SetSelection(typeIndex);
    grid->Add(type);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxALL, 10);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    dialog.SetSizerAndFit(sizer);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    *resolutionCode = picture::kResolutionKinds[resolution->GetSelection()].code;
    *pictureType = rawTypes[type->GetSelection()];
    return true;
}
