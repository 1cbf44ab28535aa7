// The line's records in SQLite: a unit kept whole or not at all, a second
// send kept once, an existing database opened again, and one written by a
// newer schema refused. The database is read back with SQLite itself, not
// through the code under test.
#include "line_figures.h"
#include "records.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A failed unit with two captures (the second taken twice), limits and
// reasons: a row in every table.
line::UnitResult SampleUnit(const std::string& serial, bool passed) {
    line::UnitResult u;
    u.testId = line::NewTestId();
    u.info = {serial, "st-1", "ana", "L7", "F2"};
    u.planName = "front";
    u.planVersion = "3";
    u.started = "2026-12-18T09:00:00.000Z";
    u.ended = "2026-12-18T09:00:05.000Z";
    u.passed = passed;
    for (int attempt : {1, 1, 2}) {
        line::CaptureTry t;
        t.number = u.captures.empty() ? 1 : 2;
        t.attempt = attempt;
        t.kind = "320x240.jpeg";
        t.passed = passed || t.number == 1;
        t.limits.push_back({"MinMtf50", "quality.320x240.jpeg", 0.2, true, t.passed ? 0.37 : 0.06,
                            t.passed, t.passed ? "" : "centre MTF50 0.06 is below MinMtf50 0.2"});
        u.captures.push_back(t);
    }
    if (!passed)
        u.reasons.push_back({2, "MinMtf50", "capture 2 (320x240.jpeg): centre MTF50 0.06 is "
                                            "below MinMtf50 0.2"});
    return u;
}

// Row counts of every table, read by SQLite directly.
class Db {
public:
    explicit Db(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~Db() { sqlite3_close(db_); }
    long Count(const std::string& table) { return Long("SELECT count(*) FROM " + table); }
    long Long(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        long v = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            v = static_cast<long>(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        return v;
    }
    std::string Text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        std::string v;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return v;
    }
    bool Exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::string Rows() {
        return std::to_string(Count("units")) + " " + std::to_string(Count("captures")) + " " +
               std::to_string(Count("limits")) + " " + std::to_string(Count("reasons"));
    }

private:
    sqlite3* db_ = nullptr;
};

class RecordsTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
    fs::path path = dir.path() / "records.db";
};

TEST_F(RecordsTest, AUnitIsRecordedWholeAndASecondSendIsKeptOnce) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    const line::UnitResult unit = SampleUnit("FC-0001", false);
    bool added = false;
    ASSERT_TRUE(records.Add(unit, &added, &error)) << error;
    EXPECT_TRUE(added);
    Db db(path);
    EXPECT_EQ(db.Rows(), "1 3 3 1");
    EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.Long("SELECT version FROM schema_version"), line::kRecordsSchemaVersion);
    EXPECT_EQ(db.Text("SELECT serial || ' ' || plan_name || ' ' || plan_version || ' ' || station "
                      "|| ' ' || operator || ' ' || lot || ' ' || fixture || ' ' || verdict FROM "
                      "units"),
              "FC-0001 front 3 st-1 ana L7 F2 FAIL");
    EXPECT_EQ(db.Text("SELECT reason FROM units"), unit.Reason());
    EXPECT_EQ(db.Long("SELECT count(*) FROM captures WHERE unit_id = (SELECT id FROM units)"), 3);
    EXPECT_EQ(db.Text("SELECT value FROM limits WHERE ok = 0"), "0.06");

    ASSERT_TRUE(records.Add(unit, &added, &error)) << error;
    EXPECT_FALSE(added) << "the same test sent again";
    EXPECT_EQ(db.Rows(), "1 3 3 1");
}

// Whichever row of the unit fails (its own, a capture's, a limit's, a
// reason's), nothing of the unit is left; the next unit is recorded.
TEST_F(RecordsTest, AFailureBetweenTheUnitsRowsLeavesNoPartOfIt) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    const int rows = 1 + 3 + 3 + 1;
    for (int n = 1; n <= rows; ++n) {
        SCOPED_TRACE("row " + std::to_string(n));
        records.FailRowForTest(n);
        bool added = false;
        EXPECT_FALSE(records.Add(SampleUnit("FC-0002", false), &added, &error));
        EXPECT_NE(error.find("database or disk is full"), std::string::npos) << error;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        Db db(path);
        EXPECT_EQ(db.Rows(), "0 0 0 0");
    }
    bool added = false;
    ASSERT_TRUE(records.Add(SampleUnit("FC-0003", true), &added, &error)) << error;
    Db db(path);
    EXPECT_EQ(db.Rows(), "1 3 3 0");
}

TEST_F(RecordsTest, AnExistingDatabaseOpensAgainAndKeepsItsUnits) {
    std::string error;
    bool added = false;
    {
        line::Records records;
        ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
        ASSERT_TRUE(records.Add(SampleUnit("FC-0004", true), &added, &error)) << error;
    }
    line::Records again;
    ASSERT_TRUE(again.Open(path.string(), false, &error)) << error;
    ASSERT_TRUE(again.Add(SampleUnit("FC-0005", false), &added, &error)) << error;
    Db db(path);
    EXPECT_EQ(db.Count("units"), 2);
    EXPECT_EQ(db.Count("schema_version"), 1);
}

// A serial's earlier tests, as the station screen asks when it is scanned
// again: its own only, oldest first whatever order they were recorded in.
TEST_F(RecordsTest, ASerialsEarlierTestsComeOldestFirst) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    struct Unit {
        const char* serial;
        bool passed;
        const char* started;
    };
    for (const Unit& u : {Unit{"FC-0001", true, "2026-12-18T10:00:00.000Z"},
                          Unit{"FC-0002", true, "2026-12-18T09:30:00.000Z"},
                          Unit{"FC-0001", false, "2026-12-18T09:00:00.000Z"}}) {
        line::UnitResult unit = SampleUnit(u.serial, u.passed);
        unit.started = u.started;
        bool added = false;
        ASSERT_TRUE(records.Add(unit, &added, &error)) << error;
    }
    std::vector<line::EarlierTest> tests;
    ASSERT_TRUE(records.TestsOf("FC-0001", &tests, &error)) << error;
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].verdict, "FAIL");
    EXPECT_EQ(tests[0].started, "2026-12-18T09:00:00.000Z");
    EXPECT_EQ(tests[1].verdict, "PASS");
    EXPECT_EQ(tests[1].station, "st-1");
    EXPECT_EQ(tests[1].testId.size(), 32u);
    for (const char* none : {"FC-0003", "fc-0001", "FC-0001' OR '1'='1"}) {
        SCOPED_TRACE(none);
        ASSERT_TRUE(records.TestsOf(none, &tests, &error)) << error;
        EXPECT_TRUE(tests.empty());
    }
}

TEST_F(RecordsTest, ADatabaseItCannotTrustIsRefusedUnchanged) {
    std::string error;
    {
        line::Records records;
        ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    }
    {
        Db db(path);
        ASSERT_TRUE(db.Exec("UPDATE schema_version SET version = 3"));
    }
    line::Records records;
    EXPECT_FALSE(records.Open(path.string(), true, &error));
    EXPECT_EQ(error, "the records " + path.string() +
                         " have schema version 3, newer than the 2 this tarvik-snap knows: they "
                         "were written by a newer version; use it (the file is left as it is)");
    {
        Db db(path);
        EXPECT_EQ(db.Long("SELECT version FROM schema_version"), 3);
    }

    const fs::path other = dir.path() / "other.db";
    {
        Db db(other);
        ASSERT_TRUE(db.Exec("CREATE TABLE t(x)"));
    }
    EXPECT_FALSE(records.Open(other.string(), true, &error));
    EXPECT_NE(error.find("is an SQLite database of something else"), std::string::npos) << error;

    const fs::path text = dir.path() / "notes.db";
    testutil::WriteFile(text, std::string(4096, 'x'));
    EXPECT_FALSE(records.Open(text.string(), true, &error));
    EXPECT_NE(error.find(text.string()), std::string::npos) << error;
    EXPECT_NE(error.find("file is not a database"), std::string::npos) << error;
    EXPECT_EQ(testutil::ReadFile(text), std::string(4096, 'x'));

    EXPECT_FALSE(records.Open((dir.path() / "none.db").string(), false, &error));
    EXPECT_NE(error.find("none.db cannot be opened"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path() / "none.db"));
}

// A file of version 1 (before the outbox) gains it when opened, keeps its
// units, and none of them waits: they were recorded with no server named.
// Units recorded with a server named wait, in the unit's own transaction.
TEST_F(RecordsTest, AVersionOneFileIsMigratedAndOnlyUnitsForAServerWait) {
    {
        Db db(path);
        for (const char* sql :
             {"CREATE TABLE schema_version(version INTEGER NOT NULL)",
              "INSERT INTO schema_version VALUES(1)",
              "CREATE TABLE units(id INTEGER PRIMARY KEY, test_id TEXT NOT NULL UNIQUE, serial "
              "TEXT NOT NULL, plan_name TEXT NOT NULL, plan_version TEXT NOT NULL, station TEXT, "
              "operator TEXT, lot TEXT, fixture TEXT, started TEXT NOT NULL, ended TEXT NOT NULL, "
              "verdict TEXT NOT NULL CHECK(verdict IN ('PASS','FAIL')), reason TEXT NOT NULL)",
              "CREATE TABLE captures(id INTEGER PRIMARY KEY, unit_id INTEGER NOT NULL REFERENCES "
              "units(id), number INTEGER NOT NULL, attempt INTEGER NOT NULL, kind TEXT NOT NULL, "
              "passed INTEGER NOT NULL, retried INTEGER NOT NULL, bytes INTEGER NOT NULL, seconds "
              "REAL NOT NULL, started TEXT, ended TEXT, failed_step TEXT, error TEXT, quality "
              "TEXT, picture TEXT, traffic_log TEXT)",
              "CREATE TABLE limits(capture_id INTEGER NOT NULL REFERENCES captures(id), key TEXT "
              "NOT NULL, section TEXT, limit_value REAL NOT NULL, value REAL, ok INTEGER NOT "
              "NULL, reason TEXT)",
              "CREATE TABLE reasons(unit_id INTEGER NOT NULL REFERENCES units(id), capture "
              "INTEGER, category TEXT NOT NULL, detail TEXT NOT NULL)",
              "INSERT INTO units VALUES(1, 'old', 'FC-0000', 'front', '2', NULL, NULL, NULL, "
              "NULL, '2026-01-01', '2026-01-01', 'PASS', '')"})
            ASSERT_TRUE(db.Exec(sql)) << sql;
    }
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), false, &error)) << error;
    {
        Db db(path);
        EXPECT_EQ(db.Long("SELECT version FROM schema_version"), 2);
        EXPECT_EQ(db.Count("units"), 1);
        EXPECT_EQ(db.Count("outbox"), 0);
    }
    EXPECT_EQ(records.WaitingCount(&error), 0);
    bool added = false;
    ASSERT_TRUE(records.Add(SampleUnit("FC-0001", true), &added, &error)) << error;
    records.QueueForServer(true);
    const line::UnitResult waiting = SampleUnit("FC-0002", false);
    ASSERT_TRUE(records.Add(waiting, &added, &error)) << error;
    ASSERT_TRUE(records.Add(waiting, &added, &error)) << error; // sent twice: waits once
    EXPECT_EQ(records.WaitingCount(&error), 1);
    std::vector<line::Records::WaitingUnit> ids;
    ASSERT_TRUE(records.Waiting(10, &ids, &error)) << error;
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].testId, waiting.testId);
    EXPECT_EQ(ids[0].serial, "FC-0002");

    // The outbox row is part of the unit: a unit broken off before it
    // leaves nothing, not a unit the server would never get.
    records.FailRowForTest(1 + 3 + 3 + 1 + 1);
    EXPECT_FALSE(records.Add(SampleUnit("FC-0003", false), &added, &error));
    Db db(path);
    EXPECT_EQ(db.Count("units"), 3);
    EXPECT_EQ(records.WaitingCount(&error), 1);
    ASSERT_TRUE(records.MarkSent(waiting.testId, &error)) << error;
    EXPECT_EQ(records.WaitingCount(&error), 0);
}

// ---- whole units loaded back ------------------------------------------------

// Every field of two units, each named when it differs.
void ExpectSameUnit(const line::UnitResult& a, const line::UnitResult& b) {
    SCOPED_TRACE("unit " + a.info.serial + " " + a.testId);
    EXPECT_EQ(a.testId, b.testId);
    EXPECT_EQ(a.info.serial, b.info.serial);
    EXPECT_EQ(a.info.station, b.info.station);
    EXPECT_EQ(a.info.operatorName, b.info.operatorName);
    EXPECT_EQ(a.info.lot, b.info.lot);
    EXPECT_EQ(a.info.fixture, b.info.fixture);
    EXPECT_EQ(a.planName, b.planName);
    EXPECT_EQ(a.planVersion, b.planVersion);
    EXPECT_EQ(a.started, b.started);
    EXPECT_EQ(a.ended, b.ended);
    EXPECT_EQ(a.passed, b.passed);
    ASSERT_EQ(a.captures.size(), b.captures.size());
    for (size_t i = 0; i < a.captures.size(); ++i) {
        SCOPED_TRACE("capture row " + std::to_string(i));
        const line::CaptureTry &x = a.captures[i], &y = b.captures[i];
        EXPECT_EQ(x.number, y.number);
        EXPECT_EQ(x.attempt, y.attempt);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.passed, y.passed);
        EXPECT_EQ(x.retried, y.retried);
        EXPECT_EQ(x.bytes, y.bytes);
        EXPECT_EQ(x.seconds, y.seconds); // a double kept exactly
        EXPECT_EQ(x.started, y.started);
        EXPECT_EQ(x.ended, y.ended);
        EXPECT_EQ(x.step, y.step);
        EXPECT_EQ(x.error, y.error);
        EXPECT_EQ(x.quality, y.quality);
        EXPECT_EQ(x.picture, y.picture);
        EXPECT_EQ(x.trafficLog, y.trafficLog);
        ASSERT_EQ(x.limits.size(), y.limits.size());
        for (size_t k = 0; k < x.limits.size(); ++k) {
            SCOPED_TRACE("limit " + x.limits[k].key);
            EXPECT_EQ(x.limits[k].key, y.limits[k].key);
            EXPECT_EQ(x.limits[k].section, y.limits[k].section);
            EXPECT_EQ(x.limits[k].limit, y.limits[k].limit);
            EXPECT_EQ(x.limits[k].measured, y.limits[k].measured);
            EXPECT_EQ(x.limits[k].value, y.limits[k].value);
            EXPECT_EQ(x.limits[k].ok, y.limits[k].ok);
            EXPECT_EQ(x.limits[k].reason, y.limits[k].reason);
        }
    }
    ASSERT_EQ(a.reasons.size(), b.reasons.size());
    for (size_t i = 0; i < a.reasons.size(); ++i) {
        EXPECT_EQ(a.reasons[i].capture, b.reasons[i].capture);
        EXPECT_EQ(a.reasons[i].category, b.reasons[i].category);
        EXPECT_EQ(a.reasons[i].detail, b.reasons[i].detail);
    }
}

// A failed unit with every field set: names in UTF-8, a transfer that
// failed and was taken again, a limit whose measure could not be made
// (no value: null in the records), and a second reason.
line::UnitResult FullUnit() {
    line::UnitResult u = SampleUnit("FC-0100", false);
    u.info = {"FC-0100", "Prüfplatz 2 – Süd", "Zoë Ødegård", "Los-ä7", "治具-3"};
    u.planName = "front “camera”";
    line::CaptureTry& first = u.captures[0];
    first.bytes = 14012;
    first.seconds = 0.1 + 0.2; // not a short decimal: kept to the last bit
    first.started = "2026-12-18T09:00:00.125Z";
    first.ended = "2026-12-18T09:00:00.425Z";
    first.quality = R"({"sharpness":412.5,"chart":{"found":true}})";
    first.picture = "units/FC-0100/t/01-1-320x240-jpeg.jpg";
    first.limits.push_back({"MaxMeanDeltaE", "quality", 6, false, 0, false,
                            "the colour patches were not found: MaxMeanDeltaE not measured"});
    line::CaptureTry& refused = u.captures[1];
    refused.retried = true;
    refused.step = "transfer";
    refused.error = "no answer in 2 s (öffnen)";
    refused.trafficLog = "units/FC-0100/t/02-1-320x240-jpeg.traffic.txt";
    refused.limits.clear();
    u.reasons.push_back({1, "MaxMeanDeltaE", "capture 1 (320x240.jpeg): not measured"});
    return u;
}

TEST_F(RecordsTest, UnitsLoadBackWholeAsTheyWereAdded) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    std::vector<line::UnitResult> added = {FullUnit(), SampleUnit("FC-0101", true)};
    added[1].started = "2026-12-18T10:00:00.000Z";
    for (const line::UnitResult& u : added) {
        bool fresh = false;
        ASSERT_TRUE(records.Add(u, &fresh, &error)) << error;
    }
    std::vector<line::UnitResult> loaded;
    ASSERT_TRUE(records.Load({}, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), added.size());
    for (size_t i = 0; i < added.size(); ++i)
        ExpectSameUnit(added[i], loaded[i]);
    EXPECT_FALSE(loaded[0].captures[0].limits[1].measured) << "null, not a value of 0";
    EXPECT_EQ(loaded[0].Reason(), added[0].Reason());

    // Read again through a second connection: nothing was held in memory.
    line::Records again;
    ASSERT_TRUE(again.Open(path.string(), false, &error)) << error;
    std::vector<line::UnitResult> reread;
    ASSERT_TRUE(again.Load({}, &reread, &error)) << error;
    ASSERT_EQ(reread.size(), 2u);
    ExpectSameUnit(added[0], reread[0]);
}

// Each filter alone and together; the order by start, then by the order
// added when two started at once.
TEST_F(RecordsTest, LoadKeepsTheTestsTheQueryAsksForOldestFirst) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    struct Row {
        const char* serial;
        const char* station;
        const char* lot;
        const char* started;
    };
    const Row rows[] = {
        {"U3", "st-1", "L1", "2026-12-18T11:00:00.000Z"},
        {"U1", "st-1", "L1", "2026-12-17T23:59:59.999Z"},
        {"U2", "st-2", "", "2026-12-18T08:00:00.000Z"},
        {"U1", "st-2", "L2", "2026-12-18T08:00:00.000Z"}, // same start as U2, added after it
    };
    for (const Row& r : rows) {
        line::UnitResult u = SampleUnit(r.serial, true);
        u.info.station = r.station;
        u.info.lot = r.lot;
        u.started = r.started;
        bool fresh = false;
        ASSERT_TRUE(records.Add(u, &fresh, &error)) << error;
    }
    struct Case {
        const char *since, *station, *lot, *serial;
        std::string expected; // serial@station, oldest first
    };
    const Case cases[] = {
        {"", "", "", "", "U1@st-1 U2@st-2 U1@st-2 U3@st-1"},
        {"2026-12-18", "", "", "", "U2@st-2 U1@st-2 U3@st-1"},
        {"2026-12-18T08:00:00.001", "", "", "", "U3@st-1"},
        {"", "st-1", "", "", "U1@st-1 U3@st-1"},
        {"", "", "L2", "", "U1@st-2"},
        {"", "", "", "U1", "U1@st-1 U1@st-2"},
        {"2026-12-18", "st-1", "L1", "U3", "U3@st-1"},
        {"", "", "", "U9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.since) + "|" + c.station + "|" + c.lot + "|" + c.serial);
        line::UnitQuery query;
        query.since = c.since;
        query.station = c.station;
        query.lot = c.lot;
        query.serial = c.serial;
        std::vector<line::UnitResult> units;
        ASSERT_TRUE(records.Load(query, &units, &error)) << error;
        std::string got;
        for (const line::UnitResult& u : units) {
            got += (got.empty() ? "" : " ") + u.info.serial + "@" + u.info.station;
            EXPECT_EQ(u.captures.size(), 3u);
            EXPECT_EQ(u.captures[2].limits.size(), 1u);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Without the quality objects (what the reports load: over a big database
// they are the bulk), every other field comes back all the same.
TEST_F(RecordsTest, LoadCanLeaveTheQualityObjectsOut) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    line::UnitResult unit = FullUnit();
    bool fresh = false;
    ASSERT_TRUE(records.Add(unit, &fresh, &error)) << error;
    line::UnitQuery query;
    query.withQuality = false;
    std::vector<line::UnitResult> loaded;
    ASSERT_TRUE(records.Load(query, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].captures[0].quality, "");
    for (line::CaptureTry& t : unit.captures)
        t.quality.clear();
    ExpectSameUnit(unit, loaded[0]);
}

// The figures computed from loaded units are those the database's own
// query gives, for every filter: the table reads the same from any store.
TEST_F(RecordsTest, TheYieldOfLoadedUnitsIsTheRecordsOwn) {
    line::Records records;
    std::string error;
    ASSERT_TRUE(records.Open(path.string(), true, &error)) << error;
    struct Row {
        const char* serial;
        const char* lot;
        const char* started;
        std::vector<const char*> reasons;
    };
    const Row rows[] = {
        {"A1", "L1", "2026-12-18T06:00:00.000Z", {}},
        {"B1", "L1", "2026-12-18T07:00:00.000Z", {"MinMtf50", "MinMtf50", "capture: transfer"}},
        {"B1", "L2", "2026-12-18T08:00:00.000Z", {}},
        {"C1", "L2", "2026-12-18T09:00:00.000Z", {"MinBrightness"}},
        {"C1", "L2", "2026-12-18T09:00:00.000Z", {"capture: transfer"}}, // same start, added later
        {"D1", "L1", "2026-12-18T10:00:00.000Z", {"MaxMeanDeltaE", "MinMtf50"}},
    };
    for (const Row& r : rows) {
        line::UnitResult u = SampleUnit(r.serial, r.reasons.empty());
        u.info.lot = r.lot;
        u.started = r.started;
        u.reasons.clear();
        for (const char* reason : r.reasons)
            u.reasons.push_back({2, reason, reason});
        bool fresh = false;
        ASSERT_TRUE(records.Add(u, &fresh, &error)) << error;
    }
    const line::YieldQuery queries[] = {
        {}, {"", "", "L1"}, {"", "", "L2"}, {"2026-12-18T08", "", ""}, {"", "st-9", ""}};
    for (const line::YieldQuery& q : queries) {
        SCOPED_TRACE(q.since + "|" + q.lot + "|" + q.station);
        line::YieldFigures fromDb;
        ASSERT_TRUE(records.Yield(q, &fromDb, &error)) << error;
        std::vector<line::UnitResult> units;
        line::UnitQuery query;
        query.since = q.since;
        query.station = q.station;
        query.lot = q.lot;
        ASSERT_TRUE(records.Load(query, &units, &error)) << error;
        EXPECT_EQ(line::YieldTable(line::YieldOf(units), q), line::YieldTable(fromDb, q));
    }
}

} // namespace
