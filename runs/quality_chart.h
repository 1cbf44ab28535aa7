// The picture quality charts of a production run's report.html: the
// sharpness and the brightness of each capture's picture over the run and,
// when the run measured the test chart, the MTF50 at its centre and each
// corner, the worst corner's ratio to the centre, and the colour patches'
// mean and largest CIEDE2000. One line per picture kind, each kind's limits
// drawn at their level, failed captures marked (svg_chart.h); under each
// group the captures that missed each of its limits, with the reason.
// Inline SVG, nothing fetched. Made from the bounded sample the report
// keeps (a point is one capture, or the mean of a run of them once the run
// is long), so it shows what the report shows.
//
// Error contract: plain computation; "" when no capture was measured.
#pragma once

#include "report_sample.h"

#include <string>

std::string QualityChartsHtml(const ReportSample& sample);
