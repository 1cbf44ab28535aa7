// Progress messages from the capture worker to whoever shows them.
//
// A ProgressEvent carries a code in its integer (kind in bits 8..15, a
// parameter 0..255 in bits 0..7) and a text for the user in its string.
// The worker queues a deep copy of each event on its target handler, so no
// string storage is shared between threads; the target's thread delivers
// them in the order they were posted.
//
// The capture code links against wxBase only, where wxCommandEvent and the
// menu event type do not exist, so the event is a wxThreadEvent (whose
// Clone copies the string deeply) of our own type EVT_CAPTURE_PROGRESS with
// identifier 208. Handlers bind that type and identifier.
#pragma once

#include <wx/event.h>

enum ProgressCode : int {
    PROGRESS_DONE = 0x0100,
    PROGRESS_RESULT = 0x0200,
    PROGRESS_RANGE = 0x0800,
    PROGRESS_FAILED = 0x1000,
    PROGRESS_STATUS = 0x2000,
    PROGRESS_STEP = 0x4000,
};

constexpr int PROGRESS_KIND_MASK = 0xFF00;
constexpr int PROGRESS_PARAM_MASK = 0x00FF;
constexpr int PROGRESS_EVENT_ID = 208;

using ProgressEvent = wxThreadEvent;
wxDECLARE_EVENT(EVT_CAPTURE_PROGRESS, ProgressEvent);

// Builds the event and queues a copy on target (no-op when target is null).
// Safe from any thread; never blocks.
void PostProgress(wxEvtHandler* target, int code, const wxString& text);
