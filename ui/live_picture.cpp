/*
 * Paints an image scaled to fit the panel and lets the user drag a region on it. Fitted works out
 * scale and offset afresh from the panel's current size, and PanelPoint and PicturePoint map
 * through it in opposite directions, so drawing and picking agree after a resize. A drag stays in
 * panel points until the button is released; then it is converted to picture pixels and handed to
 * SetRegion, which clips it, stores it and calls the callback.
 */
#include "live_picture.h"

#include "live_figures.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <cmath>

LivePicture::LivePicture(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(320, 240)) {
    // Required by wxAutoBufferedPaintDC. The system no longer erases the background, so Paint has
    // to fill the whole panel itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LivePicture::Paint, this);
    Bind(wxEVT_LEFT_DOWN, &LivePicture::OnLeftDown, this);
    Bind(wxEVT_MOTION, &LivePicture::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &LivePicture::OnLeftUp, this);
    Bind(wxEVT_RIGHT_UP, &LivePicture::OnRightUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &LivePicture::OnCaptureLost, this);
    SetToolTip("Drag a rectangle for the focus figure's region; right-click for the whole picture");
}

void LivePicture::SetPicture(const wxImage& image) {
    picture = image;
    Refresh();
}

void LivePicture::ShowRegion(bool show) {
    if (show != showRegion) {
        showRegion = show;
        Refresh();
    }
}

// Without a picture, or when nothing usable is left after clipping, the region becomes none. The
// callback runs on every call, even if the region is the same as before.
void LivePicture::SetRegion(const std::optional<picture::Region>& r) {
    region = r && picture.IsOk() ? ClipRegion(*r, picture.GetWidth(), picture.GetHeight())
                                 : std::nullopt;
    Refresh();
    if (onRegion)
        onRegion();
}

// The smaller ratio wins and the rest is split into margins: a 640x480 picture on a 320x300 panel
// gets scale 0.5, x 0 and y 30.
LivePicture::Fit LivePicture::Fitted() const {
    Fit f;
    if (!picture.IsOk())
        return f;
    const wxSize area = GetClientSize();
    f.scale = std::min(double(area.x) / picture.GetWidth(), double(area.y) / picture.GetHeight());
    // A panel without width or height gives scale 0, by which PicturePoint would divide.
    if (!(f.scale > 0))
        f.scale = 1;
    f.x = (area.x - int(picture.GetWidth() * f.scale)) / 2;
    f.y = (area.y - int(picture.GetHeight() * f.scale)) / 2;
    return f;
}

wxPoint LivePicture::PanelPoint(int x, int y) const {
    const Fit f = Fitted();
    return {f.x + int(std::lround(x * f.scale)), f.y + int(std::lround(y * f.scale))};
}

// A point on the margin gives coordinates outside the picture; callers have to clip them.
wxPoint LivePicture::PicturePoint(const wxPoint& p) const {
    const Fit f = Fitted();
    return {int(std::lround((p.x - f.x) / f.scale)), int(std::lround((p.y - f.y) / f.scale))};
}

void LivePicture::Paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    if (!picture.IsOk())
        return;
    const Fit f = Fitted();
    // wxImage::Scale needs at least one pixel a side, which a tiny panel would not give.
    const int w = std::max(1, int(picture.GetWidth() * f.scale));
    const int h = std::max(1, int(picture.GetHeight() * f.scale));
    dc.DrawBitmap(wxBitmap(picture.Scale(w, h)), f.x, f.y);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    if (dragging) {
        dc.SetPen(wxPen(*wxWHITE, 1, wxPENSTYLE_SHORT_DASH));
        // The wxRect made from two points sorts the corners, so dragging up or to the left works
        // too.
        dc.DrawRectangle(wxRect(dragFrom, dragTo));
    } else if (region && showRegion) {
        dc.SetPen(wxPen(wxColour(255, 200, 0), 2));
        const wxPoint a = PanelPoint(region->x0, region->y0);
        const wxPoint b = PanelPoint(region->x1, region->y1);
        dc.DrawRectangle(a.x, a.y, b.x - a.x, b.y - a.y);
    }
}

void LivePicture::OnLeftDown(wxMouseEvent& event) {
    if (!picture.IsOk())
        return;
    dragging = true;
    dragFrom = dragTo = event.GetPosition();
    // With the mouse captured, motion and the button's release arrive even when the pointer has
    // left the panel.
    if (!HasCapture())
        CaptureMouse();
}

void LivePicture::OnMotion(wxMouseEvent& event) {
    if (!dragging)
        return;
    dragTo = event.GetPosition();
    Refresh();
}

void LivePicture::OnLeftUp(wxMouseEvent& event) {
    if (!dragging)
        return;
    dragging = false;
    if (HasCapture())
        ReleaseMouse();
    dragTo = event.GetPosition();
    // The clip is tried before SetRegion is called, because SetRegion turns a failed clip into no
    // region and would lose the present one.
    const wxPoint a = PicturePoint(dragFrom), b = PicturePoint(dragTo);
    // A click, or a drag wholly off the picture, keeps the region as it is.
    if (ClipRegion({a.x, a.y, b.x, b.y}, picture.GetWidth(), picture.GetHeight()))
        SetRegion(picture::Region{a.x, a.y, b.x, b.y});
    else
        Refresh();
}

void LivePicture::OnRightUp(wxMouseEvent&) {
    // With no region set there is nothing to reset, and the callback is spared.
    if (region)
        ResetRegion();
}

// The capture is already gone, so there is nothing to release. The drag is dropped and the stored
// region stays.
void LivePicture::OnCaptureLost(wxMouseCaptureLostEvent&) {
    dragging = false;
    Refresh();
}
