// Queuing progress messages from the worker thread.
#include "progress.h"

wxDEFINE_EVENT(EVT_CAPTURE_PROGRESS, ProgressEvent);

void PostProgress(wxEvtHandler* target, int code, const wxString& text) {
    if (!target)
        return;
    ProgressEvent event(EVT_CAPTURE_PROGRESS, PROGRESS_EVENT_ID);
    event.SetInt(code);
    event.SetString(text);
    // QueueEvent takes ownership of a heap event; wxThreadEvent::Clone copies
    // the string deeply, so the receiving thread never shares our buffer.
    target->QueueEvent(event.Clone());
}
