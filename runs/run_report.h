// report.html of a production run: one file that opens offline in any
// browser, with nothing fetched: the summary table, inline SVG charts of
// each capture's time and of its throughput against the line's limit (one
// line per picture kind, svg_chart.h), the picture quality charts
// (quality_chart.h), the failures with their reasons and links to their
// traffic logs, and a grid of
// the pictures (JPEG embedded as data URIs up to a total size; raw pictures
// through RawThumbnailDataUri). Every text from the run is escaped.
//
// It is drawn from the bounded sample of the run (ReportSample,
// report_sample.h), so a run of millions of captures gets a report of
// bounded size; the picture grid keeps its tiles and its budget.
//
// Error contract: nothing throws; WriteRunReport writes the file whole or
// not at all and returns false with one sentence in *error.
#pragma once

#include "report_sample.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

// Pictures are embedded until their bytes reach this total; later ones get
// a tile that links to the file.
constexpr size_t kReportPictureBudget = 4u << 20;

// A data URI of a small image of the raw picture at `path` (its resolution
// code and picture type as asked), for the report's picture grid; "" when no
// image can be made (the tile then says the picture is raw).
std::string RawThumbnailDataUri(const std::string& path, int resolutionCode, int pictureType);

// The report's stylesheet (its tables, banner, charts and legends), which
// the production line's reports share so that they read alike.
const char* ReportStyle();

bool WriteRunReport(const std::string& dir, const nlohmann::ordered_json& summary,
                    const ReportSample& sample, std::string* error);

