/*
 * Draws the trend of the live figures as a line, with a labelled axis at the left and a dashed
 * line at the best value. Range sets the scale for the axis labels and the plot alike, so the two
 * agree. An empty trend leaves the panel blank and the labels empty.
 */
#include "live_trend.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <vector>

LiveTrend::LiveTrend(wxWindow* parent, const LiveFigures& figures_)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(320, 70)), figures(figures_) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LiveTrend::Paint, this);
}

// Starting from the best keeps the peak line on the chart even when the trend no longer holds that
// value: best 50 with a trend of 40 and 45 gives 40 to 50. On return *hi is above *lo, which Paint
// needs for its division. A flat trend at 20 becomes 19 to 21.
void LiveTrend::Range(double* lo, double* hi) const {
    const auto& trend = figures.Trend();
    *lo = *hi = figures.Best();
    for (double v : trend) {
        *lo = std::min(*lo, v);
        *hi = std::max(*hi, v);
    }
    // A flat trend gets a band round it, so the line sits in the middle.
    if (*hi <= *lo) {
        const double pad = *hi > 0 ? *hi * 0.05 : 1;
        *lo -= pad;
        *hi += pad;
    }
}

wxString LiveTrend::AxisLow() const {
    if (figures.Trend().empty())
        return "";
    double lo = 0, hi = 0;
    Range(&lo, &hi);
    return wxString::FromUTF8(figures.Number(lo));
}

wxString LiveTrend::AxisHigh() const {
    if (figures.Trend().empty())
        return "";
    double lo = 0, hi = 0;
    Range(&lo, &hi);
    return wxString::FromUTF8(figures.Number(hi));
}

void LiveTrend::Paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const auto& trend = figures.Trend();
    if (trend.empty())
        return;
    double lo = 0, hi = 0;
    Range(&lo, &hi);
    const wxSize area = GetClientSize();
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxColour(90, 90, 90));
    // The axis at the left, as wide as its longer label.
    const wxString high = AxisHigh(), low = AxisLow();
    const wxSize highSize = dc.GetTextExtent(high), lowSize = dc.GetTextExtent(low);
    const int left = std::max(highSize.x, lowSize.x) + 8;
    // Half a label's height is kept free at both ends, as the labels are centred on the axis ends.
    const int top = highSize.y / 2 + 2, bottom = area.y - lowSize.y / 2 - 2;
    const int right = area.x - 6;
    // Panel y grows downwards, so lo lands on bottom and hi on top. With lo 40, hi 50, top 8 and
    // bottom 58, the value 45 is drawn at 33.
    auto yOf = [&](double v) { return bottom - int((v - lo) / (hi - lo) * (bottom - top)); };
    dc.DrawText(high, left - 4 - highSize.x, yOf(hi) - highSize.y / 2);
    dc.DrawText(low, left - 4 - lowSize.x, yOf(lo) - lowSize.y / 2);
    dc.SetPen(wxPen(wxColour(160, 160, 160)));
    // DrawLine leaves out its end point, hence the extra pixel.
    dc.DrawLine(left, top, left, bottom + 1);
    dc.DrawLine(left - 3, yOf(hi), left, yOf(hi));
    dc.DrawLine(left - 3, yOf(lo), left, yOf(lo));

    // The peak hold: the best so far across, its value at the right.
    const int best = yOf(figures.Best());
    dc.SetPen(wxPen(wxColour(224, 138, 0), 1, wxPENSTYLE_SHORT_DASH));
    dc.DrawLine(left, best, right, best);
    const wxString bestText = "best " + wxString::FromUTF8(figures.Number(figures.Best()));
    const wxSize bestSize = dc.GetTextExtent(bestText);
    dc.SetTextForeground(wxColour(176, 100, 0));
    // The text goes below the line if it fits above the axis end, otherwise over the line. With
    // bottom 58 and text 12 high, a line at 10 has it below, one at 50 above.
    dc.DrawText(bestText, right - bestSize.x,
                best + bestSize.y + 2 <= bottom ? best + 1 : best - bestSize.y);

    std::vector<wxPoint> points;
    const int width = right - left - 4;
    for (size_t i = 0; i < trend.size(); ++i) {
        // Points are spread evenly from left + 4 to the right edge. A single one goes in the
        // middle, which also avoids dividing by zero.
        const int x = trend.size() > 1 ? left + 4 + int(i * width / (trend.size() - 1))
                                       : left + 4 + width / 2;
        points.emplace_back(x, yOf(trend[i]));
    }
    dc.SetPen(wxPen(wxColour(51, 103, 214), 2));
    // A line needs two points; a single value shows as its dot only.
    if (points.size() > 1)
        dc.DrawLines(static_cast<int>(points.size()), points.data());
    dc.SetBrush(wxBrush(wxColour(51, 103, 214)));
    dc.DrawCircle(points.back(), 3);
    // The pictures at the best, marked on the line.
    dc.SetBrush(wxBrush(wxColour(224, 138, 0)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Drawn last and larger than the dot on the final point, so that dot turns orange when the
    // latest value equals the best.
    for (size_t i = 0; i < trend.size(); ++i)
        if (trend[i] >= figures.Best())
            dc.DrawCircle(points[i], 4);
}
