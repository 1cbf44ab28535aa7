// printf into a std::string, whatever its length. The capture report and
// the traffic log build their sentences with it.
//
// Error contract: never fails; a format the C library refuses gives "".
#pragma once

#include <string>

namespace textformat {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace textformat
