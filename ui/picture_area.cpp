/*
 * Draws one picture centred in a window, with a caption above it and a strip of earlier pictures
 * below, and lets a click on the strip change which picture is drawn. `viewed` ties the parts
 * together: -1 stands for the global gBitmap, 0 and up for an index into `history`, and the
 * bitmap, caption, dimming and frame follow from it. The setters change state and ask for a
 * repaint; OnPaint then works out the rectangles afresh from the client size. Painting, clicks and
 * tooltips share ThumbRect, so the mouse finds a thumbnail where it was drawn.
 */
#include "picture_area.h"

#include "mainfrm.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

// Room left free around the picture, the strip and the caption.
constexpr int kMargin = 8;

// `natural` scaled down to fit `room` whole, keeping its shape; as it is
// when it fits.
wxSize Fitted(const wxSize& natural, const wxSize& room) {
    if (natural.x <= room.x && natural.y <= room.y)
        return natural;
    // The smaller ratio makes both sides fit: 1600 x 1200 in 800 x 300 gives min(0.5, 0.25), so
    // 400 x 300.
    const double scale =
        std::min(static_cast<double>(room.x) / natural.x, static_cast<double>(room.y) / natural.y);
    // Cutting the fraction off keeps the result inside the room; the floor of 1 keeps a very flat
    // picture from losing a side, as 2000 x 1 would in 64 x 48.
    return wxSize(std::max(1, static_cast<int>(natural.x * scale)),
                  std::max(1, static_cast<int>(natural.y * scale)));
}

wxRect CentredIn(const wxSize& size, const wxRect& room) {
    return wxRect(room.x + (room.width - size.x) / 2, room.y + (room.height - size.y) / 2, size.x,
                  size.y);
}

wxBitmap Scaled(const wxBitmap& bitmap, const wxSize& size) {
    wxImage image = bitmap.ConvertToImage();
    image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(image);
}

} // namespace

// Everything is placed relative to the client size, so a resize has to repaint the whole window
// and not just the uncovered edge.
PictureArea::PictureArea(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE) {
    // Painted whole by OnPaint, in the colour the desktop gives windows'
    // faces, so the area sits with the tool bar and the status bar.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    Bind(wxEVT_PAINT, &PictureArea::OnPaint, this);
    Bind(wxEVT_LEFT_UP, &PictureArea::OnClick, this);
    Bind(wxEVT_MOTION, &PictureArea::OnMotion, this);
}

void PictureArea::AddToHistory(const wxBitmap& picture, const wxString& kind,
                               const wxDateTime& taken) {
    if (!picture.IsOk())
        return;
    Shot shot;
    const wxSize kept = Fitted(picture.GetSize(), wxSize(kHistoryMaxSide, kHistoryMaxSide));
    // A 2048 x 1536 picture is kept as 1024 x 768; its thumbnail, made from that copy, is 64 x 48.
    shot.picture = kept == picture.GetSize() ? picture : Scaled(picture, kept);
    shot.thumb =
        Scaled(shot.picture, Fitted(shot.picture.GetSize(), wxSize(kThumbWidth, kThumbHeight)));
    shot.kind = kind;
    shot.taken = taken;
    history.push_back(std::move(shot));
    while (history.size() > kHistorySize)
        history.pop_front();
    // Dropping the oldest shifts the indexes down by one, so an index kept here could name another
    // picture.
    viewed = -1;
    Refresh();
}

// With six pictures, 4 stays 4, while 5 and the 6 that ShowNewest passes both become -1.
void PictureArea::ShowHistory(size_t index) {
    // The strip's last is the newest, which gBitmap holds.
    const int now = index + 1 >= history.size() ? -1 : static_cast<int>(index);
    if (now == viewed)
        return;
    viewed = now;
    Refresh();
}

void PictureArea::SetPreviousPicture(bool previous) {
    if (previous != previousPicture) {
        previousPicture = previous;
        Refresh();
    }
}

// Drawn only while there is no bitmap to show, and then in the hint's place; an empty text brings
// the hint back.
void PictureArea::SetMessage(const wxString& text) {
    message = text;
    Refresh();
}

// The pointer goes into `history` or is gBitmap itself, so it must not be kept past a change to
// either.
const wxBitmap* PictureArea::Shown() const {
    if (viewed >= 0 && static_cast<size_t>(viewed) < history.size())
        return &history[static_cast<size_t>(viewed)].picture;
    return gBitmap != nullptr && gBitmap->IsOk() ? gBitmap : nullptr;
}

wxString PictureArea::Caption() const {
    // An earlier picture's caption wins, since the previous-picture flag speaks only of the
    // newest; index 0 of six reads "1 of 6".
    if (viewed >= 0 && static_cast<size_t>(viewed) < history.size()) {
        const Shot& shot = history[static_cast<size_t>(viewed)];
        return wxString::Format(
            wxString::FromUTF8("Earlier picture %d of %d, taken %s \u00b7 %s \u00b7 the last "
                               "thumbnail is the newest"),
            viewed + 1, static_cast<int>(history.size()), shot.taken.FormatISOTime(), shot.kind);
    }
    if (previousPicture && Shown() != nullptr)
        // A cancelled capture too: "failed" would not be the whole story.
        return "The last capture brought no picture: this is the previous picture, dimmed";
    return wxString();
}

wxString PictureArea::Hint() const {
    return Shown() == nullptr && message.empty() ? wxString("Press Space to take a picture")
                                                 : wxString();
}

// 48 for the thumbnails, 8 above and 8 below, 1 for the line across: 65 in all.
int PictureArea::StripHeight() const {
    return history.empty() ? 0 : kThumbHeight + 2 * kMargin + 1;
}

int PictureArea::CaptionHeight() const {
    return Caption().empty() ? 0 : GetCharHeight() + kMargin;
}

// In a 400 x 300 window with a strip and no caption this is 384 x 219 at (8, 8). The floor of 1
// keeps Fitted from getting a zero or negative room when the window is tiny.
wxRect PictureArea::PictureRoom() const {
    const wxSize client = GetClientSize();
    const int top = kMargin + CaptionHeight();
    return wxRect(kMargin, top, std::max(1, client.x - 2 * kMargin),
                  std::max(1, client.y - top - kMargin - StripHeight()));
}

wxRect PictureArea::PictureRect() const {
    const wxBitmap* bitmap = Shown();
    if (bitmap == nullptr)
        return wxRect();
    const wxRect room = PictureRoom();
    return CentredIn(Fitted(bitmap->GetSize(), room.GetSize()), room);
}

wxRect PictureArea::ThumbRect(size_t index) const {
    if (index >= history.size())
        return wxRect();
    // In a window 300 high the top is 300 - 65 + 1 + 8 = 244, and index 2 starts at 8 + 2 x 72 =
    // 152.
    const int top = GetClientSize().y - StripHeight() + 1 + kMargin;
    return wxRect(kMargin + static_cast<int>(index) * (kThumbWidth + kMargin), top, kThumbWidth,
                  kThumbHeight);
}

void PictureArea::OnPaint(wxPaintEvent& /*event*/) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    const wxColour quiet = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    const wxRect room = PictureRoom();

    if (const wxString caption = Caption(); !caption.empty()) {
        dc.SetTextForeground(text);
        dc.DrawText(caption, kMargin, kMargin / 2);
    }
    if (const wxBitmap* bitmap = Shown()) {
        DrawPicture(dc, *bitmap, PictureRect());
    } else if (!message.empty()) {
        // A picture that was refused: the reason where it would have been.
        dc.SetTextForeground(text);
        dc.DrawText(message, room.x + 2, room.y + 2);
    } else {
        wxFont big = GetFont();
        big.SetPointSize(big.GetPointSize() * 3 / 2);
        dc.SetFont(big);
        dc.SetTextForeground(quiet);
        const wxString hint = Hint();
        dc.DrawText(hint, CentredIn(dc.GetTextExtent(hint), room).GetTopLeft());
        dc.SetFont(GetFont());
    }
    DrawStrip(dc);
}

// 1:1 when it fits, else scaled down; dimmed when it is the previous
// capture's. A 1-pixel frame just outside it keeps a dark edge apart from
// the background.
void PictureArea::DrawPicture(wxDC& dc, const wxBitmap& bitmap, const wxRect& at) {
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(wxRect(at).Inflate(1));
    // The address tells gBitmap from a strip picture, which is drawn at full brightness.
    const bool dimmed = Dimmed() && &bitmap == gBitmap;
    if (at.GetSize() == bitmap.GetSize() && !dimmed) {
        dc.DrawBitmap(bitmap, at.GetTopLeft(), false);
        return;
    }
    // Saves scaling again on every repaint. IsSameAs tells whether two bitmaps share their data
    // and does not compare pixels, so the test itself costs little.
    if (!shownBitmap.IsOk() || !shownSource.IsSameAs(bitmap) ||
        shownBitmap.GetSize() != at.GetSize() || shownDimmed != dimmed) {
        wxImage image = bitmap.ConvertToImage();
        if (at.GetSize() != bitmap.GetSize())
            image.Rescale(at.width, at.height, wxIMAGE_QUALITY_HIGH);
        if (dimmed) {
            unsigned char* px = image.GetData();
            // Three bytes a pixel, each cut to two fifths: 255 becomes 102.
            for (size_t i = 0, n = static_cast<size_t>(at.width) * at.height * 3; i < n; ++i)
                px[i] = static_cast<unsigned char>(px[i] * 2 / 5);
        }
        shownBitmap = wxBitmap(image);
        shownSource = bitmap; // a reference: its data stays while cached
        shownDimmed = dimmed;
    }
    dc.DrawBitmap(shownBitmap, at.GetTopLeft(), false);
}

// The strip: a line across, the thumbnails oldest first, the one on display
// framed in the selection colour.
void PictureArea::DrawStrip(wxDC& dc) {
    if (history.empty())
        return;
    const wxSize client = GetClientSize();
    const int lineY = client.y - StripHeight();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawLine(0, lineY, client.x, lineY);
    const size_t current = viewed >= 0 ? static_cast<size_t>(viewed) : history.size() - 1;
    for (size_t i = 0; i < history.size(); ++i) {
        const wxRect box = ThumbRect(i);
        const wxBitmap& thumb = history[i].thumb;
        dc.DrawBitmap(thumb, CentredIn(thumb.GetSize(), box).GetTopLeft(), false);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        if (i == current) {
            dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), 2));
            dc.DrawRectangle(wxRect(box).Inflate(2));
        } else {
            dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
            dc.DrawRectangle(wxRect(box).Inflate(1));
        }
    }
}

// Over a thumbnail, its time and kind in the tooltip.
void PictureArea::OnMotion(wxMouseEvent& event) {
    wxString tip;
    // Each box grows by 4, half the gap, so neighbours meet: thumbnail 0 covers x 4 to 75 and
    // thumbnail 1 starts at 76.
    for (size_t i = 0; i < history.size(); ++i)
        if (ThumbRect(i).Inflate(kMargin / 2).Contains(event.GetPosition()))
            tip = wxString::Format(wxString::FromUTF8("Taken %s \u00b7 %s"),
                                   history[i].taken.FormatISOTime(), history[i].kind);
    // Motion events come in a stream; the tooltip is touched only when its text changes.
    if (tip != GetToolTipText()) {
        if (tip.empty())
            UnsetToolTip();
        else
            SetToolTip(tip);
    }
    event.Skip();
}

// Uses the same enlarged boxes as OnMotion; a click that hits none leaves the view as it is.
void PictureArea::OnClick(wxMouseEvent& event) {
    for (size_t i = 0; i < history.size(); ++i)
        if (ThumbRect(i).Inflate(kMargin / 2).Contains(event.GetPosition())) {
            ShowHistory(i);
            break;
        }
    event.Skip();
}
