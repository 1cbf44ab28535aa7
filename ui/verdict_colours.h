// The colours of a verdict, one pair for each, wherever the window shows
// one: the status bar after a capture, the Capture details headline and
// the link check's step words. A picture that came but failed its check is
// a warning (amber) everywhere, a capture that failed is red, one that
// passed green; a cancelled capture and a skipped step are no finding.
//
// Error contract: lookups only; nothing fails.
#pragma once

#include <wx/colour.h>

enum class VerdictTone { Passed, Warning, Failed, Cancelled, Skipped };

struct VerdictColours {
    wxColour text;       // a word on the window's own background
    wxColour background; // a bar that tells the verdict; wxNullColour: the bar's own
};

inline VerdictColours ColoursOf(VerdictTone tone) {
    switch (tone) {
    case VerdictTone::Passed:
        return {wxColour(0x1E, 0x84, 0x49), wxNullColour};
    case VerdictTone::Warning:
        return {wxColour(0x9A, 0x60, 0x00), wxColour(0xFF, 0xE8, 0xA8)};
    case VerdictTone::Failed:
        return {wxColour(0xC0, 0x1C, 0x28), wxColour(0xF6, 0xC6, 0xC6)};
    case VerdictTone::Cancelled:
    case VerdictTone::Skipped:
        break;
    }
    return {wxColour(0x66, 0x66, 0x66), wxNullColour};
}
