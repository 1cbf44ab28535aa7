// The link check's own words (see link_check.h), shared by its parts:
// link_check.cpp (the walk), link_check_settings.cpp (the settings file as
// the reader takes it) and link_check_camera.cpp (the camera's answer and
// the speed search). Not for use outside the link check.
#pragma once

#include "comm.h"
#include "ini_reader.h"
#include "line_words.h"
#include "utf8.h"

#include <iterator>
#include <string>
#include <wx/string.h>

namespace linkcheck {

const char* const kStopText[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
const char kCancelledWhy[] = "Not checked: the check was cancelled.";

// Trimmed as the settings reader trims (ini_reader.h).
inline std::string Trim(const std::string& s) {
    return std::string(ini::Trim(s));
}

inline std::string ConnectionName(unsigned c) {
    const char* word = linewords::Word(linewords::kConnection, c);
    return word ? word : "connection " + std::to_string(c);
}

// "no parity", "even parity", "parity code 9".
inline std::string ParityWords(unsigned parity) {
    if (parity == 0)
        return "no parity";
    const char* word = linewords::Word(linewords::kParity, parity);
    return word ? std::string(word) + " parity" : "parity code " + std::to_string(parity);
}

// "1 stop bit", "1.5 stop bits", "stop bits code 7".
inline std::string StopBitsWords(unsigned stopBits) {
    return stopBits < std::size(kStopText) ? kStopText[stopBits]
                                           : "stop bits code " + std::to_string(stopBits);
}

// The line in words: "57600 bit/s, 8 data bits, no parity, 1 stop bit".
inline std::string LineWords(uint32_t speed, unsigned dataBits, unsigned parity,
                             unsigned stopBits) {
    std::string t = std::to_string(speed) + " bit/s, " + std::to_string(dataBits) + " data bits, ";
    return t + ParityWords(parity) + ", " + StopBitsWords(stopBits);
}

// A parity or stop bits value as its code (line_words.h's order).
template <typename E> unsigned Code(E value) {
    return static_cast<unsigned>(value);
}

} // namespace linkcheck
