// The records in SQLite (records.h). Every statement is prepared with its
// values bound, never pasted into the text.
#include "records.h"

#include <sqlite3.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace line {

namespace {

// The whole schema at the current version, for a new file, which never passes through Migrate. A
// change here needs the same change as a migration step, or new and migrated files would differ:
// the outbox stands in both lists. AddRows relies on test_id being UNIQUE for its ON CONFLICT
// clause. A NULL in limits.value means not measured.
const char* const kSchema[] = {
    "CREATE TABLE schema_version(version INTEGER NOT NULL)",
    "CREATE TABLE units(id INTEGER PRIMARY KEY, test_id TEXT NOT NULL UNIQUE, serial TEXT NOT "
    "NULL, plan_name TEXT NOT NULL, plan_version TEXT NOT NULL, station TEXT, operator TEXT, lot "
    "TEXT, fixture TEXT, started TEXT NOT NULL, ended TEXT NOT NULL, verdict TEXT NOT NULL "
    "CHECK(verdict IN ('PASS','FAIL')), reason TEXT NOT NULL)",
    "CREATE INDEX units_serial ON units(serial, started)",
    "CREATE INDEX units_started ON units(started)",
    "CREATE TABLE captures(id INTEGER PRIMARY KEY, unit_id INTEGER NOT NULL REFERENCES units(id), "
    "number INTEGER NOT NULL, attempt INTEGER NOT NULL, kind TEXT NOT NULL, passed INTEGER NOT "
    "NULL, retried INTEGER NOT NULL, bytes INTEGER NOT NULL, seconds REAL NOT NULL, started TEXT, "
    "ended TEXT, failed_step TEXT, error TEXT, quality TEXT, picture TEXT, traffic_log TEXT)",
    "CREATE INDEX captures_unit ON captures(unit_id)",
    "CREATE TABLE limits(capture_id INTEGER NOT NULL REFERENCES captures(id), key TEXT NOT NULL, "
    "section TEXT, limit_value REAL NOT NULL, value REAL, ok INTEGER NOT NULL, reason TEXT)",
    "CREATE TABLE reasons(unit_id INTEGER NOT NULL REFERENCES units(id), capture INTEGER, "
    "category TEXT NOT NULL, detail TEXT NOT NULL)",
    "CREATE INDEX reasons_unit ON reasons(unit_id)",
    "CREATE TABLE outbox(unit_id INTEGER PRIMARY KEY REFERENCES units(id))",
};

// From version 1 to 2: the outbox, the units that still wait for the
// factory's server.
const char* const kToVersion2[] = {
    "CREATE TABLE outbox(unit_id INTEGER PRIMARY KEY REFERENCES units(id))",
};

// One prepared statement, finalized when it goes.
class Stmt {
public:
    // A failed prepare leaves s_ null and its code in rc_, for Ok to report. sqlite3_finalize
    // accepts the null.
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool Ok() const { return rc_ == SQLITE_OK; }
    Stmt& Text(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound. Parameters
        // count from 1, the columns read below from 0.
        sqlite3_bind_text(s_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An empty text as NULL.
    Stmt& TextOrNull(int i, const std::string& v) {
        // The filters of Yield and Load depend on this: an empty field arrives as NULL and turns
        // its condition off.
        if (v.empty())
            sqlite3_bind_null(s_, i);
        else
            Text(i, v);
        return *this;
    }
    Stmt& Int(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& Real(int i, double v) {
        sqlite3_bind_double(s_, i, v);
        return *this;
    }
    Stmt& Null(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    // The code is kept in rc_ as well, so after a step Ok no longer tells whether the prepare
    // succeeded; ask it before.
    int Step() { return rc_ = sqlite3_step(s_); }
    int64_t Column(int i) { return sqlite3_column_int64(s_, i); }
    double ColumnReal(int i) { return sqlite3_column_double(s_, i); }
    bool IsNull(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    std::string ColumnText(int i) {
        const unsigned char* t = sqlite3_column_text(s_, i);
        // A NULL comes back as an empty text, the counterpart of TextOrNull.
        return t ? reinterpret_cast<const char*>(t) : "";
    }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_;
};

} // namespace

// The state of one opened database. Open replaces it whole, which closes the connection before and
// forgets the queue setting and the test hook.
struct Records::Impl {
    sqlite3* db = nullptr;
    std::string path;
    int failAt = 0; // the test hook's row; 0: none

    // sqlite3_close does nothing for a null, and refuses while a statement is unfinalized: a Stmt
    // must not outlive its Impl.
    ~Impl() { sqlite3_close(db); }

    // Gives false, so that a caller can return it directly. The reason is that of the connection's
    // latest SQLite call.
    bool Fail(const std::string& what, std::string* error) {
        *error = what + " in the records " + path + ": " + (db ? sqlite3_errmsg(db) : "no database");
        return false;
    }
    bool Exec(const char* sql, std::string* error) {
        // SQLite allocates the message, so sqlite3_free must release it; a null is accepted there.
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        *error = std::string("\"") + sql + "\" failed in the records " + path + ": " +
                 (message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        return false;
    }
    // Steps a row insert; the test hook's row fails as a full disk would.
    bool Insert(Stmt& s, const char* what, std::string* error) {
        // Counts down over every row that goes through Insert, across units too. With failAt 3 two
        // rows are written, and the third brings it to 0 and fails before its step; at 0 the hook
        // is off again.
        if (failAt > 0 && --failAt == 0) {
            *error = std::string("writing ") + what + " failed in the records " + path +
                     ": database or disk is full (injected by a test)";
            return false;
        }
        if (s.Step() != SQLITE_DONE)
            return Fail(std::string("writing ") + what + " failed", error);
        return true;
    }
    bool AddRows(const UnitResult& u, bool* added, std::string* error);
    bool Schema(bool fresh, std::string* error);
    bool Migrate(std::string* error);
    bool QueueRow(const UnitResult& u, std::string* error);
    bool queue = false; // units added wait for the server too
};

bool RecordsAvailable() { return true; }

Records::Records() : impl_(std::make_unique<Impl>()) {}
Records::~Records() = default;

void Records::FailRowForTest(int n) { impl_->failAt = n; }

// Makes the schema in a new database, or checks an existing one's version.
bool Records::Impl::Schema(bool fresh, std::string* error) {
    // Takes the write lock at once. Of two processes opening the same new file, the second waits
    // here and then finds the table the first one made, instead of making the schema twice.
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    Stmt has(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_version'");
    if (!has.Ok() || has.Step() != SQLITE_ROW) {
        Exec("ROLLBACK", error);
        return Fail("reading the schema failed", error);
    }
    // No schema_version table: either a new file, which gets the schema, or one that already holds
    // other tables, which is refused.
    if (has.Column(0) == 0) {
        Stmt any(db, "SELECT count(*) FROM sqlite_master");
        if (!any.Ok() || any.Step() != SQLITE_ROW || (any.Column(0) != 0 && !fresh)) {
            std::string ignored;
            Exec("ROLLBACK", &ignored);
            *error = "the records " + path +
                     " is an SQLite database of something else: it has no schema_version table";
            return false;
        }
        // All the statements and the version row share the transaction, so a failure part way
        // leaves no half-made schema behind.
        for (const char* sql : kSchema)
            if (!Exec(sql, error)) {
                std::string ignored;
                Exec("ROLLBACK", &ignored);
                return false;
            }
        Stmt v(db, "INSERT INTO schema_version(version) VALUES(?1)");
        v.Int(1, kRecordsSchemaVersion);
        // A failed prepare ends here too: SQLite answers SQLITE_MISUSE when a null statement is
        // stepped.
        if (v.Step() != SQLITE_DONE) {
            std::string ignored;
            Exec("ROLLBACK", &ignored);
            return Fail("writing the schema version failed", error);
        }
        return Exec("COMMIT", error);
    }
    Stmt v(db, "SELECT max(version) FROM schema_version");
    // 0 stands for a version that could not be read and for an empty table alike, since max() of
    // no rows is NULL and reads as 0. Both are refused below.
    const int64_t version = v.Ok() && v.Step() == SQLITE_ROW ? v.Column(0) : 0;
    std::string ignored;
    // Nothing was written on this path. The transaction must end before Migrate begins its own, as
    // SQLite does not nest BEGIN.
    Exec("ROLLBACK", &ignored);
    if (version > kRecordsSchemaVersion) {
        *error = "the records " + path + " have schema version " + std::to_string(version) +
                 ", newer than the " + std::to_string(kRecordsSchemaVersion) +
                 " this tarvik-snap knows: they were written by a newer version; use it (the "
                 "file is left as it is)";
        return false;
    }
    if (version < 1) {
        *error = "the records " + path + " have no schema version";
        return false;
    }
    // With version 2 current, a version 2 file is done here, and a version 1 file goes on to
    // Migrate.
    return version == kRecordsSchemaVersion || Migrate(error);
}

bool Records::Open(const std::string& path, bool create, std::string* error) {
    impl_ = std::make_unique<Impl>();
    impl_->path = path;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // SQLite normally hands back a handle even when opening fails; it carries the error message
    // and is closed with the Impl.
    if (sqlite3_open_v2(path.c_str(), &impl_->db, flags, nullptr) != SQLITE_OK) {
        if (!create && sqlite3_errcode(impl_->db) == SQLITE_CANTOPEN) {
            *error = "the records " + path + " cannot be opened: " + sqlite3_errmsg(impl_->db) +
                     " (no unit has been recorded in this folder?)";
            return false;
        }
        return impl_->Fail("opening failed", error);
    }
    sqlite3_busy_timeout(impl_->db, 10000); // another station process writing its unit
    // Probe the file before anything is changed: a file that is not a
    // database, or records of a newer schema, are refused as they are.
    bool fresh = false;
    {
        // sqlite3_open_v2 does not read the file's content, so this first query is what finds out
        // that a file is no database. Its block ends before the journal mode is set, so no open
        // statement stands in the way of that change.
        Stmt count(impl_->db, "SELECT count(*) FROM sqlite_master");
        if (!count.Ok() || count.Step() != SQLITE_ROW)
            return impl_->Fail("reading failed", error);
        fresh = count.Column(0) == 0;
        // In a file without the table the prepare fails, v.Ok() is false, and the decision is left
        // to Schema below.
        Stmt v(impl_->db, "SELECT max(version) FROM schema_version");
        if (v.Ok() && v.Step() == SQLITE_ROW && v.Column(0) > kRecordsSchemaVersion)
            return impl_->Schema(false, error); // says why, changes nothing
    }
    {
        Stmt wal(impl_->db, "PRAGMA journal_mode=WAL");
        if (!wal.Ok() || wal.Step() != SQLITE_ROW || wal.ColumnText(0) != "wal")
            return impl_->Fail("the WAL journal could not be set", error);
    }
    // FULL: a unit reported as recorded survives a power cut.
    return impl_->Exec("PRAGMA synchronous=FULL", error) &&
           impl_->Exec("PRAGMA foreign_keys=ON", error) && impl_->Schema(fresh, error);
}

// Runs inside the transaction Add began and never ends it: after a false, rows may have been
// written that the caller must roll back. Parents go before children, since each child row needs
// its parent's id and foreign keys are enforced.
bool Records::Impl::AddRows(const UnitResult& u, bool* added, std::string* error) {
    Stmt unit(db, "INSERT INTO units(test_id, serial, plan_name, plan_version, station, operator, "
                  "lot, fixture, started, ended, verdict, reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, "
                  "?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(test_id) DO NOTHING");
    if (!unit.Ok())
        return Fail("preparing the unit's row failed", error);
    unit.Text(1, u.testId).Text(2, u.info.serial).Text(3, u.planName).Text(4, u.planVersion);
    unit.TextOrNull(5, u.info.station).TextOrNull(6, u.info.operatorName);
    unit.TextOrNull(7, u.info.lot).TextOrNull(8, u.info.fixture);
    unit.Text(9, u.started).Text(10, u.ended).Text(11, u.passed ? "PASS" : "FAIL");
    unit.Text(12, u.Reason());
    if (!Insert(unit, "the unit's row", error))
        return false;
    // No row changed means that ON CONFLICT skipped the insert. This must be asked before any
    // further write, and the return keeps a second set of captures and reasons from being added to
    // the recorded test.
    if (sqlite3_changes(db) == 0) {
        *added = false; // this test is recorded already
        return true;
    }
    // Read right after the insert, because the next row inserted in any table replaces it. The
    // same holds for captureId below, which is taken before the limits are written.
    const int64_t unitId = sqlite3_last_insert_rowid(db);
    for (const CaptureTry& t : u.captures) {
        Stmt c(db, "INSERT INTO captures(unit_id, number, attempt, kind, passed, retried, bytes, "
                   "seconds, started, ended, failed_step, error, quality, picture, traffic_log) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        if (!c.Ok())
            return Fail("preparing a capture's row failed", error);
        c.Int(1, unitId).Int(2, t.number).Int(3, t.attempt).Text(4, t.kind).Int(5, t.passed);
        c.Int(6, t.retried).Int(7, t.bytes).Real(8, t.seconds).Text(9, t.started);
        c.Text(10, t.ended).TextOrNull(11, t.step).TextOrNull(12, t.error);
        c.TextOrNull(13, t.quality).TextOrNull(14, t.picture).TextOrNull(15, t.trafficLog);
        if (!Insert(c, "a capture's row", error))
            return false;
        const int64_t captureId = sqlite3_last_insert_rowid(db);
        for (const LimitRow& l : t.limits) {
            Stmt s(db, "INSERT INTO limits(capture_id, key, section, limit_value, value, ok, "
                       "reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            if (!s.Ok())
                return Fail("preparing a limit's row failed", error);
            s.Int(1, captureId).Text(2, l.key).TextOrNull(3, l.section).Real(4, l.limit);
            // NULL keeps a limit that was never measured apart from one measured as 0;
            // LoadLimitRows turns it back into measured false.
            if (l.measured)
                s.Real(5, l.value);
            else
                s.Null(5);
            s.Int(6, l.ok).TextOrNull(7, l.reason);
            if (!Insert(s, "a limit's row", error))
                return false;
        }
    }
    for (const FailReason& f : u.reasons) {
        Stmt s(db, "INSERT INTO reasons(unit_id, capture, category, detail) VALUES(?1, ?2, ?3, ?4)");
        if (!s.Ok())
            return Fail("preparing a reason's row failed", error);
        s.Int(1, unitId).Int(2, f.capture).Text(3, f.category).Text(4, f.detail);
        if (!Insert(s, "a reason's row", error))
            return false;
    }
    *added = true;
    return true;
}

// *added means something only when this returns true: it may be set already when the outbox row or
// the COMMIT fails and the unit is not kept.
bool Records::Add(const UnitResult& unit, bool* added, std::string* error) {
    if (!impl_->db) {
        *error = "the records are not open";
        return false;
    }
    if (!impl_->Exec("BEGIN IMMEDIATE", error))
        return false;
    // A test recorded before is not queued again, so sending a result twice cannot put a unit the
    // server already has back in the outbox.
    if (!impl_->AddRows(unit, added, error) || (*added && !impl_->QueueRow(unit, error))) {
        std::string ignored;
        impl_->Exec("ROLLBACK", &ignored);
        return false;
    }
    return impl_->Exec("COMMIT", error);
}

bool Records::Yield(const YieldQuery& q, YieldFigures* f, std::string* error) {
    if (!impl_->db) {
        *error = "the records are not open";
        return false;
    }
    sqlite3* db = impl_->db;
    // Times compare as text, which for ISO 8601 is their order in time. A prefix sorts before what
    // it begins, so "2026-12-18" lets in "2026-12-18T09:30:00Z". A row whose station or lot is
    // NULL fails a filter on that field.
    const char* const kWhere = " WHERE (?1 IS NULL OR started >= ?1) AND (?2 IS NULL OR station "
                               "= ?2) AND (?3 IS NULL OR lot = ?3)";
    auto bind = [&q](Stmt& s) { s.TextOrNull(1, q.since).TextOrNull(2, q.station).TextOrNull(3, q.lot); };
    // Filled apart and moved out at the end, so *f is unchanged when a query fails.
    YieldFigures out;
    {
        // The filter comes first and the ranking after it, so first and last are those among the
        // tests kept. Each serial's tests are numbered from both ends. With A tested FAIL then
        // PASS and B once PASS: tests 3, units 2 (rows with last = 1), passed 2, and firstPass 1,
        // as only B's first test passed. coalesce gives 0 where no test matches.
        Stmt s(db, (std::string("WITH f AS (SELECT * FROM units") + kWhere +
                    "), r AS (SELECT verdict, row_number() OVER (PARTITION BY serial ORDER BY "
                    "started DESC, id DESC) AS last, row_number() OVER (PARTITION BY serial ORDER "
                    "BY started, id) AS first FROM f) SELECT count(*), coalesce(sum(last = 1), 0), "
                    "coalesce(sum(last = 1 AND verdict = 'PASS'), 0), coalesce(sum(first = 1 AND "
                    "verdict = 'PASS'), 0) FROM r")
                       .c_str());
        if (!s.Ok())
            return impl_->Fail("reading the yield failed", error);
        bind(s);
        if (s.Step() != SQLITE_ROW)
            return impl_->Fail("reading the yield failed", error);
        out.tests = s.Column(0);
        out.units = s.Column(1);
        out.passed = s.Column(2);
        out.firstPass = s.Column(3);
        // The table's CHECK allows only PASS and FAIL, so what did not pass failed. In the example
        // above failed is 2 - 2 = 0 and retests 3 - 2 = 1.
        out.failed = out.units - out.passed;
        out.retests = out.tests - out.units;
    }
    // unit_id names one test, not one serial number: a category found on two captures of a test
    // counts once, and a serial that fails two tests for it counts twice. The filter is the same
    // as above, so both parts of the figures cover the same tests.
    Stmt p(db, (std::string("SELECT category, count(DISTINCT unit_id) AS n FROM reasons WHERE "
                            "unit_id IN (SELECT id FROM units") +
                kWhere + ") GROUP BY category ORDER BY n DESC, category")
                   .c_str());
    if (!p.Ok())
        return impl_->Fail("reading the failure reasons failed", error);
    bind(p);
    int rc;
    // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means that all rows came,
    // anything else is an error part way.
    while ((rc = p.Step()) == SQLITE_ROW)
        out.pareto.push_back({p.ColumnText(0), static_cast<long>(p.Column(1))});
    if (rc != SQLITE_DONE)
        return impl_->Fail("reading the failure reasons failed", error);
    *f = std::move(out);
    return true;
}

// ---- whole units loaded back ----------------------------------------------

namespace {

// The tests a UnitQuery keeps, as `u` of units; its values bound as ?1 to ?4.
const char kUnitFilter[] = "(?1 IS NULL OR u.started >= ?1) AND (?2 IS NULL OR u.station = ?2) "
                           "AND (?3 IS NULL OR u.lot = ?3) AND (?4 IS NULL OR u.serial = ?4)";

// The numbers must match kUnitFilter. All four loaders bind through here, so the child rows are
// chosen by the same conditions as the units.
void BindUnitQuery(Stmt& s, const UnitQuery& q) {
    s.TextOrNull(1, q.since).TextOrNull(2, q.station).TextOrNull(3, q.lot).TextOrNull(4, q.serial);
}

// Where each unit's and each capture's rows go, by their ids.
struct LoadIndex {
    // Positions, not pointers: the vectors move their elements as they grow. A capture's pair is
    // the unit's position, then the capture's within that unit, so {3, 0} is the first capture of
    // the fourth unit.
    std::unordered_map<int64_t, size_t> units;
    std::unordered_map<int64_t, std::pair<size_t, size_t>> captures;
};

// Each table's rows of the units kept, in the order they were added (their
// ids); false when SQLite fails (its reason is the connection's).
bool LoadUnitRows(sqlite3* db, const UnitQuery& q, std::vector<UnitResult>* units,
                  LoadIndex* at) {
    Stmt s(db, (std::string("SELECT u.id, u.test_id, u.serial, u.plan_name, u.plan_version, "
                            "u.station, u.operator, u.lot, u.fixture, u.started, u.ended, "
                            "u.verdict FROM units u WHERE ") +
                kUnitFilter + " ORDER BY u.started, u.id")
                   .c_str());
    if (!s.Ok())
        return false;
    BindUnitQuery(s, q);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        UnitResult u;
        u.testId = s.ColumnText(1);
        // Filled by position: serial, station, operator, lot, fixture, which are not neighbouring
        // columns in the SELECT.
        u.info = {s.ColumnText(2), s.ColumnText(5), s.ColumnText(6), s.ColumnText(7),
                  s.ColumnText(8)};
        u.planName = s.ColumnText(3);
        u.planVersion = s.ColumnText(4);
        u.started = s.ColumnText(9);
        u.ended = s.ColumnText(10);
        u.passed = s.ColumnText(11) == "PASS";
        // The size before the push is the position this unit is about to take.
        at->units[s.Column(0)] = units->size();
        units->push_back(std::move(u));
    }
    return rc == SQLITE_DONE;
}

bool LoadCaptureRows(sqlite3* db, const UnitQuery& q, std::vector<UnitResult>* units,
                     LoadIndex* at) {
    // CASE without an ELSE gives NULL when ?5 is 0, which ColumnText turns into an empty quality.
    // ?5 follows the four values the filter uses.
    Stmt s(db, (std::string("SELECT c.id, c.unit_id, c.number, c.attempt, c.kind, c.passed, "
                            "c.retried, c.bytes, c.seconds, c.started, c.ended, c.failed_step, "
                            "c.error, CASE WHEN ?5 THEN c.quality END, c.picture, c.traffic_log "
                            "FROM captures c WHERE "
                            "c.unit_id IN (SELECT u.id FROM units u WHERE ") +
                kUnitFilter + ") ORDER BY c.id")
                   .c_str());
    if (!s.Ok())
        return false;
    BindUnitQuery(s, q);
    s.Int(5, q.withQuality); // left out in SQLite: never read into memory
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const auto unit = at->units.find(s.Column(1));
        if (unit == at->units.end())
            continue; // not one of the units read (none can be: one read transaction)
        CaptureTry t;
        t.number = static_cast<int>(s.Column(2));
        t.attempt = static_cast<int>(s.Column(3));
        t.kind = s.ColumnText(4);
        t.passed = s.Column(5) != 0;
        t.retried = s.Column(6) != 0;
        t.bytes = static_cast<long>(s.Column(7));
        t.seconds = s.ColumnReal(8);
        t.started = s.ColumnText(9);
        t.ended = s.ColumnText(10);
        t.step = s.ColumnText(11);
        t.error = s.ColumnText(12);
        t.quality = s.ColumnText(13);
        t.picture = s.ColumnText(14);
        t.trafficLog = s.ColumnText(15);
        // The reference holds because no unit is added during this pass; only the captures inside
        // the units grow.
        std::vector<CaptureTry>& captures = (*units)[unit->second].captures;
        at->captures[s.Column(0)] = {unit->second, captures.size()};
        captures.push_back(std::move(t));
    }
    return rc == SQLITE_DONE;
}

bool LoadLimitRows(sqlite3* db, const UnitQuery& q, std::vector<UnitResult>* units,
                   const LoadIndex& at) {
    // The limits table has no id column of its own, so SQLite's rowid gives the order in which the
    // limits were added.
    Stmt s(db, (std::string("SELECT l.capture_id, l.key, l.section, l.limit_value, l.value, l.ok, "
                            "l.reason FROM limits l WHERE l.capture_id IN (SELECT c.id FROM "
                            "captures c JOIN units u ON c.unit_id = u.id WHERE ") +
                kUnitFilter + ") ORDER BY l.rowid")
                   .c_str());
    if (!s.Ok())
        return false;
    BindUnitQuery(s, q);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const auto capture = at.captures.find(s.Column(0));
        if (capture == at.captures.end())
            continue;
        LimitRow l;
        l.key = s.ColumnText(1);
        l.section = s.ColumnText(2);
        l.limit = s.ColumnReal(3);
        // The column's type is asked before its value is read, since a conversion by SQLite can
        // leave the type undefined.
        l.measured = !s.IsNull(4);
        l.value = l.measured ? s.ColumnReal(4) : 0;
        l.ok = s.Column(5) != 0;
        l.reason = s.ColumnText(6);
        (*units)[capture->second.first].captures[capture->second.second].limits.push_back(
            std::move(l));
    }
    return rc == SQLITE_DONE;
}

// Needs only the units' positions. Each reason's capture number comes back as stored and is not
// looked up among the captures.
bool LoadReasonRows(sqlite3* db, const UnitQuery& q, std::vector<UnitResult>* units,
                    const LoadIndex& at) {
    Stmt s(db, (std::string("SELECT r.unit_id, r.capture, r.category, r.detail FROM reasons r "
                            "WHERE r.unit_id IN (SELECT u.id FROM units u WHERE ") +
                kUnitFilter + ") ORDER BY r.rowid")
                   .c_str());
    if (!s.Ok())
        return false;
    BindUnitQuery(s, q);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        const auto unit = at.units.find(s.Column(0));
        if (unit == at.units.end())
            continue;
        (*units)[unit->second].reasons.push_back(
            {static_cast<int>(s.Column(1)), s.ColumnText(2), s.ColumnText(3)});
    }
    return rc == SQLITE_DONE;
}

} // namespace

// Reads in four passes, one per table, joined in memory through LoadIndex: units must come before
// captures and captures before limits, as each pass looks up positions the earlier one stored. The
// && stops at the first pass that fails, and *units is then left as it was.
bool Records::Load(const UnitQuery& query, std::vector<UnitResult>* units, std::string* error) {
    if (!impl_->db) {
        *error = "the records are not open";
        return false;
    }
    sqlite3* db = impl_->db;
    // One read transaction: a unit another station process adds meanwhile
    // is either loaded whole or not at all.
    if (!impl_->Exec("BEGIN", error))
        return false;
    std::vector<UnitResult> out;
    LoadIndex at;
    const bool ok = LoadUnitRows(db, query, &out, &at) && LoadCaptureRows(db, query, &out, &at) &&
                    LoadLimitRows(db, query, &out, at) && LoadReasonRows(db, query, &out, at);
    // Before the COMMIT, which would replace the connection's error message with its own.
    if (!ok)
        impl_->Fail("reading the units failed", error);
    std::string ignored;
    // Ends the transaction after a failure too; left open, it would make the next BEGIN on this
    // connection fail. Nothing was written, so there is nothing to roll back.
    impl_->Exec("COMMIT", &ignored);
    if (!ok)
        return false;
    *units = std::move(out);
    return true;
}

// The serial's tests in the order they were made: the index units_serial
// (serial, started) answers it without reading the other units.
bool Records::TestsOf(const std::string& serial, std::vector<EarlierTest>* tests,
                      std::string* error) {
    if (!impl_->db) {
        *error = "the records are not open";
        return false;
    }
    // A single statement sees one state of the database, so no transaction is opened here. Tests
    // with the same start time keep the order in which they were recorded.
    Stmt s(impl_->db, "SELECT test_id, started, coalesce(station, ''), verdict FROM units WHERE "
                      "serial = ?1 ORDER BY started, id");
    if (!s.Ok())
        return impl_->Fail("reading the tests of " + serial + " failed", error);
    s.Text(1, serial);
    std::vector<EarlierTest> out;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
        out.push_back({s.ColumnText(0), s.ColumnText(1), s.ColumnText(2), s.ColumnText(3)});
    if (rc != SQLITE_DONE)
        return impl_->Fail("reading the tests of " + serial + " failed", error);
    *tests = std::move(out);
    return true;
}

} // namespace line

namespace line {

// An older schema brought up to this program's, in one transaction: a
// file is either migrated whole or left as it was.
bool Records::Impl::Migrate(std::string* error) {
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    std::string ignored;
    // Read again under the lock: another station process may have done it.
    Stmt v(db, "SELECT max(version) FROM schema_version");
    const int64_t version = v.Ok() && v.Step() == SQLITE_ROW ? v.Column(0) : 0;
    // If another process has migrated the file meanwhile, the version reads 2 and the step is
    // skipped; creating the outbox again would fail. The new outbox starts empty, so units
    // recorded under version 1 do not wait.
    if (version < 2)
        for (const char* sql : kToVersion2)
            if (!Exec(sql, error)) {
                Exec("ROLLBACK", &ignored);
                return false;
            }
    Stmt set(db, "UPDATE schema_version SET version = ?1");
    set.Int(1, kRecordsSchemaVersion);
    if (!set.Ok() || set.Step() != SQLITE_DONE) {
        Exec("ROLLBACK", &ignored);
        return Fail("writing the schema version failed", error);
    }
    return Exec("COMMIT", error);
}

// The unit just added waits for the server: in Add's transaction, so a
// unit recorded is never one the server would miss.
bool Records::Impl::QueueRow(const UnitResult& u, std::string* error) {
    // With no server named this counts as success, and Add commits the unit alone.
    if (!queue)
        return true;
    // The id is looked up by test_id because sqlite3_last_insert_rowid has moved on to the unit's
    // later rows by now. The row goes through Insert, so the test hook can make it fail as well.
    Stmt s(db, "INSERT INTO outbox(unit_id) SELECT id FROM units WHERE test_id = ?1");
    if (!s.Ok())
        return Fail("preparing the unit's place in the outbox failed", error);
    s.Text(1, u.testId);
    return Insert(s, "the unit's place in the outbox", error);
}

// Affects only units added afterwards: turning it off leaves those already waiting in the outbox.
void Records::QueueForServer(bool on) { impl_->queue = on; }

long Records::WaitingCount(std::string* error) {
    if (!impl_->db) {
        *error = "the records are not open";
        return -1;
    }
    Stmt s(impl_->db, "SELECT count(*) FROM outbox");
    if (!s.Ok() || s.Step() != SQLITE_ROW) {
        impl_->Fail("counting the units that wait for the server failed", error);
        // -1 and not 0, so that unreadable records are not taken for an empty outbox.
        return -1;
    }
    return static_cast<long>(s.Column(0));
}

bool Records::Waiting(int limit, std::vector<WaitingUnit>* units, std::string* error) {
    // Emptied before anything can fail, so no old entries survive an error. Rows are added
    // straight to the list, so after a failure part way it can hold some of them.
    units->clear();
    if (!impl_->db) {
        *error = "the records are not open";
        return false;
    }
    // Oldest first: a unit's id grows with every unit recorded.
    Stmt s(impl_->db, "SELECT u.test_id, u.serial FROM outbox o JOIN units u ON u.id = o.unit_id "
                      "ORDER BY o.unit_id LIMIT ?1");
    if (!s.Ok())
        return impl_->Fail("reading the outbox failed", error);
    // SQLite takes a negative LIMIT as no limit at all, and 0 as no rows.
    s.Int(1, limit);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
        units->push_back({s.ColumnText(0), s.ColumnText(1)});
    if (rc != SQLITE_DONE)
        return impl_->Fail("reading the outbox failed", error);
    return true;
}

bool Records::MarkSent(const std::string& testId, std::string* error) {
    if (!impl_->db) {
        *error = "the records are not open";
        return false;
    }
    // For an unknown test id the inner SELECT gives NULL, which equals nothing, so no row goes and
    // the call still succeeds; marking a unit twice is harmless for the same kind of reason. Only
    // the outbox row is deleted, the unit and its captures stay.
    Stmt s(impl_->db, "DELETE FROM outbox WHERE unit_id = (SELECT id FROM units WHERE test_id = ?1)");
    if (!s.Ok())
        return impl_->Fail("preparing the outbox's change failed", error);
    s.Text(1, testId);
    if (s.Step() != SQLITE_DONE)
        return impl_->Fail("marking the unit " + testId + " as on the server failed", error);
    return true;
}

} // namespace line
