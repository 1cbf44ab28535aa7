// Notices that the capture worker shows to the user and waits on.
//
// The framed-protocol run tells the user when it cannot create the picture
// file and waits until the message has been dismissed. The worker is not
// the GUI thread and may not touch any window, so it goes through this
// interface:
//
//  - UserNotice::Show(text, caption) returns once the user has seen the
//    message (or once the sink has decided to give up waiting). It never
//    throws and reports nothing; the run goes on afterwards either way.
//  - With no sink set on the worker, the text goes to the toolkit's log
//    (LogNotice) and the run goes on at once. That is what console
//    programs and tests get.
//
// The GUI side uses CallAfterNotice: Show() queues a call on a handler of
// the GUI thread (CallAfter), which shows the modal message box and then
// posts a semaphore that the worker waits on. The worker waits in slices
// and gives up as soon as Shutdown() has been called, so a GUI thread that
// is about to wait for the worker (a close request while the run is still
// going) must call Shutdown() first; it then cannot deadlock with a worker
// that waits for a message box the GUI thread will no longer show.
#pragma once

#include <functional>
#include <memory>
#include <wx/string.h>

class wxEvtHandler;

class UserNotice {
public:
    virtual ~UserNotice() = default;
    // Called in the worker thread. Returns when the message was dismissed
    // (or the sink gave up).
    virtual void Show(const wxString& text, const wxString& caption) = 0;
};

// Console sink: the text goes to wxLogMessage; never waits.
class LogNotice : public UserNotice {
public:
    void Show(const wxString& text, const wxString& caption) override;
};

// GUI sink: shows the message in the thread of `gui` and waits for it.
// `show` runs in that thread and must return only when the message has been
// dismissed (for example by calling wxMessageBox). The object must outlive
// every Show() call; the queued call keeps only shared state alive, so it
// is harmless if it runs after the sink is gone.
class CallAfterNotice : public UserNotice {
public:
    using ShowFn = std::function<void(const wxString& text, const wxString& caption)>;

    CallAfterNotice(wxEvtHandler* gui, ShowFn show);
    ~CallAfterNotice() override;

    void Show(const wxString& text, const wxString& caption) override;

    // Any thread. From now on Show() returns without waiting (the text goes
    // to the log instead), and a Show() that is waiting returns within one
    // slice. Call it before the GUI thread blocks on the worker.
    void Shutdown();
    bool IsShuttingDown() const;

    // How long one wait slice lasts, in milliseconds.
    static constexpr unsigned long kSliceMs = 100;

private:
    struct State;
    wxEvtHandler* gui;
    ShowFn show;
    std::shared_ptr<State> state;
};
