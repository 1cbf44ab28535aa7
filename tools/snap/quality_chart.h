// The picture quality charts of a production run's report.html: the
// sharpness and the brightness of each capture's picture over the run, with
// the limits they were held to drawn across, and the captures that failed
// marked. Inline SVG, nothing fetched. Made from the rows the report keeps
// (CaptureRow's measures), so it shows what the report shows.
//
// Error contract: plain computation; "" when no capture was measured.
#pragma once

#include "run_records.h"

#include <string>
#include <vector>

std::string QualityChartsHtml(const std::vector<CaptureRow>& rows);
