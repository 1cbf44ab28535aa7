// &, <, >, " and ' as HTML entities: every text from a run (a station's
// name, a failure's reason, a file name) goes into report.html through it.
//
// Error contract: plain computation; nothing throws.
#pragma once

#include <string>

std::string HtmlEscape(const std::string& text);
