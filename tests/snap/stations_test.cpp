// Eight stations against eight camsims at once, 200 units each, every one
// forwarding to one PostgreSQL server (pg_server.h), which goes down hard
// (SIGQUIT, as a crash) for 20 s in the middle and comes back on the same
// folder and port. Afterwards the server holds exactly the 1,600 units the
// stations recorded, each once, whole, none missing.
//
// The smallest real plan: one 80x60 JPEG a unit, camsim unpaced.
#include "pg_server.h"
#include "camsim_process.h"
#include "run_program.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kStations = 8;
constexpr int kUnits = 200;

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

struct Station {
    fs::path work;
    CamSimProcess camsim;
    int recorded = 0;     // units that ended PASS or FAIL (recorded)
    std::string failure;  // the first run that did not
    bool sawWaiting = false;
};

TEST(Stations, EightStationsForwardEveryUnitExactlyOnceAcrossAServerCrash) {
    testutil::PgServer server;
    ASSERT_TRUE(server.Start()) << server.why();
    testutil::TempDir root;
    const std::string plan = "[plan]\nName=small\nVersion=1\nCaptures=80x60.jpeg\nRetries=2\n";
    std::vector<std::unique_ptr<Station>> stations;
    for (int i = 0; i < kStations; ++i) {
        auto s = std::make_unique<Station>();
        s->work = root.path() / ("station-" + std::to_string(i));
        fs::create_directories(s->work);
        ASSERT_TRUE(s->camsim.Start({}));
        ASSERT_TRUE(WriteSystemIni(s->work.string(), s->camsim.Port(),
                                   {"Speed=921600", "[records]", "Server=" + server.Url()}));
        testutil::WriteFile(s->work / "plan.ini", plan);
        stations.push_back(std::move(s));
    }
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStations; ++i)
        threads.emplace_back([&, i] {
            Station& s = *stations[static_cast<size_t>(i)];
            testutil::RunOptions options;
            options.workDir = s.work;
            options.outFile = s.work / "out.txt";
            options.errFile = s.work / "err.txt";
            options.deadline = 120s;
            for (int k = 0; k < kUnits; ++k) {
                const std::string serial = "S" + std::to_string(i) + "-" + std::to_string(k);
                const testutil::ProgramResult r = testutil::RunProgram(
                    SNAP_PATH,
                    {"--unit", serial, "--plan", "plan.ini", "--station", "st-" + std::to_string(i)},
                    options);
                if (r.exitCode == 0 || r.exitCode == 7)
                    ++s.recorded;
                else if (s.failure.empty())
                    s.failure = serial + " exit " + std::to_string(r.exitCode) + ": " +
                                testutil::ReadFile(options.errFile);
                s.sawWaiting = s.sawWaiting ||
                               testutil::ReadFile(options.errFile).find("for the server (") !=
                                   std::string::npos;
                ++done;
            }
        });
    // The server crashes once a quarter of the units are in, and stays
    // down for 20 s while the stations go on.
    const bool quarter = testutil::WaitFor([&] { return done >= kStations * kUnits / 4; }, 900s, 100ms);
    EXPECT_TRUE(quarter);
    EXPECT_TRUE(server.Stop(SIGQUIT)) << server.why();
    std::this_thread::sleep_for(20s);
    EXPECT_TRUE(server.Restart()) << server.why();
    for (std::thread& t : threads)
        t.join();

    long onStations = 0;
    for (int i = 0; i < kStations; ++i) {
        Station& s = *stations[static_cast<size_t>(i)];
        SCOPED_TRACE("station " + std::to_string(i));
        EXPECT_EQ(s.recorded, kUnits) << s.failure;
        // Started again after the day: whatever still waits goes.
        testutil::RunOptions options;
        options.workDir = s.work;
        options.outFile = s.work / "forward.txt";
        const testutil::ProgramResult f = testutil::RunProgram(SNAP_PATH, {"--forward"}, options);
        EXPECT_EQ(f.exitCode, 0) << testutil::ReadFile(options.outFile);
        const fs::path db = s.work / "records.db";
        EXPECT_EQ(SqliteText(db, "SELECT count(*) FROM outbox"), "0");
        const std::string local = SqliteText(
            db, "SELECT group_concat(test_id, ',') FROM (SELECT test_id FROM units ORDER BY test_id)");
        std::vector<std::vector<std::string>> rows;
        std::string error;
        ASSERT_TRUE(server.Query("SELECT coalesce(string_agg(test_id, ',' ORDER BY test_id), '') "
                                 "FROM units WHERE station = 'st-" + std::to_string(i) + "'",
                                 &rows, &error))
            << error;
        EXPECT_EQ(rows[0][0], local) << "the server holds this station's units, none missing";
        onStations += std::stol(SqliteText(db, "SELECT count(*) FROM units"));
    }
    EXPECT_EQ(onStations, kStations * kUnits);
    EXPECT_EQ(server.Long("SELECT count(*) FROM units"), kStations * kUnits);
    EXPECT_EQ(server.Long("SELECT count(DISTINCT test_id) FROM units"), kStations * kUnits);
    EXPECT_EQ(server.Long("SELECT count(*) FROM units u WHERE NOT EXISTS (SELECT 1 FROM captures c "
                          "WHERE c.unit_id = u.id)"),
              0)
        << "every unit whole";
    bool anyWaited = false;
    for (const auto& s : stations)
        anyWaited = anyWaited || s->sawWaiting;
    EXPECT_TRUE(anyWaited) << "the crash was seen: units waited for the server";
}

} // namespace
