// The production line's records: one SQLite database in the station's
// folder (records.db) holding every unit tested there, written by
// tarvik-snap --unit and read by --yield.
//
// Tables (schema version kRecordsSchemaVersion, in schema_version):
//   units     one row per test of a unit: test_id (unique), serial,
//             plan_name, plan_version, station, operator, lot, fixture,
//             started, ended (ISO 8601 UTC), verdict (PASS/FAIL), reason
//   captures  one row per attempt at a capture: unit_id, number, attempt,
//             kind, passed, retried, bytes, seconds, started, ended,
//             failed_step, error, quality (the capture report's quality
//             object as JSON), picture, traffic_log
//   limits    one row per limit a capture was held to: capture_id, key,
//             section, limit_value, value (null when not measured), ok,
//             reason
//   reasons   one row per reason a unit failed: unit_id, capture,
//             category (what the yield's Pareto counts), detail
//   outbox    one row per unit that waits for the factory's server
//             (unit_id); from version 2, made from a version 1 file when
//             it is opened (one transaction: migrated whole or not at all)
//
// With a server named (QueueForServer), a unit's outbox row is written in
// the unit's own transaction; forward.h sends the waiting units and takes
// each out once the server has committed it. Units recorded while no
// server was named never wait.
//
// A unit is written whole in one transaction (journal in WAL mode,
// synchronous FULL): a power cut or a crash loses at most the unit under
// way, never leaves part of one. Its test_id is unique: a result sent a
// second time is kept once, and the second send is harmless.
//
// A database whose schema version is newer than this program's is refused
// with the versions named, unread and unchanged: an older program must not
// write rows a newer schema does not expect.
//
// Builds without SQLite (CMake option TARVIK_RECORDS off) keep no
// records: Open answers false with a sentence that says so.
//
// Error contract: nothing throws. Every call answers false with one
// sentence in *error naming the database file and SQLite's reason.
#pragma once

#include "unit_run.h"

#include <memory>
#include <string>
#include <vector>

namespace line {

constexpr int kRecordsSchemaVersion = 2;
constexpr const char kRecordsFileName[] = "records.db";

// Which tests --yield counts; an empty field does not filter.
struct YieldQuery {
    std::string since; // ISO 8601 UTC prefix: tests that started at or after it
    std::string station, lot;
};

struct YieldFigures {
    long tests = 0;     // tests made (a unit tested twice counts twice)
    long units = 0;     // serial numbers tested
    long passed = 0;    // units whose last test passed
    long failed = 0;    // units whose last test failed
    long firstPass = 0; // units whose first test passed
    long retests = 0;   // tests beyond each unit's first
    struct Cause {
        std::string category;
        long count = 0;
    };
    std::vector<Cause> pareto; // failure reasons of failed tests, most first
};

// Which tests to load; an empty field does not filter.
struct UnitQuery {
    std::string since; // ISO 8601 UTC prefix: tests that started at or after it
    std::string station, lot, serial;
    // false: each capture's quality comes back empty. The reports need none
    // of it, and over a big database it is the bulk of what a unit holds; a
    // store that ignores this loads more, never less.
    bool withQuality = true;
};

// One test of a serial number the records already hold (the station
// screen flags a unit that passed before when it is scanned again).
struct EarlierTest {
    std::string testId, started, station, verdict; // verdict "PASS" or "FAIL"
};

// Whether this build keeps records.
bool RecordsAvailable();

class Records {
public:
    Records();
    ~Records();
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // Opens the database `path`, made with its schema when `create` and it
    // is not there (else a missing file is an error).
    bool Open(const std::string& path, bool create, std::string* error);
    // Adds the unit whole, or not at all. *added is false when its test_id
    // was recorded already (nothing is changed then).
    bool Add(const UnitResult& unit, bool* added, std::string* error);
    bool Yield(const YieldQuery& query, YieldFigures* figures, std::string* error);
    // Loads every test matching `query`, oldest first (by started, then id), each
    // whole: its captures, their limits, its reasons, as they were added. A
    // limit recorded with no value comes back unmeasured (measured false,
    // value 0); a text recorded empty comes back empty.
    bool Load(const UnitQuery& query, std::vector<UnitResult>* units, std::string* error);
    // Every recorded test of `serial`, oldest first (none: an empty list).
    bool TestsOf(const std::string& serial, std::vector<EarlierTest>* tests, std::string* error);

    // The outbox (forward.h). With `on`, every unit Add records from now on
    // also waits for the server (until the next Open, which starts afresh).
    void QueueForServer(bool on);
    // How many units wait for the server (what the station's screen
    // shows); -1 with *error when the records cannot be read.
    long WaitingCount(std::string* error);
    // At most `limit` waiting units, oldest first: their test ids and
    // serial numbers (by which Load finds them).
    struct WaitingUnit {
        std::string testId, serial;
    };
    bool Waiting(int limit, std::vector<WaitingUnit>* units, std::string* error);
    // The unit `testId` is on the server: it waits no more (none: no change).
    bool MarkSent(const std::string& testId, std::string* error);

    // Tests only: the `n`th row written from now on (1: the next) fails as
    // a full disk would, so that a unit broken off mid-way can be seen.
    void FailRowForTest(int n);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The figures as a table for a person.
std::string YieldTable(const YieldFigures& figures, const YieldQuery& query);
// "2026-12-18" or "2026-12-18T09:30" or "2026-12-18T09:30:00", UTC: false
// for anything else.
bool ParseSince(const std::string& text, std::string* since);

} // namespace line
