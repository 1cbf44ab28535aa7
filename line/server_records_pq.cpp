// The records on a PostgreSQL server through libpq (server_records.h).
// Every statement is sent with its values as parameters, never pasted into
// the text; every call is bounded by pg_link.h.
#include "server_records.h"

#include "pg_link.h"
#include "server_url.h"

#include <unordered_map>
#include <utility>

namespace line {

namespace {

// Version 1: records.db's tables, in PostgreSQL's types.
const char* const kVersion1[] = {
    "CREATE TABLE schema_version(version integer NOT NULL)",
    ("CREATE TABLE units(id bigserial PRIMARY KEY, test_id text NOT NULL UNIQUE, serial text NOT "
    "NULL, plan_name text NOT NULL, plan_version text NOT NULL, station text, operator text, lot "
    "text, fixture text, started text NOT NULL, ended text NOT NULL, verdict text NOT NULL "
    "CHECK (verdict IN ('PASS','FAIL')), reason text NOT NULL)"),
    "CREATE INDEX units_serial ON units(serial, started)",
    "CREATE INDEX units_started ON units(started)",
    ("CREATE TABLE captures(id bigserial PRIMARY KEY, unit_id bigint NOT NULL REFERENCES "
    "units(id), number integer NOT NULL, attempt integer NOT NULL, kind text NOT NULL, passed "
    "integer NOT NULL, retried integer NOT NULL, bytes bigint NOT NULL, seconds double precision "
    "NOT NULL, started text, ended text, failed_step text, error text, quality text, picture "
    "text, traffic_log text)"),
    "CREATE INDEX captures_unit ON captures(unit_id)",
    ("CREATE TABLE limits(capture_id bigint NOT NULL REFERENCES captures(id), key text NOT NULL, "
    "section text, limit_value double precision NOT NULL, value double precision, ok integer NOT "
    "NULL, reason text)"),
    "CREATE INDEX limits_capture ON limits(capture_id)",
    ("CREATE TABLE reasons(unit_id bigint NOT NULL REFERENCES units(id), capture integer, "
    "category text NOT NULL, detail text NOT NULL)"),
    "CREATE INDEX reasons_unit ON reasons(unit_id)",
};

// Version 2: when the server took each unit; an id on limits and reasons,
// which keeps the order they were added in (the heap's order does not
// survive the space a rolled-back unit leaves).
const char* const kVersion2[] = {
    "ALTER TABLE units ADD COLUMN received timestamptz NOT NULL DEFAULT now()",
    "ALTER TABLE limits ADD COLUMN id bigserial",
    "ALTER TABLE reasons ADD COLUMN id bigserial",
};

struct Step {
    const char* const* sql;
    size_t count;
};
// kSteps[v - 1] takes a schema from version v - 1 to v.
const Step kSteps[] = {{kVersion1, std::size(kVersion1)}, {kVersion2, std::size(kVersion2)}};
static_assert(std::size(kSteps) == kServerSchemaVersion, "a step for every schema version");

// One number for the schema's advisory lock: "tarvik" in ASCII.
const char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7610487010203)";

} // namespace

struct ServerRecords::Impl {
    PgLink link;
    std::string url;

    bool Fail(const std::string& what, const std::string& why, std::string* error) {
        *error = what + " on the records server " + MaskedUrl(url) + ": " + ScrubPassword(why, url);
        return false;
    }
    // Ends a transaction that failed, keeping the first error.
    void Abandon() {
        std::string ignored;
        if (link.Connected() && !link.Exec("ROLLBACK", &ignored))
            link.Drop();
    }
    bool Schema(std::string* error);
    bool SchemaInside(std::string* error);
    bool SendInside(const UnitResult& u, bool* added, std::string* error);
    bool LoadInside(const UnitQuery& q, std::vector<UnitResult>* units, std::string* why);
};

bool ServerAvailable() { return true; }

ServerRecords::ServerRecords() : impl_(std::make_unique<Impl>()) {}
ServerRecords::~ServerRecords() = default;

std::string ServerRecords::Shown() const { return MaskedUrl(impl_->url); }

bool ServerRecords::Open(const std::string& url, std::string* error) {
    impl_->url = url;
    std::string why;
    if (!CheckServerUrl(url, &why)) {
        *error = why;
        return false;
    }
    if (!impl_->link.Connect(url, &why))
        return impl_->Fail("connecting failed", why, error);
    return impl_->Schema(error);
}

bool ServerRecords::Impl::Schema(std::string* error) {
    std::string why;
    if (!link.Exec("BEGIN", &why))
        return Fail("reading the schema failed", why, error);
    if (!SchemaInside(error)) {
        Abandon();
        return false;
    }
    if (!link.Exec("COMMIT", &why))
        return Fail("making the schema failed", why, error);
    return true;
}

// Inside the transaction: the version read under the lock, then what is
// missing made.
bool ServerRecords::Impl::SchemaInside(std::string* error) {
    std::string why;
    PgResult r;
    if (!link.Exec(kSchemaLock, PgParams(), PGRES_TUPLES_OK, nullptr, &why) ||
        !link.Exec("SELECT to_regclass('schema_version') IS NOT NULL, to_regclass('units') IS "
                   "NOT NULL",
                   PgParams(), PGRES_TUPLES_OK, &r, &why) ||
        r.Rows() != 1)
        return Fail("reading the schema failed", why, error);
    const bool hasVersion = r.Text(0, 0) == "t", hasUnits = r.Text(0, 1) == "t";
    long long version = 0;
    if (hasVersion) {
        if (!link.Exec("SELECT coalesce(max(version), 0) FROM schema_version", PgParams(),
                       PGRES_TUPLES_OK, &r, &why) ||
            r.Rows() != 1)
            return Fail("reading the schema version failed", why, error);
        version = r.Int(0, 0);
        if (version > kServerSchemaVersion) {
            *error = "the records server " + MaskedUrl(url) + " has schema version " +
                     std::to_string(version) + ", newer than the " +
                     std::to_string(kServerSchemaVersion) +
                     " this tarvik-snap knows: it was set up by a newer version; use it (the "
                     "server is left as it is)";
            return false;
        }
        if (version < 1) {
            *error = "the records server " + MaskedUrl(url) + " has no schema version";
            return false;
        }
    } else if (hasUnits) {
        *error = "the database of the records server " + MaskedUrl(url) +
                 " has a table units of something else: it has no schema_version table";
        return false;
    }
    if (version == kServerSchemaVersion)
        return true;
    for (long long v = version; v < kServerSchemaVersion; ++v)
        for (size_t i = 0; i < kSteps[v].count; ++i)
            if (!link.Exec(kSteps[v].sql[i], &why))
                return Fail("making the schema (version " + std::to_string(v + 1) + ") failed",
                            why, error);
    const char* set = version == 0 ? "INSERT INTO schema_version(version) VALUES($1)"
                                   : "UPDATE schema_version SET version = $1";
    if (!link.Exec(set, PgParams().Int(kServerSchemaVersion), PGRES_COMMAND_OK, nullptr, &why))
        return Fail("writing the schema version failed", why, error);
    return true;
}

bool ServerRecords::Send(const UnitResult& unit, bool* added, std::string* error) {
    std::string why;
    if (!impl_->link.Connected()) {
        *error = "the records server is not connected";
        return false;
    }
    if (!impl_->link.Exec("BEGIN", &why))
        return impl_->Fail("sending the unit " + unit.testId + " failed", why, error);
    if (!impl_->SendInside(unit, added, error)) {
        impl_->Abandon();
        return false;
    }
    if (!impl_->link.Exec("COMMIT", &why))
        return impl_->Fail("committing the unit " + unit.testId + " failed", why, error);
    return true;
}

bool ServerRecords::Impl::SendInside(const UnitResult& u, bool* added, std::string* error) {
    const std::string what = "sending the unit " + u.testId + " failed";
    std::string why;
    PgResult r;
    PgParams unit;
    unit.Text(u.testId).Text(u.info.serial).Text(u.planName).Text(u.planVersion);
    unit.TextOrNull(u.info.station).TextOrNull(u.info.operatorName);
    unit.TextOrNull(u.info.lot).TextOrNull(u.info.fixture);
    unit.Text(u.started).Text(u.ended).Text(u.passed ? "PASS" : "FAIL").Text(u.Reason());
    if (!link.Exec("INSERT INTO units(test_id, serial, plan_name, plan_version, station, "
                   "operator, lot, fixture, started, ended, verdict, reason) VALUES($1, $2, $3, "
                   "$4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT (test_id) DO NOTHING "
                   "RETURNING id",
                   unit, PGRES_TUPLES_OK, &r, &why))
        return Fail(what, why, error);
    if (r.Rows() == 0) {
        *added = false; // on the server already: its children too
        return true;
    }
    const long long unitId = r.Int(0, 0);
    for (const CaptureTry& t : u.captures) {
        PgParams c;
        c.Int(unitId).Int(t.number).Int(t.attempt).Text(t.kind).Int(t.passed).Int(t.retried);
        c.Int(t.bytes).Real(t.seconds).Text(t.started).Text(t.ended).TextOrNull(t.step);
        c.TextOrNull(t.error).TextOrNull(t.quality).TextOrNull(t.picture).TextOrNull(t.trafficLog);
        if (!link.Exec("INSERT INTO captures(unit_id, number, attempt, kind, passed, retried, "
                       "bytes, seconds, started, ended, failed_step, error, quality, picture, "
                       "traffic_log) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
                       "$13, $14, $15) RETURNING id",
                       c, PGRES_TUPLES_OK, &r, &why) ||
            r.Rows() != 1)
            return Fail(what, why, error);
        const long long captureId = r.Int(0, 0);
        for (const LimitRow& l : t.limits) {
            PgParams p;
            p.Int(captureId).Text(l.key).TextOrNull(l.section).Real(l.limit);
            if (l.measured)
                p.Real(l.value);
            else
                p.Null();
            p.Int(l.ok).TextOrNull(l.reason);
            if (!link.Exec("INSERT INTO limits(capture_id, key, section, limit_value, value, ok, "
                           "reason) VALUES($1, $2, $3, $4, $5, $6, $7)",
                           p, PGRES_COMMAND_OK, nullptr, &why))
                return Fail(what, why, error);
        }
    }
    for (const FailReason& f : u.reasons) {
        PgParams p;
        p.Int(unitId).Int(f.capture).Text(f.category).Text(f.detail);
        if (!link.Exec("INSERT INTO reasons(unit_id, capture, category, detail) VALUES($1, $2, "
                       "$3, $4)",
                       p, PGRES_COMMAND_OK, nullptr, &why))
            return Fail(what, why, error);
    }
    *added = true;
    return true;
}

// ---- whole units read back -----------------------------------------------

namespace {

// The tests a UnitQuery keeps, as `u` of units; its values as $1 to $4.
const char kUnitFilter[] = "($1::text IS NULL OR u.started >= $1) AND ($2::text IS NULL OR "
                           "u.station = $2) AND ($3::text IS NULL OR u.lot = $3) AND ($4::text "
                           "IS NULL OR u.serial = $4)";

PgParams QueryParams(const UnitQuery& q) {
    PgParams p;
    p.TextOrNull(q.since).TextOrNull(q.station).TextOrNull(q.lot).TextOrNull(q.serial);
    return p;
}

} // namespace

bool ServerRecords::Load(const UnitQuery& query, std::vector<UnitResult>* units,
                         std::string* error) {
    units->clear();
    std::string why;
    if (!impl_->link.Connected()) {
        *error = "the records server is not connected";
        return false;
    }
    // One snapshot for the four reads: a unit sent meanwhile is in all or none.
    if (!impl_->link.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", &why) ||
        !impl_->LoadInside(query, units, &why)) {
        impl_->Abandon();
        units->clear();
        return impl_->Fail("reading the units failed", why, error);
    }
    impl_->Abandon(); // a read-only transaction: nothing to keep
    return true;
}

bool ServerRecords::Impl::LoadInside(const UnitQuery& q, std::vector<UnitResult>* units,
                                     std::string* why) {
    std::unordered_map<long long, size_t> unitAt;
    std::unordered_map<long long, std::pair<size_t, size_t>> captureAt;
    PgResult r;
    if (!link.Exec((std::string("SELECT u.id, u.test_id, u.serial, u.plan_name, u.plan_version, "
                                "u.station, u.operator, u.lot, u.fixture, u.started, u.ended, "
                                "u.verdict FROM units u WHERE ") +
                    kUnitFilter + " ORDER BY u.started, u.id")
                       .c_str(),
                   QueryParams(q), PGRES_TUPLES_OK, &r, why))
        return false;
    for (int i = 0; i < r.Rows(); ++i) {
        UnitResult u;
        u.testId = r.Text(i, 1);
        u.info = {r.Text(i, 2), r.Text(i, 5), r.Text(i, 6), r.Text(i, 7), r.Text(i, 8)};
        u.planName = r.Text(i, 3);
        u.planVersion = r.Text(i, 4);
        u.started = r.Text(i, 9);
        u.ended = r.Text(i, 10);
        u.passed = r.Text(i, 11) == "PASS";
        unitAt[r.Int(i, 0)] = units->size();
        units->push_back(std::move(u));
    }
    if (!link.Exec((std::string("SELECT c.id, c.unit_id, c.number, c.attempt, c.kind, c.passed, "
                                "c.retried, c.bytes, c.seconds, c.started, c.ended, "
                                "c.failed_step, c.error, c.quality, c.picture, c.traffic_log "
                                "FROM captures c JOIN units u ON c.unit_id = u.id WHERE ") +
                    kUnitFilter + " ORDER BY c.id")
                       .c_str(),
                   QueryParams(q), PGRES_TUPLES_OK, &r, why))
        return false;
    for (int i = 0; i < r.Rows(); ++i) {
        const auto unit = unitAt.find(r.Int(i, 1));
        if (unit == unitAt.end())
            continue;
        CaptureTry t;
        t.number = static_cast<int>(r.Int(i, 2));
        t.attempt = static_cast<int>(r.Int(i, 3));
        t.kind = r.Text(i, 4);
        t.passed = r.Int(i, 5) != 0;
        t.retried = r.Int(i, 6) != 0;
        t.bytes = static_cast<long>(r.Int(i, 7));
        t.seconds = r.Real(i, 8);
        t.started = r.Text(i, 9);
        t.ended = r.Text(i, 10);
        t.step = r.Text(i, 11);
        t.error = r.Text(i, 12);
        t.quality = r.Text(i, 13);
        t.picture = r.Text(i, 14);
        t.trafficLog = r.Text(i, 15);
        std::vector<CaptureTry>& captures = (*units)[unit->second].captures;
        captureAt[r.Int(i, 0)] = {unit->second, captures.size()};
        captures.push_back(std::move(t));
    }
    if (!link.Exec((std::string("SELECT l.capture_id, l.key, l.section, l.limit_value, l.value, "
                                "l.ok, l.reason FROM limits l JOIN captures c ON l.capture_id = "
                                "c.id JOIN units u ON c.unit_id = u.id WHERE ") +
                    kUnitFilter + " ORDER BY l.id")
                       .c_str(),
                   QueryParams(q), PGRES_TUPLES_OK, &r, why))
        return false;
    for (int i = 0; i < r.Rows(); ++i) {
        const auto capture = captureAt.find(r.Int(i, 0));
        if (capture == captureAt.end())
            continue;
        LimitRow l;
        l.key = r.Text(i, 1);
        l.section = r.Text(i, 2);
        l.limit = r.Real(i, 3);
        l.measured = !r.Null(i, 4);
        l.value = l.measured ? r.Real(i, 4) : 0;
        l.ok = r.Int(i, 5) != 0;
        l.reason = r.Text(i, 6);
        (*units)[capture->second.first].captures[capture->second.second].limits.push_back(
            std::move(l));
    }
    if (!link.Exec((std::string("SELECT r.unit_id, r.capture, r.category, r.detail FROM reasons "
                                "r JOIN units u ON r.unit_id = u.id WHERE ") +
                    kUnitFilter + " ORDER BY r.id")
                       .c_str(),
                   QueryParams(q), PGRES_TUPLES_OK, &r, why))
        return false;
    for (int i = 0; i < r.Rows(); ++i) {
        const auto unit = unitAt.find(r.Int(i, 0));
        if (unit != unitAt.end())
            (*units)[unit->second].reasons.push_back(
                {static_cast<int>(r.Int(i, 1)), r.Text(i, 2), r.Text(i, 3)});
    }
    return true;
}

} // namespace line
