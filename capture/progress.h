// Progress messages from the capture worker to whoever shows them.
//
// Each message is a Progress value (its kind and the numbers that go with
// it) and a text for the user. The worker queues a deep copy of each event
// on its target handler, so no storage is shared between threads; the
// target's thread delivers them in the order they were posted.
//
// The capture code links against wxBase only, where wxCommandEvent and the
// menu event type do not exist, so the event is a wxThreadEvent (whose copy
// takes the string deeply) of our own type EVT_CAPTURE_PROGRESS with
// identifier 208. Handlers bind that type and identifier and read Info();
// the event's integer holds the kind alone, for a handler that only filters.
//
// Error contract: none; posting never fails loudly and never blocks.
#pragma once

#include <cstdint>
#include <wx/event.h>

enum ProgressCode : int {
    PROGRESS_DONE = 0x0100,   // the run has ended (posted last, from the worker's exit)
    PROGRESS_RESULT = 0x0200, // result: 0 picture taken, else the run's failure (cam_thread.h)
    PROGRESS_RANGE = 0x0800,  // the transfer begins: total, perPacket, packets
    PROGRESS_FAILED = 0x1000, // the board did not acknowledge its first command
    PROGRESS_STATUS = 0x2000, // the text says what the run does now
    PROGRESS_STEP = 0x4000,   // one packet (or board data frame) came: received, bytes
};

constexpr int PROGRESS_EVENT_ID = 208;

// One message's numbers. Fields a kind does not use stay 0.
struct Progress {
    ProgressCode kind = PROGRESS_STATUS;
    int result = 0;          // PROGRESS_RESULT
    uint32_t total = 0;      // RANGE, STEP: the picture bytes the camera announced
    uint32_t perPacket = 0;  // RANGE, STEP: the picture bytes a full packet (or block) carries
    uint32_t packets = 0;    // RANGE, STEP: the packets (or blocks) the picture takes
    uint32_t received = 0;   // STEP: packets (or frames) received so far, this one included
    uint64_t bytes = 0;      // STEP: picture bytes received so far

    // The transfer's gauge: the whole packets in the announced length (a
    // last, shorter packet counts past it; a picture under one full packet
    // gives 0), and where this step puts it, never past its range.
    uint32_t GaugeRange() const { return perPacket > 0 ? total / perPacket : 0; }
    uint32_t GaugeValue() const { return received < GaugeRange() ? received : GaugeRange(); }

    static Progress Of(ProgressCode kind) {
        Progress p;
        p.kind = kind;
        return p;
    }
    static Progress Result(int result) {
        Progress p = Of(PROGRESS_RESULT);
        p.result = result;
        return p;
    }
    // The transfer of `total` bytes in packets of `perPacket` (the last
    // one shorter); Step() adds what has come.
    static Progress Range(uint32_t total, uint32_t perPacket);
    Progress Step(uint32_t receivedSoFar, uint64_t bytesSoFar) const;
};

class ProgressEvent : public wxThreadEvent {
public:
    ProgressEvent(wxEventType type = wxEVT_NULL, int id = PROGRESS_EVENT_ID,
                  const Progress& info = Progress())
        : wxThreadEvent(type, id), info(info) {
        SetInt(info.kind);
    }
    ProgressEvent(const ProgressEvent&) = default;
    wxEvent* Clone() const override { return new ProgressEvent(*this); }

    const Progress& Info() const { return info; }
    ProgressCode Kind() const { return info.kind; }

private:
    Progress info;
};

wxDECLARE_EVENT(EVT_CAPTURE_PROGRESS, ProgressEvent);

// For event tables: EVT_CAPTURE_PROGRESS's handlers take a ProgressEvent.
typedef void (wxEvtHandler::*ProgressEventFunction)(ProgressEvent&);
#define ProgressEventHandler(func) wxEVENT_HANDLER_CAST(ProgressEventFunction, func)

// Builds the event and queues a copy on target (no-op when target is null).
// Safe from any thread; never blocks.
void PostProgress(wxEvtHandler* target, const Progress& info, const wxString& text);
