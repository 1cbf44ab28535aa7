// The main window's picture area: the whole client area below the tool bar,
// in the system's window colour. It draws the picture on display centred in
// its room (1:1 when it fits, else scaled down whole), inside a thin frame so
// that a picture's dark edges stand apart from the background; a hint on the
// empty start screen; and, once pictures were taken, a strip of the last
// kHistorySize captures along the bottom (each one's time and kind in its
// tooltip). A click on a thumbnail shows that picture, with a line above it
// saying when it was taken and what it is; the next capture shows the
// newest again.
//
// The picture on display is the newest: gBitmap (mainfrm.h), read at every
// paint, dimmed when the frame says the last capture failed. The history
// holds its own copies of the decoded pictures in memory (no file is kept
// or written for it): at most kHistorySize of them, each at most
// kHistoryMaxSide pixels on its longer side (a larger one is kept scaled
// down), so about 6 x 1024 x 768 x 4 bytes, under 20 MB, at worst.
//
// Error contract: nothing throws. A bitmap that is not ok is not added to
// the history; an index out of range shows the newest.
#pragma once

#include <wx/bitmap.h>
#include <wx/datetime.h>
#include <wx/window.h>

#include <deque>

class PictureArea : public wxWindow {
public:
    static constexpr size_t kHistorySize = 6;
    static constexpr int kHistoryMaxSide = 1024;
    static constexpr int kThumbWidth = 64, kThumbHeight = 48;

    explicit PictureArea(wxWindow* parent);

    // A picture that a capture brought, as decoded: put at the end of the
    // strip (the oldest drops out past kHistorySize), and the newest shown.
    // `kind`: what a person reads for it ("320 x 240 JPEG").
    void AddToHistory(const wxBitmap& picture, const wxString& kind,
                      const wxDateTime& taken = wxDateTime::Now());
    size_t HistoryCount() const { return history.size(); }
    // Shows the strip's picture `index` (0 is the oldest) in the main part;
    // the newest index (or any out of range) goes back to gBitmap.
    void ShowHistory(size_t index);
    void ShowNewest() { ShowHistory(history.size()); }
    // The strip's picture on display, or -1 while the newest (gBitmap) is.
    int ViewedHistory() const { return viewed; }
    // A history picture, for tests and the caption.
    const wxBitmap& HistoryPicture(size_t index) const { return history.at(index).picture; }

    // The newest picture is the previous capture's: dimmed, with a line
    // saying so above it.
    void SetPreviousPicture(bool previous);
    // Why the picture last loaded is not shown; drawn in its place.
    void SetMessage(const wxString& message);

    // Where things are drawn, in this window's client coordinates: the room
    // the picture is centred in, the picture as drawn now (empty when none),
    // a thumbnail of the strip (empty when out of range).
    wxRect PictureRoom() const;
    wxRect PictureRect() const;
    wxRect ThumbRect(size_t index) const;
    // The line above the picture ("Earlier picture, taken 08:12:03 ...");
    // empty when there is none. The hint on the empty screen, empty when a
    // picture or a message is shown.
    wxString Caption() const;
    wxString Hint() const;

    // Keys belong to the tool bar's controls and the frame: the area never
    // takes the focus from them.
    bool AcceptsFocus() const override { return false; }

private:
    struct Shot {
        wxBitmap picture, thumb;
        wxString kind;
        wxDateTime taken;
    };
    void OnPaint(wxPaintEvent& event);
    void OnClick(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    // The bitmap drawn in the main part: gBitmap or a history picture.
    const wxBitmap* Shown() const;
    bool Dimmed() const { return viewed < 0 && previousPicture; }
    int StripHeight() const;
    int CaptionHeight() const;
    void DrawPicture(wxDC& dc, const wxBitmap& bitmap, const wxRect& at);
    void DrawStrip(wxDC& dc);

    std::deque<Shot> history;
    int viewed = -1;
    bool previousPicture = false;
    wxString message;
    // The picture as drawn when it is scaled or dimmed, and what from.
    wxBitmap shownBitmap, shownSource;
    bool shownDimmed = false;
};
