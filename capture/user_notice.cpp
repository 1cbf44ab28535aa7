// Worker-side notices: the log sink and the sink that hands the message to
// the GUI thread and waits for it.
#include "user_notice.h"

#include <atomic>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/thread.h>

void LogNotice::Show(const wxString& text, const wxString& caption) {
    wxLogMessage("%s: %s", caption, text);
}

struct CallAfterNotice::State {
    wxSemaphore dismissed;
    std::atomic<bool> shuttingDown{false};
};

CallAfterNotice::CallAfterNotice(wxEvtHandler* gui_, ShowFn show_)
    : gui(gui_), show(std::move(show_)), state(std::make_shared<State>()) {}

CallAfterNotice::~CallAfterNotice() {
    Shutdown();
}

void CallAfterNotice::Shutdown() {
    state->shuttingDown = true;
    state->dismissed.Post();
}

bool CallAfterNotice::IsShuttingDown() const {
    return state->shuttingDown;
}

void CallAfterNotice::Show(const wxString& text, const wxString& caption) {
    if (!gui || !show || state->shuttingDown) {
        LogNotice().Show(text, caption);
        return;
    }
    std::shared_ptr<State> shared = state;
    ShowFn fn = show;
    // Copies of the texts travel with the call: the GUI thread owns them.
    wxString ownText = text.Clone();
    wxString ownCaption = caption.Clone();
    gui->CallAfter([shared, fn, ownText, ownCaption]() {
        if (!shared->shuttingDown)
            fn(ownText, ownCaption);
        shared->dismissed.Post();
    });
    for (;;) {
        wxSemaError err = state->dismissed.WaitTimeout(kSliceMs);
        if (state->shuttingDown)
            return;
        if (err == wxSEMA_NO_ERROR)
            return;
        if (err != wxSEMA_TIMEOUT)
            return; // a broken semaphore must not hang the run
    }
}
