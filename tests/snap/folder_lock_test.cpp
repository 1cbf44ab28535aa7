// Two stations started in one working folder, as a crowded factory does:
// two tarvik-snap processes against two camsims. The first to capture holds
// the folder (tarvik.lock, with its process id) for its whole run; the
// second is refused at once with a message that names the holder, and a lock
// left by a process that was killed is taken over.
#include "gui_process.h"
#include "snap_fixture.h"
#include "wait_for.h"

#include <gtest/gtest.h>
#include <nettle/sha2.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snaptest::SnapRun;
using testutil::ReadFile;
using Json = nlohmann::json;

namespace {

std::string Sha256(const std::string& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::vector<Json> Records(const fs::path& dir) {
    std::vector<Json> records;
    std::istringstream in(ReadFile(dir / "captures.jsonl"));
    // A line being written is not a record yet.
    for (std::string line; std::getline(in, line) && !in.eof();) {
        Json record = Json::parse(line, nullptr, false);
        if (!record.is_discarded())
            records.push_back(record);
    }
    return records;
}

class FolderLockTest : public snaptest::SnapFixture {
protected:
    void SetUp() override {
        SnapFixture::SetUp();
        StartCamera();
        // The other station: its own camera and settings, the same folder.
        ASSERT_TRUE(otherCamera.Start({}));
        fs::create_directories(root / "other");
        ASSERT_TRUE(WriteSystemIni((root / "other").string(), otherCamera.Port()));
        otherSettings = (root / "other" / "system.ini").string();
    }

    // A production run in `work` that takes one capture and then waits in
    // its pause (holding the folder) until it is stopped.
    std::unique_ptr<testutil::ChildProcess> StartPausedRun(const fs::path& out) {
        auto run = testutil::ChildProcess::Start(
            SNAP_PATH,
            {"--direct", "--resolution", "1", "--repeat", "2", "--pause", "10m", "--out",
             out.string()},
            work);
        EXPECT_TRUE(run);
        if (run) {
            EXPECT_TRUE(testutil::WaitFor([&] { return !Records(out).empty(); }, 120s))
                << run->Output();
        }
        return run;
    }

    CamSimProcess otherCamera;
    std::string otherSettings;
};

TEST_F(FolderLockTest, SecondProgramIsRefusedAndNamesTheProcessThatHoldsTheFolder) {
    const fs::path first = root / "run-first", second = root / "run-second";
    auto run = StartPausedRun(first);
    ASSERT_TRUE(run);
    EXPECT_EQ(ReadFile(work / "tarvik.lock"), std::to_string(run->pid()) + " tarvik-snap\n");

    const std::string held = "is in use by process " + std::to_string(run->pid()) +
                             " (tarvik-snap), which holds its lock file tarvik.lock";
    // Another production run, and a single capture: both refused before
    // anything is made, with exit status 75.
    SnapRun refused = Run({"--direct", "--settings", otherSettings, "--resolution", "1",
                           "--repeat", "2", "--out", second.string()});
    EXPECT_EQ(refused.status, 75) << refused.err;
    EXPECT_NE(refused.err.find(held), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(second));
    refused = Run({"--direct", "--settings", otherSettings, "--resolution", "1"});
    EXPECT_EQ(refused.status, 75) << refused.err;
    EXPECT_NE(refused.err.find(held), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(work / "picture.jpg.partial"));
    EXPECT_FALSE(fs::exists(work / "picture.jpg"));
    // A unit of the production line: not tested, nothing recorded.
    testutil::WriteFile(work / "plan.ini", "[plan]\nName=p\nVersion=1\nCaptures=80x60.jpeg\n");
    refused = Run({"--unit", "U1", "--plan", "plan.ini", "--settings", otherSettings});
    EXPECT_EQ(refused.status, 75) << refused.err;
    EXPECT_NE(refused.err.find("the unit was not tested (nothing recorded): "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(held), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(work / "units"));
    EXPECT_FALSE(fs::exists(work / "records.db"));

    kill(run->pid(), SIGINT);
    const auto end = run->WaitExit(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 130) << run->Output();
    EXPECT_FALSE(fs::exists(work / "tarvik.lock")) << "the last hold removes the lock file";

    // The first run's verdict and digest are its own picture's.
    const std::vector<Json> records = Records(first);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["passed"], true);
    const std::string kept = ReadFile(first / records[0]["picture_file"].get<std::string>());
    EXPECT_EQ(records[0]["picture"]["sha256"], Sha256(kept));
    EXPECT_EQ(records[0]["bytes"], kept.size());

    // The folder is free again: the other station captures.
    const SnapRun next = Run({"--direct", "--settings", otherSettings, "--resolution", "1"});
    EXPECT_EQ(next.status, 0) << next.err;
}

// A run killed outright (SIGKILL, a power cut of the process) leaves its
// lock file behind with its id; the lock itself went with the process, so
// the next capture takes the folder over.
TEST_F(FolderLockTest, LockOfAKilledProcessIsTakenOver) {
    auto run = StartPausedRun(root / "run-killed");
    ASSERT_TRUE(run);
    const std::string left = std::to_string(run->pid()) + " tarvik-snap\n";
    kill(run->pid(), SIGKILL);
    const auto end = run->WaitExit(60s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->signalled);
    ASSERT_EQ(ReadFile(work / "tarvik.lock"), left);

    const SnapRun next = Run({"--direct", "--settings", otherSettings, "--resolution", "1"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("in use"), std::string::npos) << next.err;
    EXPECT_EQ(ReadFile(work / "picture.jpg"), ReadFile(dump / "served.jpg"));
    EXPECT_FALSE(fs::exists(work / "tarvik.lock"));
}

} // namespace
