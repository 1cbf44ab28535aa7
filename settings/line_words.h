// The words of the line settings as the settings file writes them
// ([comms] Parity=, StopBits=, Connection=), in the order of their codes
// (Parity, StopBits and ConnectionType in settings.h). The one table: the
// reader (ReadLineSettings) takes exactly these words,
// written so (case and all); the port's messages, the capture report, the
// link check and the Setup > Serial port dialog show and write them.
//
// Error contract: constants and lookups only. A code without a word gives
// null, a word that is none of them -1: the caller says what stands in.
#pragma once

#include <cstddef>

namespace linewords {

inline constexpr const char* kParity[] = {"none", "odd", "even", "mark", "space"};
inline constexpr const char* kStopBits[] = {"1", "1.5", "2"};
inline constexpr const char* kConnection[] = {"RS422", "RS232_RTSCTS", "Modem", "RS485",
                                              "RS232_NONE"};

// The word for `code`; null when the code has none.
template <size_t N> constexpr const char* Word(const char* const (&words)[N], unsigned code) {
    return code < N ? words[code] : nullptr;
}

// The code of `word` (a std::string or a wxString) when it is written
// exactly as the table has it; -1 when it is none of them.
template <size_t N, typename Text> int Code(const char* const (&words)[N], const Text& word) {
    for (size_t i = 0; i < N; ++i)
        if (word == words[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace linewords
