// One unit of the production line tested for the station screen, in a
// thread of its own so that the window never waits: the plan's captures
// taken by line::RunUnit (its rules for a pass, a retake and a station
// fault, exactly as tarvik-snap --unit keeps them), each through a capture
// session as the picture command takes one (the port opened, a capture
// worker, the port closed, the report), the unit recorded in records.db of
// the working folder, and the picture to show decoded.
//
// What happens is told through `post`, which hands a closure to the GUI
// thread (the screen's CallAfter); every closure runs there, in order, and
// Ended() is the last of a unit. Before the captures the records are asked
// for the serial's earlier tests (Earlier()), so that a unit scanned again
// is flagged while it is tested.
//
// The unit holds the working folder (folder_lock.h) from its first capture
// to its record, as tarvik-snap --unit does. Stop() ends the unit at once:
// the capture under way is cancelled, no later one starts, the unit is not
// recorded (as Ctrl+C ends tarvik-snap --unit).
//
// Error contract: nothing throws. A unit that was not tested (the port did
// not open, the folder is held, the settings are refused, a stop) ends
// with Outcome::StationFault and the reason in words; one the records
// could not keep ends with recorded false and the reason.
//
// Threads: Start, Stop, Running and Join are the GUI thread's; the
// listener's calls come there too. The destructor stops a unit under way
// and waits for its thread (bounded by the capture's own timeouts).
#pragma once

#include "picture.h"
#include "records.h"
#include "test_plan.h"
#include "unit_run.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What the screen hears about a unit, in the GUI thread.
class StationListener {
public:
    virtual ~StationListener() = default;
    // The serial's tests the records held before this one (oldest first);
    // `note` is why they could not be read ("" when they were).
    virtual void Earlier(const std::vector<line::EarlierTest>& tests, const std::string& note) = 0;
    // Capture `number` (from 1) of the plan begins its attempt `attempt`.
    virtual void CaptureStarts(int number, int attempt) = 0;
    virtual void CaptureEnds(const line::CaptureTry& capture) = 0;
    // A file of the unit that could not be kept, in words.
    virtual void Problem(const std::string& line) = 0;

    struct Outcome {
        bool tested = false;     // false: a station fault, the unit was not tested
        std::string fault;       // the station fault in words
        line::UnitResult result; // when tested
        bool recorded = false;
        std::string recordError; // why it was not recorded
        bool pictureShown = false;
        picture::RgbImage picture; // the unit's picture: the failing or the last capture's
        std::string pictureNote;   // what the picture is ("capture 2 (80x60.jpeg)")
        std::string server;        // the factory's server the settings name ("": none)
        long waiting = -1;         // units waiting for it once this one was recorded
    };
    virtual void Ended(const Outcome& outcome) = 0;
};

class StationRun {
public:
    using Post = std::function<void(std::function<void()>)>;
    // `listener` must outlive this object's unit; `post` runs a closure in
    // the GUI thread.
    StationRun(StationListener& listener, Post post);
    ~StationRun();
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    // Tests the unit `info.serial` (already checked against the plan) by
    // `plan`, the settings read from `settingsFile` for each unit afresh.
    // False when a unit is under way already (nothing is started).
    bool Start(std::shared_ptr<const line::TestPlan> plan, const line::UnitInfo& info,
               const std::string& settingsFile);
    // From Start until Ended() has been delivered.
    bool Running() const { return running_; }
    // Asks the unit under way to end at once (any capture cut short).
    void Stop();
    // Called by the screen once Ended() came: the thread is gone after it.
    void Join();

private:
    void Work(std::shared_ptr<const line::TestPlan> plan, line::UnitInfo info,
              std::string settingsFile);

    StationListener& listener_;
    Post post_;
    std::thread thread_;
    bool running_ = false;
    // The stop, shared with the capture under way (its worker's request).
    struct StopState;
    std::shared_ptr<StopState> stop_;
};
