// The link check: walks the serial link from the settings file to the
// camera, one step after the other, and says for each what it found in
// words a bench engineer can act on. Both front-ends use it: tarvik-snap
// --check prints the steps, the window's Setup > Check connection shows them
// as they come.
//
// The steps, in order (each gives a verdict and sentences):
//  - "settings": where the settings file is, what the port will use, and
//    every value that the reader takes differently from how it is written
//    (a word in the wrong case that is ignored, a number with trailing
//    letters, a key the reader does not know, a second [comms] section...).
//    The reader's rules are not changed: this only tells.
//  - "device": the device the port name stands for (exists, is a terminal,
//    may be read and written by this user, held by another process, the
//    machine's system console), found without opening it.
//  - "line": the port opened as a capture opens it (gComm's own Open), and
//    the line settings the driver took, read back from the device; each
//    one taken otherwise than asked is a warning.
//  - "modem": for Connection=Modem, whether the modem answered the init
//    command and what it answered to the dial (CONNECT, NO CARRIER, BUSY,
//    NO DIALTONE, NO ANSWER, ERROR), explained.
//  - "camera": first the line is listened to before anything is sent: a
//    camera still sending (the rest of a picture whose capture was stopped)
//    must not be taken for silent, nor its bytes for an answer. What came
//    is told (how many bytes, of which protocol's frames). Then, direct
//    run, whether the camera answers SYNC with a SYNC of its own and after
//    how many attempts (the run's own sync); board run, whether the board
//    acknowledges the '=' command (the run's own frame). No answer while
//    the line carries data nobody asked for is LineBusy, not silence.
//  - "speed": direct run only, when the camera stayed silent at the
//    configured speed on an otherwise quiet line: the standard speeds from
//    9600 to 921600 are tried and, when one answers, the line to put in the
//    settings file is given (LinkCheckResult::speedFix). The file is never
//    changed. A busy line is never searched: no speed is advised from bytes
//    that were not an answer.
//  - "close": the port closed again (a modem hung up); no picture is taken.
//
// Error contract: nothing throws; the result and the steps say everything.
// Run() blocks the calling thread (a modem dials for up to a minute, a
// silent board is waited for 10 s, the line is listened to for up to 3 s
// before the camera is asked, the speed search syncs at eight speeds);
// call it off the GUI thread. Cancel() may come from any thread: the step
// under way ends within moments (gComm's reads are cancelled), the later
// steps are skipped, and the port is still closed and a modem still hung up.
// The check uses gComm: nothing else may use it while the check runs.
// A port that is the machine's system console is never opened: the device
// step fails on it (and the port layer would refuse it too).
#pragma once

#include "capture_open.h"
#include "standard_speeds.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <wx/string.h>

class CamThread;
class StopRequest;

enum class LinkVerdict : uint8_t { Ok, Warning, Failed, Skipped };

// "ok", "warning", "failed", "skipped".
const char* LinkVerdictWord(LinkVerdict verdict);

struct LinkStep {
    std::string id;    // "settings", "device", "line", "modem", "camera", "speed", "close"
    std::string title; // "Settings file", "Device", ...
    LinkVerdict verdict = LinkVerdict::Skipped;
    std::vector<std::string> sentences; // UTF-8, each a whole sentence
};

// How the check ended, from the first thing that stood in the way.
enum class LinkOutcome : uint8_t {
    CameraAnswered,     // the camera (or board) answered at the configured settings
    SettingsUnreadable, // the settings file exists but cannot be read, or is no file
    PortNotOpened,      // the device is missing, refused, held, or would not open
    ModemFailed,        // the modem did not answer or did not connect
    CameraSilent,       // the port opened but the camera did not answer
    OtherSpeed,         // direct run: silent at the configured speed, answers at another
    LineBusy,           // no answer while the line carried data nobody asked for
    Cancelled,          // Cancel() came before the camera step ended
};

// "camera_answered", "settings_unreadable", "port_not_opened",
// "modem_failed", "camera_silent", "other_speed", "line_busy", "cancelled".
const char* LinkOutcomeWord(LinkOutcome outcome);

struct LinkCheckResult;

// What the check found, in words, the same for every front-end: lower
// case, no full stop ("the camera answered", "the port did not open", "the
// camera answers at 57600 bit/s, not at 9600"). tarvik-snap --check prints
// it after "Result: ", the window's headline begins it with a capital;
// each adds its own advice.
std::string LinkOutcomeFinding(const LinkCheckResult& result, bool board);

struct LinkCheckRequest {
    bool board = true;                    // the board run (38400 bit/s RS485), else the direct run
    wxString settingsFile = settings::kDefaultFile; // as gSettingsFile
    // Speeds the direct camera is tried at when it is silent at the
    // configured one (the configured speed itself is left out).
    std::vector<uint32_t> searchSpeeds = settings::CameraSpeeds();
};

struct LinkCheckResult {
    LinkOutcome outcome = LinkOutcome::Cancelled;
    std::vector<LinkStep> steps;
    std::string settingsPath;     // the settings file, made absolute
    uint32_t configuredSpeed = 0; // the speed the direct run opens at
    uint32_t foundSpeed = 0;      // the speed the search found the camera at; 0: none
    std::string speedFix;         // "Speed=57600" for [comms], or "" when none
    int syncAttempts = 0;         // SYNC frames the answering sync took (direct run)
};

class LinkCheck {
public:
    using StepSink = std::function<void(const LinkStep&)>;

    explicit LinkCheck(LinkCheckRequest request);
    ~LinkCheck();
    LinkCheck(const LinkCheck&) = delete;
    LinkCheck& operator=(const LinkCheck&) = delete;

    // Walks the link; `onStep` (may be empty) gets each step as soon as it
    // has its verdict, in the calling thread. Once per object.
    LinkCheckResult Run(const StepSink& onStep);

    // Told, in Run's thread, what the check is doing as each step begins
    // ("Line settings: setting the line …"), and as the camera's sync makes
    // each attempt ("Camera: SYNC 23 of 60 …"), so that a window can show the
    // step under way before its verdict. Set before Run; may be empty.
    using ActivitySink = std::function<void(const std::string&)>;
    void SetActivitySink(ActivitySink sink) { activity = std::move(sink); }

    // Any thread, any time, any number of times (see above).
    void Cancel();
    bool Cancelled() const { return cancelled.load(); }

private:
    ActivitySink activity;

    // `part` of a run, on a worker object made for it (the board or the
    // direct run's), on the open gComm: its result, false once cancelled.
    bool OnWorker(bool board, const std::function<bool(CamThread&)>& part);
    // The direct run's sync on the open gComm: true when the camera sent its
    // own SYNC; the SYNC frames sent and those acknowledged without one.
    // Unless `counted` is empty, each attempt is told as an activity:
    // "<counted> 23 of 60 …".
    bool Sync(int* attempts, int* acknowledged, const std::string& counted);
    // The board run's start and its '=' command: true when acknowledged;
    // *answer the frame type that came (-1: none).
    bool BoardAcknowledges(int* answer);
    void SetStop(std::shared_ptr<StopRequest> stop);
    // A step as it begins: its id and title, and its activity told.
    LinkStep Begin(const char* id, const char* title);
    // Run's steps as they are found, and those it does not reach.
    struct Walk;
    // What the camera step found.
    struct CameraFinding {
        bool answered = false;     // the camera (or board) answered
        bool silentDirect = false; // a direct camera was silent on a quiet line
        bool lineBusy = false;     // no answer, and the line carried data nobody asked for
    };
    // The camera step on the open port (link_check_camera.cpp).
    LinkStep CameraStep(LinkCheckResult& result, CameraFinding* found);
    // The speed search that follows it (direct run only).
    LinkStep SpeedStep(LinkCheckResult& result, uint32_t openSpeed, const CameraFinding& found,
                       bool modem);

    LinkCheckRequest request;
    std::atomic<bool> cancelled{false};
    std::mutex stopMutex;
    std::shared_ptr<StopRequest> currentStop; // of the sync under way
};

// Reads the settings file as the port does and lists, in sentences, every
// value the reader takes differently from how it is written, every line of
// the [comms] section it does not read, and what the port will use. Used by
// the "settings" step; separate so that it can be shown for a file alone.
// `unreadable` is set when the file exists but cannot be read.
struct SettingsReading {
    bool exists = false;
    bool unreadable = false;
    bool portNamed = false;           // a Port value was given (and taken)
    std::string portRefusal;          // Comm::PortRefusal(): the capture's words; "" when taken
    Settings settings;                // as a capture reads them (the defaults when unreadable)
    std::vector<std::string> notes;   // values read differently, lines not read
    std::vector<std::string> summary; // what the port will use
};
SettingsReading ReadSettingsAsThePortDoes(const wxString& settingsFile);
