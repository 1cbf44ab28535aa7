// The live view's trend: the main figure of the last pictures as a line,
// on an axis whose lowest and highest values are written at its left, with
// the best so far (peak hold) as a dashed line across and its value, so
// that a focus turned past its best shows how far it fell.
//
// Error contract: nothing throws; with no picture it paints an empty
// field.
#pragma once

#include "live_figures.h"

#include <wx/panel.h>

class LiveTrend : public wxPanel {
public:
    LiveTrend(wxWindow* parent, const LiveFigures& figures);

    // The axis' values as written: the lowest and the highest.
    wxString AxisLow() const;
    wxString AxisHigh() const;

private:
    void Paint(wxPaintEvent& event);
    // The axis' range: the trend's and the best's, never empty.
    void Range(double* lo, double* hi) const;

    const LiveFigures& figures;
};
