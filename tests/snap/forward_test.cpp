// tarvik-snap --unit and --forward with the factory's server, a real
// PostgreSQL of the test's own (pg_server.h): a unit is recorded first and
// waits while the server is away, then goes once; --forward's exit codes
// and messages; a station killed anywhere in a unit leaves no half unit,
// here or on the server, and what waited goes once when it starts again.
// The server's password is in every URL and in no output.
#include "pg_server.h"
#include "snap_fixture.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kPlan[] = "[plan]\nName=p\nVersion=1\nCaptures=80x60.jpeg*3\nRetries=2\n";

// One text from SQLite, read directly.
std::string SqliteText(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    std::string v;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
        v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(h);
    return v;
}

// Each unit as "TEST_ID:CAPTURES:LIMITS", in test_id order: the same text
// from both stores when they hold the same whole units.
const char kSqliteUnits[] =
    "SELECT group_concat(sig, ',') FROM (SELECT u.test_id || ':' || (SELECT count(*) FROM "
    "captures c WHERE c.unit_id = u.id) || ':' || (SELECT count(DISTINCT number) FROM captures c "
    "WHERE c.unit_id = u.id) AS sig FROM units u ORDER BY u.test_id)";
const char kServerUnits[] =
    "SELECT coalesce(string_agg(u.test_id || ':' || (SELECT count(*) FROM captures c WHERE "
    "c.unit_id = u.id) || ':' || (SELECT count(DISTINCT number) FROM captures c WHERE c.unit_id "
    "= u.id), ',' ORDER BY u.test_id), '') FROM units u";

class ForwardTest : public snaptest::SnapFixture {
protected:
    void SetUp() override {
        SnapFixture::SetUp();
        ASSERT_TRUE(server.Start()) << server.why();
        StartCamera();
        testutil::WriteFile(work / "plan.ini", kPlan);
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port(),
                                   {"[records]", "Server=" + server.Url()}));
    }
    // Nothing a run printed holds the password.
    void ExpectNoPassword(const snaptest::SnapRun& r) {
        EXPECT_EQ(r.out.find(testutil::PgServer::kPassword), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(testutil::PgServer::kPassword), std::string::npos) << r.err;
    }
    std::string Masked() const {
        return "postgresql://line:***@127.0.0.1:" + std::to_string(server.Port()) + "/records";
    }
    std::string ServerUnits() const {
        std::vector<std::vector<std::string>> rows;
        std::string error;
        EXPECT_TRUE(server.Query(kServerUnits, &rows, &error)) << error;
        return rows.empty() ? "" : rows[0][0];
    }

    testutil::PgServer server;
};

TEST_F(ForwardTest, AUnitIsRecordedFirstWaitsWhileTheServerIsAwayAndGoesOnce) {
    ASSERT_TRUE(server.Stop(SIGINT)) << server.why();
    for (const char* serial : {"U1", "U2"}) {
        const snaptest::SnapRun r = Run({"--unit", serial, "--plan", "plan.ini"}, 120s);
        EXPECT_EQ(r.status, 0) << "the verdict stands: " << r.err;
        EXPECT_NE(r.out.find(std::string("PASS ") + serial), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("recorded in records.db"), std::string::npos) << r.out;
        ExpectNoPassword(r);
        const std::string waits = std::string(serial) == "U1" ? "1 result waits" : "2 results wait";
        EXPECT_NE(r.err.find("tarvik-snap: " + waits + " for the server (connecting failed on the "
                             "records server " + Masked() + ": "),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(SqliteText(work / "records.db", "SELECT count(*) FROM outbox"), "2");

    ASSERT_TRUE(server.Restart()) << server.why();
    const snaptest::SnapRun f = Run({"--forward"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "2 results sent to " + Masked() + "; none waits\n");
    ExpectNoPassword(f);

    const snaptest::SnapRun u3 = Run({"--unit", "U3", "--plan", "plan.ini", "--json"}, 120s);
    EXPECT_EQ(u3.status, 0) << u3.err;
    EXPECT_TRUE(u3.err.empty()) << u3.err;
    const snaptest::SnapRun again = Run({"--forward"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "0 results sent to " + Masked() + "; none waits\n");

    EXPECT_EQ(server.Long("SELECT count(*) FROM units"), 3);
    EXPECT_EQ(ServerUnits(), SqliteText(work / "records.db", kSqliteUnits));
    EXPECT_EQ(SqliteText(work / "records.db", "SELECT count(*) FROM outbox"), "0");

    // The factory reads the yield and a unit's trace from the server: with
    // the station's records.db gone, --db still finds every unit.
    for (const char* name : {"records.db", "records.db-wal", "records.db-shm"})
        std::filesystem::remove(work / name);
    const snaptest::SnapRun y = Run({"--yield", "--db", server.Url()});
    EXPECT_EQ(y.status, 0) << y.err;
    EXPECT_NE(y.out.find(" 3  serial numbers"), std::string::npos) << y.out;
    ExpectNoPassword(y);
    const snaptest::SnapRun t = Run({"--trace", "U2", "--db", server.Url()});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out.rfind("Unit U2: 1 test", 0), 0u) << t.out;
    ExpectNoPassword(t);
}

TEST_F(ForwardTest, ForwardSaysWhatIsWrongWithItsExitCode) {
    const snaptest::SnapRun none = Run({"--forward"});
    EXPECT_EQ(none.status, 66);
    EXPECT_NE(none.err.find("--forward: there is no records.db here"), std::string::npos) << none.err;

    ASSERT_EQ(Run({"--unit", "U1", "--plan", "plan.ini"}, 120s).status, 0);
    ASSERT_TRUE(server.Stop(SIGINT)) << server.why();
    ASSERT_EQ(Run({"--unit", "U2", "--plan", "plan.ini"}, 120s).status, 0);
    const snaptest::SnapRun away = Run({"--forward"});
    EXPECT_EQ(away.status, 69) << away.err;
    EXPECT_EQ(away.out, "0 results sent to " + Masked() + "; 1 waits for the server\n");
    EXPECT_NE(away.err.find("tarvik-snap: 1 result waits for the server (connecting failed"),
              std::string::npos)
        << away.err;
    ExpectNoPassword(away);

    struct Case {
        std::vector<std::string> ini; // [records] lines
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{}, {"--forward"}, 64, "--forward needs a server: --db postgresql://"},
        {{"[records]", "Server=line:" + std::string(testutil::PgServer::kPassword) + "@db"},
         {"--forward"}, 66,
         "--forward: Server=(a server address that is no postgresql:// URL) in [records] of "
         "system.ini, line 4: "},
        {{"[records]", "Sever=postgresql://db/r"}, {"--forward"}, 66,
         "unknown key Sever in [records] at system.ini, line 4"},
        {{"[records]", "Sever=postgresql://db/r"}, {"--unit", "U9", "--plan", "plan.ini"}, 66,
         "unknown key Sever in [records] at system.ini, line 4 (the section knows Server); the "
         "unit was not tested"},
        {{}, {"--forward", "--unit", "U1"}, 64, "options --forward and --unit are two commands"},
        {{}, {"--forward", "--station", "s"}, 64, "--station does not apply"},
        {{}, {"--check", "--db", "postgresql://db/r"}, 64, "option --db goes with"},
        {{}, {"--forward", "--db", "db:5432"}, 64, "--db (a server address that is no postgresql"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port(), c.ini));
        const snaptest::SnapRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        ExpectNoPassword(r);
    }
    EXPECT_FALSE(fs::exists(work / "units" / "U9"));
}

// A unit under way, killed: with its output in files and no wait.
pid_t StartUnit(const fs::path& work, const std::string& serial, const fs::path& out) {
    const std::string dir = work.string(), outPath = out.string();
    std::vector<std::string> args{SNAP_PATH, "--unit", serial, "--plan", "plan.ini"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// SIGKILL at each stage of a unit: mid-capture, after its last capture
// (recording), after its verdict (forwarding). What either store holds of
// a unit is the whole unit; started again, the station sends what waited
// once, and both stores hold the same units.
TEST_F(ForwardTest, AStationKilledAnywhereInAUnitLeavesNoHalfUnitAndForwardsTheRestOnce) {
    const char* const stages[] = {"capture 1/3", "capture 3/3", "PASS K", "recorded in"};
    // One whole unit first: both stores have their tables.
    ASSERT_EQ(Run({"--unit", "K0", "--plan", "plan.ini"}, 120s).status, 0);
    int n = 0, killed = 0;
    for (int round = 0; round < 3; ++round)
        for (const char* stage : stages) {
            const std::string serial = "K" + std::to_string(++n);
            SCOPED_TRACE(serial + " killed after \"" + stage + "\"");
            const fs::path out = root / "kill.txt";
            const pid_t pid = StartUnit(work, serial, out);
            ASSERT_GT(pid, 0);
            int status = 0;
            bool ended = false;
            ASSERT_TRUE(testutil::WaitFor(
                [&] {
                    if (waitpid(pid, &status, WNOHANG) == pid)
                        return ended = true;
                    return testutil::ReadFile(out).find(stage) != std::string::npos;
                },
                120s));
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                killed += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            }
            // Whatever it held, each store has whole units only.
            EXPECT_EQ(SqliteText(work / "records.db",
                                 "SELECT count(*) FROM units u WHERE (SELECT count(DISTINCT "
                                 "number) FROM captures c WHERE c.unit_id = u.id) != 3"),
                      "0");
            EXPECT_EQ(server.Long("SELECT count(*) FROM units u WHERE (SELECT count(DISTINCT "
                                  "number) FROM captures c WHERE c.unit_id = u.id) != 3"),
                      0);
        }
    EXPECT_GT(killed, 0) << "some station was killed under way";
    // Started again: a unit, then --forward; the rest goes once.
    const snaptest::SnapRun last = Run({"--unit", "L1", "--plan", "plan.ini"}, 120s);
    EXPECT_TRUE(last.status == 0 || last.status == 7) << last.err;
    const snaptest::SnapRun f = Run({"--forward"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("none waits"), std::string::npos) << f.out;
    const std::string local = SqliteText(work / "records.db", kSqliteUnits);
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(ServerUnits(), local);
    EXPECT_EQ(server.Long("SELECT count(*) - count(DISTINCT test_id) FROM units"), 0);
}

} // namespace
