// The records on a real PostgreSQL server (a fixture's own, pg_server.h):
// the schema made once even by stations starting together, an older one
// migrated, a newer one refused; a unit sent twice kept once; the outbox
// forwarded oldest first, stopping at the first failure; every call ending
// within its bound when the server is silent; the password in no message.
#include "forward.h"
#include "pg_server.h"
#include "records.h"
#include "run_program.h"
#include "server_records.h"
#include "server_url.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

line::UnitResult SampleUnit(const std::string& serial, bool passed) {
    line::UnitResult u;
    u.testId = line::NewTestId();
    u.info = {serial, "st-1", "Jos\xe9", "L7", ""}; // a Latin-1 name, no fixture
    u.planName = "front";
    u.planVersion = "3";
    u.started = "2026-12-18T09:00:00.000Z";
    u.ended = "2026-12-18T09:00:05.000Z";
    u.passed = passed;
    for (int attempt : {1, 2}) {
        line::CaptureTry t;
        t.number = 1;
        t.attempt = attempt;
        t.kind = "320x240.jpeg";
        t.passed = passed && attempt == 2;
        t.retried = attempt == 1;
        t.bytes = 1401;
        t.seconds = 0.64;
        t.limits.push_back({"MinMtf50", "quality.320x240.jpeg", 0.2, attempt == 2, 0.37, true, ""});
        u.captures.push_back(t);
    }
    if (!passed)
        u.reasons.push_back({1, "capture: transfer", "capture 1 (320x240.jpeg): no answer"});
    return u;
}

// One server for the whole suite: starting one takes seconds.
class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testutil::PgServer;
        ASSERT_TRUE(server_->Start()) << server_->why();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        ASSERT_GT(server_->Pid(), 0) << "the server is not running";
        // A database of the test's own.
        db_ = "t" + std::to_string(++count_);
        std::vector<std::vector<std::string>> rows;
        std::string error;
        ASSERT_TRUE(server_->Query("CREATE DATABASE " + db_, &rows, &error, "postgres")) << error;
    }
    std::string Url() const { return server_->Url(db_); }
    long Long(const std::string& sql) const {
        const std::string v = Query1(sql);
        return v.empty() ? -1 : std::stol(v);
    }
    std::string Query1(const std::string& sql) const {
        std::vector<std::vector<std::string>> rows;
        std::string error;
        if (!server_->Query(sql, &rows, &error, db_) || rows.empty() || rows[0].empty()) {
            ADD_FAILURE() << sql << ": " << error;
            return "";
        }
        return rows[0][0];
    }
    bool Exec(const std::string& sql) const {
        std::vector<std::vector<std::string>> rows;
        std::string error;
        const bool ok = server_->Query(sql, &rows, &error, db_);
        EXPECT_TRUE(ok) << sql << ": " << error;
        return ok;
    }
    std::string Rows() const {
        return Query1("SELECT (SELECT count(*) FROM units) || ' ' || (SELECT count(*) FROM "
                      "captures) || ' ' || (SELECT count(*) FROM limits) || ' ' || (SELECT "
                      "count(*) FROM reasons)");
    }

    static testutil::PgServer* server_;
    static int count_;
    std::string db_;
};
testutil::PgServer* ServerTest::server_ = nullptr;
int ServerTest::count_ = 0;

TEST_F(ServerTest, AUnitSentTwiceIsKeptOnceAndWhole) {
    line::ServerRecords server;
    std::string error;
    ASSERT_TRUE(server.Open(Url(), &error)) << error;
    const line::UnitResult unit = SampleUnit("FC-0001", false);
    bool added = false;
    ASSERT_TRUE(server.Send(unit, &added, &error)) << error;
    EXPECT_TRUE(added);
    EXPECT_EQ(Rows(), "1 2 2 1");
    EXPECT_EQ(Query1("SELECT serial || ' ' || verdict || ' ' || operator || ' ' || "
                     "coalesce(fixture, 'null') FROM units"),
              "FC-0001 FAIL Jos\xef\xbf\xbd null")
        << "a Latin-1 byte the server would refuse arrives as U+FFFD";
    EXPECT_EQ(Query1("SELECT reason FROM units"), unit.Reason());
    EXPECT_EQ(Query1("SELECT count(*) FROM limits WHERE value IS NULL"), "1");
    EXPECT_EQ(Query1("SELECT seconds FROM captures LIMIT 1"), "0.64");

    // A second send, as after a stop between the server's commit and the
    // station's mark: nothing is added, not even a child row.
    line::ServerRecords again;
    ASSERT_TRUE(again.Open(Url(), &error)) << error;
    ASSERT_TRUE(again.Send(unit, &added, &error)) << error;
    EXPECT_FALSE(added);
    EXPECT_EQ(Rows(), "1 2 2 1");
}

// What the server holds comes back as it was sent: the units the query
// keeps, oldest first, each whole (--yield --db reads the server so).
TEST_F(ServerTest, LoadGivesBackTheUnitsAsTheyWereSent) {
    line::ServerRecords server;
    std::string error;
    ASSERT_TRUE(server.Open(Url(), &error)) << error;
    std::vector<line::UnitResult> sent;
    for (const char* serial : {"A1", "B2", "A1"}) {
        line::UnitResult u = SampleUnit(serial, std::string(serial) == "B2");
        u.info.operatorName = "Jos\xc3\xa9"; // UTF-8: comes back the same
        u.started[15] = static_cast<char>('0' + sent.size());
        bool added = false;
        ASSERT_TRUE(server.Send(u, &added, &error)) << error;
        sent.push_back(u);
    }
    std::vector<line::UnitResult> loaded;
    ASSERT_TRUE(server.Load(line::UnitQuery{}, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(line::UnitJson(loaded[i]).dump(), line::UnitJson(sent[i]).dump());
    line::UnitQuery a1;
    a1.serial = "A1";
    ASSERT_TRUE(server.Load(a1, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].testId, sent[2].testId);
}

// Eight stations connecting to a fresh database at once make the schema
// once; one opening it later finds it made.
TEST_F(ServerTest, TheSchemaIsMadeOnceByStationsStartingTogether) {
    std::vector<std::future<std::string>> opened;
    for (int i = 0; i < 8; ++i)
        opened.push_back(std::async(std::launch::async, [this] {
            line::ServerRecords s;
            std::string error;
            return s.Open(Url(), &error) ? std::string() : error;
        }));
    for (auto& f : opened)
        EXPECT_EQ(f.get(), "");
    EXPECT_EQ(Long("SELECT count(*) FROM schema_version"), 1);
    EXPECT_EQ(Long("SELECT version FROM schema_version"), line::kServerSchemaVersion);
    line::ServerRecords later;
    std::string error;
    EXPECT_TRUE(later.Open(Url(), &error)) << error;
    EXPECT_EQ(Long("SELECT count(*) FROM schema_version"), 1);
}

// A server set up with version 1 (records.db's tables) gets the received
// column, its units kept; the next unit is added beside them.
TEST_F(ServerTest, AVersionOneServerIsMigratedKeepingItsUnits) {
    for (const char* sql :
         {"CREATE TABLE schema_version(version integer NOT NULL)",
          "INSERT INTO schema_version VALUES(1)",
          "CREATE TABLE units(id bigserial PRIMARY KEY, test_id text NOT NULL UNIQUE, serial text "
          "NOT NULL, plan_name text NOT NULL, plan_version text NOT NULL, station text, operator "
          "text, lot text, fixture text, started text NOT NULL, ended text NOT NULL, verdict text "
          "NOT NULL, reason text NOT NULL)",
          "CREATE TABLE captures(id bigserial PRIMARY KEY, unit_id bigint NOT NULL REFERENCES "
          "units(id), number integer NOT NULL, attempt integer NOT NULL, kind text NOT NULL, "
          "passed integer NOT NULL, retried integer NOT NULL, bytes bigint NOT NULL, seconds "
          "double precision NOT NULL, started text, ended text, failed_step text, error text, "
          "quality text, picture text, traffic_log text)",
          "CREATE TABLE limits(capture_id bigint NOT NULL REFERENCES captures(id), key text NOT "
          "NULL, section text, limit_value double precision NOT NULL, value double precision, ok "
          "integer NOT NULL, reason text)",
          "CREATE TABLE reasons(unit_id bigint NOT NULL REFERENCES units(id), capture integer, "
          "category text NOT NULL, detail text NOT NULL)",
          "INSERT INTO units(test_id, serial, plan_name, plan_version, started, ended, verdict, "
          "reason) VALUES('old', 'FC-0000', 'front', '2', '2026-01-01', '2026-01-01', 'PASS', '')"})
        ASSERT_TRUE(Exec(sql));
    line::ServerRecords server;
    std::string error;
    ASSERT_TRUE(server.Open(Url(), &error)) << error;
    EXPECT_EQ(Long("SELECT version FROM schema_version"), 2);
    EXPECT_EQ(Long("SELECT count(*) FROM units WHERE received IS NOT NULL"), 1);
    bool added = false;
    ASSERT_TRUE(server.Send(SampleUnit("FC-0001", true), &added, &error)) << error;
    EXPECT_EQ(Rows(), "2 2 2 0");
}

TEST_F(ServerTest, ANewerSchemaOrAnotherProgramsTablesAreRefusedUnchanged) {
    {
        line::ServerRecords server;
        std::string error;
        ASSERT_TRUE(server.Open(Url(), &error)) << error;
    }
    ASSERT_TRUE(Exec("UPDATE schema_version SET version = 3"));
    line::ServerRecords server;
    std::string error;
    EXPECT_FALSE(server.Open(Url(), &error));
    EXPECT_EQ(error, "the records server postgresql://line:***@127.0.0.1:" +
                         std::to_string(server_->Port()) + "/" + db_ +
                         " has schema version 3, newer than the 2 this tarvik-snap knows: it was "
                         "set up by a newer version; use it (the server is left as it is)");
    EXPECT_EQ(Long("SELECT version FROM schema_version"), 3);

    ASSERT_TRUE(Exec("DROP TABLE schema_version"));
    EXPECT_FALSE(server.Open(Url(), &error));
    EXPECT_NE(error.find("has a table units of something else"), std::string::npos) << error;
    EXPECT_EQ(Long("SELECT count(*) FROM pg_tables WHERE tablename = 'schema_version'"), 0);
}

// The outbox: units wait while the server is out of reach, go oldest
// first, stop at the first one the server refuses, and one the server took
// before the station could mark it is counted as there already.
TEST_F(ServerTest, WaitingUnitsAreForwardedInOrderOnceAndStopAtTheFirstFailure) {
    testutil::TempDir dir;
    const std::string path = (dir.path() / "records.db").string();
    line::Records local;
    std::string error;
    ASSERT_TRUE(local.Open(path, true, &error)) << error;
    local.QueueForServer(true);
    std::vector<line::UnitResult> units;
    for (const char* serial : {"A1", "B2", "C3"}) {
        units.push_back(SampleUnit(serial, true));
        bool added = false;
        ASSERT_TRUE(local.Add(units.back(), &added, &error)) << error;
    }
    EXPECT_EQ(local.WaitingCount(&error), 3);
    EXPECT_EQ(line::WaitingCount(path, &error), 3);

    // No server on this port: all wait, and the message keeps the password out.
    const std::string closed = "postgresql://line:" + std::string(testutil::PgServer::kPassword) +
                               "@127.0.0.1:1/" + db_;
    line::ForwardCounts counts;
    EXPECT_FALSE(line::ForwardWaiting(local, closed, 0ms, &counts, &error));
    EXPECT_EQ(counts.waiting, 3);
    EXPECT_EQ(counts.sent, 0);
    EXPECT_NE(error.find("postgresql://line:***@127.0.0.1:1/"), std::string::npos) << error;
    EXPECT_EQ(error.find(testutil::PgServer::kPassword), std::string::npos) << error;

    // The server refuses B2 (a rule of the factory's): A1 goes, B2 and C3 wait.
    {
        line::ServerRecords made;
        ASSERT_TRUE(made.Open(Url(), &error)) << error;
    }
    ASSERT_TRUE(Exec("CREATE FUNCTION no_b2() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                     "NEW.serial = 'B2' THEN RAISE EXCEPTION 'serial B2 is barred'; END IF; "
                     "RETURN NEW; END $$"));
    ASSERT_TRUE(Exec("CREATE TRIGGER no_b2 BEFORE INSERT ON units FOR EACH ROW EXECUTE "
                     "FUNCTION no_b2()"));
    EXPECT_FALSE(line::ForwardWaiting(local, Url(), 0ms, &counts, &error));
    EXPECT_NE(error.find("serial B2 is barred"), std::string::npos) << error;
    EXPECT_EQ(counts.sent, 1);
    EXPECT_EQ(counts.waiting, 2);
    EXPECT_EQ(Query1("SELECT string_agg(serial, ',' ORDER BY id) FROM units"), "A1");

    // C3 reached the server, but the station stopped before its mark.
    ASSERT_TRUE(Exec("DROP TRIGGER no_b2 ON units"));
    {
        line::ServerRecords direct;
        bool added = false;
        ASSERT_TRUE(direct.Open(Url(), &error)) << error;
        ASSERT_TRUE(direct.Send(units[2], &added, &error)) << error;
    }
    ASSERT_TRUE(line::ForwardWaiting(local, Url(), 0ms, &counts, &error)) << error;
    EXPECT_EQ(counts.sent, 1);
    EXPECT_EQ(counts.already, 1);
    EXPECT_EQ(counts.waiting, 0);
    EXPECT_EQ(Query1("SELECT string_agg(serial, ',' ORDER BY serial) FROM units"), "A1,B2,C3");
    EXPECT_EQ(Rows(), "3 6 6 0");

    // Nothing waits: the server is not even asked.
    EXPECT_TRUE(line::ForwardWaiting(local, closed, 0ms, &counts, &error)) << error;
    EXPECT_EQ(counts.waiting, 0);
}

// A peer that takes the connection and never answers, and a server whose
// process stops mid-statement: each call ends within its own bound (the
// test only waits for the end, far beyond it).
TEST_F(ServerTest, AServerThatStopsAnsweringEndsTheCallWithinItsBound) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string silent = "postgresql://line:" + std::string(testutil::PgServer::kPassword) +
                               "@127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/records";
    auto connecting = std::async(std::launch::async, [&] {
        line::ServerRecords s;
        std::string error;
        return s.Open(silent, &error) ? std::string("opened") : error;
    });
    ASSERT_EQ(connecting.wait_for(testutil::kHang), std::future_status::ready);
    const std::string said = connecting.get();
    EXPECT_NE(said.find("connecting failed on the records server postgresql://line:***@"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("no connection within 5 s"), std::string::npos) << said;
    close(listener);

    line::ServerRecords server;
    std::string error;
    ASSERT_TRUE(server.Open(Url(), &error)) << error;
    const long backend = Long("SELECT pid FROM pg_stat_activity WHERE application_name = "
                              "'tarvik-snap' AND datname = '" + db_ + "'");
    ASSERT_GT(backend, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(backend), SIGSTOP), 0);
    auto sending = std::async(std::launch::async, [&] {
        bool added = false;
        std::string why;
        return server.Send(SampleUnit("S1", true), &added, &why) ? std::string("sent") : why;
    });
    const bool ended = sending.wait_for(testutil::kHang) == std::future_status::ready;
    kill(static_cast<pid_t>(backend), SIGCONT);
    ASSERT_TRUE(ended);
    const std::string sendSaid = sending.get();
    EXPECT_NE(sendSaid.find("no answer within 10 s"), std::string::npos) << sendSaid;
    // The stopped backend's transaction never committed: nothing is there.
    EXPECT_TRUE(testutil::WaitFor([&] { return Long("SELECT count(*) FROM units") == 0; }, 30s));
}

TEST(ServerUrl, ThePasswordIsMaskedAndAValueThatIsNoUrlRefused) {
    struct Case {
        const char* url;
        const char* shown;
    };
    for (const Case& c : {
             Case{"postgresql://line@127.0.0.1:5433/records", "postgresql://line@127.0.0.1:5433/records"},
             Case{"postgresql://line:secret@db:5432/records", "postgresql://line:***@db:5432/records"},
             Case{"postgres://line:p%40ss@db/records?sslmode=require&password=secret",
                  "postgres://line:***@db/records?sslmode=require&password=***"},
             Case{"postgresql://a:b:c@[::1]:5432,h2:5433/r", "postgresql://a:***@[::1]:5432,h2:5433/r"},
             Case{"postgresql:///records?host=/run/pg", "postgresql:///records?host=/run/pg"},
             Case{"mysql://line:secret@db/records", "(a server address that is no postgresql:// URL)"},
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(line::MaskedUrl(c.url), c.shown);
    }
    EXPECT_EQ(line::ScrubPassword("bad token \"p@ss\" and p%40ss",
                                  "postgresql://line:p%40ss@db/records"),
              "bad token \"***\" and ***");
    std::string why;
    EXPECT_FALSE(line::CheckServerUrl("db.factory:5432", &why));
    EXPECT_FALSE(line::CheckServerUrl("postgresql://line@db/rec ords", &why));
    EXPECT_NE(why.find("blank"), std::string::npos) << why;
    EXPECT_TRUE(line::CheckServerUrl("postgresql://line@db/records", &why));
}

TEST(ServerSettings, RecordsSectionIsReadStrictlyAndNeverShowsThePassword) {
    testutil::TempDir dir;
    const fs::path ini = dir.path() / "system.ini";
    struct Case {
        const char* text;
        const char* url;   // nullptr: refused
        const char* error; // part of the refusal
    };
    const Case cases[] = {
        {"[comms]\nPort=pts/4\n", "", ""},
        {"[comms]\nPort=pts/4\n[records]\n; the factory's\nServer = postgresql://l:pw@db/r\n",
         "postgresql://l:pw@db/r", ""},
        {"[records]\nServers=postgresql://db/r\n", nullptr,
         "unknown key Servers in [records] at system.ini, line 2"},
        {"[records]\nServer=postgresql://db/r\nServer=postgresql://db/s\n", nullptr,
         "Server is given twice in [records] at system.ini, line 3 (first at line 2)"},
        {"[records]\nServer=\n", nullptr, "Server= in [records] at system.ini, line 2 is empty"},
        {"[records ]\nServer=postgresql://db/r\n", nullptr,
         "the header [records ] at system.ini, line 1 nearly opens [records]"},
        {"[records]\npostgresql://l:pw@db/r\n", nullptr,
         "the line in [records] at system.ini, line 2 is not Key=value"},
        {"[records]\nServer=l:pw@db:5432\n", nullptr,
         "Server=(a server address that is no postgresql:// URL) in [records] of system.ini, "
         "line 2: a server is named by a postgresql:// URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testutil::WriteFile(ini, c.text);
        std::string url, error;
        const bool ok = line::ServerFromSettings(ini.string(), "system.ini", &url, &error);
        EXPECT_EQ(ok, c.url != nullptr) << error;
        if (c.url)
            EXPECT_EQ(url, c.url);
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find("pw"), std::string::npos) << error;
    }
}

} // namespace
