// Queuing progress messages from the worker thread.
#include "progress.h"

wxDEFINE_EVENT(EVT_CAPTURE_PROGRESS, ProgressEvent);

Progress Progress::Range(uint32_t total, uint32_t perPacket) {
    Progress p = Of(PROGRESS_RANGE);
    p.total = total;
    p.perPacket = perPacket;
    p.packets = perPacket > 0 ? static_cast<uint32_t>((uint64_t{total} + perPacket - 1) / perPacket)
                              : 0;
    return p;
}

Progress Progress::Step(uint32_t receivedSoFar, uint64_t bytesSoFar) const {
    Progress p = *this;
    p.kind = PROGRESS_STEP;
    p.received = receivedSoFar;
    p.bytes = bytesSoFar;
    return p;
}

void PostProgress(wxEvtHandler* target, const Progress& info, const wxString& text) {
    if (!target)
        return;
    ProgressEvent event(EVT_CAPTURE_PROGRESS, PROGRESS_EVENT_ID, info);
    event.SetString(text);
    // QueueEvent takes ownership of a heap event; the copy takes the string
    // deeply (wxThreadEvent), so the receiving thread never shares our buffer.
    target->QueueEvent(event.Clone());
}
