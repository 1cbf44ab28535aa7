// One unit tested on the production line: its serial number checked against
// the plan, the plan's captures taken through the host (tarvik-snap takes
// each exactly as a single capture, through the shared capture session),
// each picture held to the plan's limits for its kind, and the unit's
// verdict with its reasons.
//
// A capture passes when the capture itself passes (the production run's
// rule, MakeRow in runs/run_records.h: the run worked, the picture is whole
// and checked) and every limit its kind is held to is met. A capture whose
// run failed (the line, the transfer) is taken again up to the plan's
// Retries; a picture that was taken and misses a limit is not: it is the
// unit's. Every capture of the plan is taken even after one failed, so the
// verdict names every reason. The unit passes when every capture passed.
//
// What is kept of a unit, in its folder ROOT/SERIAL/TEST_ID (made when
// needed; ROOT is `unitsDir`):
//   NN-A-RESOLUTION-TYPE.jpg|.raw   the picture of capture NN, attempt A
//   NN-A-RESOLUTION-TYPE.traffic.txt the annotated traffic log of a failed attempt
//
// A station fault (the working folder held by another process, the port
// not opening, the worker not starting) is no verdict on the unit: the run
// stops there and the unit is not recorded.
//
// Error contract: nothing throws. RunUnit answers how the test ended; files
// that could not be kept are said through UnitHost::Problem and leave their
// paths empty, without changing the verdict.
#pragma once

#include "production.h"
#include "test_plan.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace line {

// Who and where: the station's facts that go with every unit's record.
struct UnitInfo {
    std::string serial;
    std::string station, operatorName, lot, fixture; // may be empty
};

// One limit's verdict on one capture.
struct LimitRow {
    std::string key;     // "MinMtf50"
    std::string section; // "quality", "quality.320x240.jpeg"
    double limit = 0;
    bool measured = false;
    double value = 0;
    bool ok = true;
    std::string reason; // "" when met
};

// One attempt at one capture of the plan.
struct CaptureTry {
    int number = 0;  // the plan's capture, from 1
    int attempt = 1; // from 1; above 1 after a failed transfer
    std::string kind; // "320x240.jpeg"
    bool passed = false;
    bool retried = false; // a later attempt followed this one
    long bytes = 0;
    double seconds = 0;
    std::string started, ended; // ISO 8601, UTC
    std::string step, error;    // why it failed; empty when it passed
    std::vector<LimitRow> limits;
    std::string quality;    // the report's "quality" as JSON text; "" without a picture
    std::string picture;    // kept in the unit's folder; "" when none
    std::string trafficLog; // "" when none was written
};

// A reason the unit failed: its category, counted by the yield's Pareto
// ("MinMtf50", "capture: transfer"), and the words.
struct FailReason {
    int capture = 0;
    std::string category;
    std::string detail;
};

struct UnitResult {
    std::string testId; // unique per test: a record sent twice is kept once
    UnitInfo info;
    std::string planName, planVersion;
    std::string started, ended;
    bool passed = false;
    std::vector<CaptureTry> captures;
    std::vector<FailReason> reasons;
    // The reasons' words joined with "; " (empty for a pass).
    std::string Reason() const;
};

// What a unit's test needs from around it.
class UnitHost {
public:
    enum class Fault { None, FolderHeld, PortUnavailable, WorkerFailed };
    virtual ~UnitHost() = default;
    // Takes one capture; `fault` says when the station, not the unit, failed.
    virtual TakenCapture Capture(const CaptureRequest& request, Fault* fault) = 0;
    virtual void CaptureEnds(const CaptureTry& /*capture*/) {}
    virtual void Problem(const std::string& line) = 0;
};

// A station's fact (its name, the operator, the lot, the fixture) goes
// into the records and onto the terminal or the screen: 1 to 64
// characters, no control character. False with the reason, the fact named
// as `name` gives it ("--operator", "Operator").
bool CheckStationFact(const std::string& name, const std::string& value, std::string* error);

enum class UnitOutcome { Tested, StationFault };

// A fresh test id: 32 hex digits from the system's random source.
std::string NewTestId();

// Tests the unit `info.serial` (already checked against the plan) by
// `plan` with captures like `base` (the run and transfer settings; the
// kind and limits come from the plan). *stationFault says the fault when
// the outcome is StationFault.
UnitOutcome RunUnit(const TestPlan& plan, const UnitInfo& info, const CaptureRequest& base,
                    const std::string& unitsDir, UnitHost& host, UnitResult* result,
                    std::string* stationFault);

// The unit's result as one JSON object (tarvik-snap --unit --json).
nlohmann::ordered_json UnitJson(const UnitResult& result);
// The verdict for a person: "PASS FC-0001-AB (front-camera 3)" or "FAIL ..."
// and one line per reason.
std::string UnitText(const UnitResult& result);

} // namespace line
