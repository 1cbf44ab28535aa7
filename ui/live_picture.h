// The live view's picture, scaled to fit, and the region the user picks on
// it for the focus figure: a rectangle dragged with the left button (kept
// in picture pixels, clipped to the picture), reset to the whole picture
// with a right-click or ResetRegion. The region is drawn over the picture
// while `ShowRegion` says it is in use (not on the chart, whose map has its
// own places).
//
// Error contract: nothing throws. A drag that keeps less than kMinRegion
// picture pixels a side (a click) changes nothing; before the first picture
// there is nothing to pick on.
#pragma once

#include "mtf.h"

#include <functional>
#include <optional>
#include <wx/image.h>
#include <wx/panel.h>

class LivePicture : public wxPanel {
public:
    explicit LivePicture(wxWindow* parent);

    void SetPicture(const wxImage& image);
    const wxImage& Picture() const { return picture; }
    void ShowRegion(bool show);

    const std::optional<picture::Region>& Region() const { return region; }
    // Sets the region (clipped to the picture shown; none is the whole
    // picture) and tells OnRegion.
    void SetRegion(const std::optional<picture::Region>& r);
    void ResetRegion() { SetRegion(std::nullopt); }
    // Called after the region changed.
    void OnRegion(std::function<void()> f) { onRegion = std::move(f); }

    // Where picture pixel (x, y) is on the panel; (x, y) itself before a
    // picture.
    wxPoint PanelPoint(int x, int y) const;

private:
    struct Fit {
        double scale = 1;
        int x = 0, y = 0; // the picture's top-left on the panel
    };
    Fit Fitted() const;
    wxPoint PicturePoint(const wxPoint& p) const;
    void Paint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    wxImage picture;
    std::optional<picture::Region> region;
    bool showRegion = true;
    bool dragging = false;
    wxPoint dragFrom, dragTo; // panel points
    std::function<void()> onRegion;
};
