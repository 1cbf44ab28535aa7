// The picture quality charts of a production run's report.html: the
// sharpness and the brightness of each capture's picture over the run, with
// the limits they were held to drawn across, and the captures that failed
// marked. Inline SVG, nothing fetched. Made from the bounded sample the
// report keeps (a point is one capture, or the mean of a run of them once
// the run is long), so it shows what the report shows.
//
// Error contract: plain computation; "" when no capture was measured.
#pragma once

#include "report_sample.h"

#include <string>
#include <vector>

std::string QualityChartsHtml(const ReportSample& sample);
