// Leak check of whole captures: tarvik-snap takes a picture from camsim in
// a direct JPEG run, a direct raw run and a board run, and a failing run,
// under LeakSanitizer (in an AddressSanitizer build) or valgrind (otherwise).
// Only definite leaks count: the toolkit's one-time allocations that are
// still reachable at exit are no fault.
#include "camsim_process.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef SNAP_PATH
#error "SNAP_PATH must name the tarvik-snap binary"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kLeakExit = 23; // what either checker exits with on a leak

struct LeakCase {
    const char* name;
    std::vector<std::string> camsimArgs;
    std::vector<std::string> snapArgs;
    int status;       // tarvik-snap's own exit status when nothing leaks
    const char* file; // the picture it writes on success
};

std::ostream& operator<<(std::ostream& os, const LeakCase& c) {
    return os << c.name;
}

class LeakTest : public ::testing::TestWithParam<LeakCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty()) << "no temporary directory";
        root = tmp_.path();
    }

    // Runs tarvik-snap in root under the leak checker; returns its exit
    // status (-1 when killed or not ended) and fills err with its stderr.
    int RunSnap(const std::vector<std::string>& args, std::string* err) {
        std::string program = SNAP_PATH;
        std::vector<std::string> programArgs;
#ifdef LEAK_WITH_VALGRIND
        program = LEAK_WITH_VALGRIND;
        programArgs = {"--quiet",
                       "--leak-check=full",
                       "--show-leak-kinds=definite",
                       "--errors-for-leak-kinds=definite",
                       "--error-exitcode=" + std::to_string(kLeakExit),
                       "--suppressions=" LEAK_VALGRIND_SUPP,
                       SNAP_PATH};
#endif
        programArgs.insert(programArgs.end(), args.begin(), args.end());
        testutil::RunOptions options;
        options.workDir = root;
        options.errFile = root / "stderr.txt";
        options.deadline = 60s;
        // Leaks on: the test suite's default switches them off.
        options.env = {{"ASAN_OPTIONS",
                        "detect_leaks=1:abort_on_error=0:exitcode=" + std::to_string(kLeakExit)}};
        const testutil::ProgramResult r = testutil::RunProgram(program, programArgs, options);
        if (r.timedOut) {
            ADD_FAILURE() << "tarvik-snap did not end within 60 s";
            return -1;
        }
        *err = testutil::ReadFile(options.errFile);
        return r.exitCode;
    }

private:
    testutil::TempDir tmp_; // removed last, once camsim has stopped

protected:
    fs::path root;
    CamSimProcess camsim;
};

TEST_P(LeakTest, WholeCaptureLeavesNothingBehind) {
    const LeakCase& c = GetParam();
    ASSERT_TRUE(camsim.Start(c.camsimArgs));
    ASSERT_TRUE(WriteSystemIni(root.string(), camsim.Port()));
    std::string err;
    const int status = RunSnap(c.snapArgs, &err);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("definitely lost"), std::string::npos) << err;
    if (c.status == 0) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(root / c.file, ec), 0u) << c.file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LeakTest,
    ::testing::Values(LeakCase{"DirectJpeg",
                               {},
                               {"--direct", "--resolution", "1", "--type", "jpeg"},
                               0,
                               "picture.jpg"},
                      LeakCase{"DirectRaw",
                               {},
                               {"--direct", "--resolution", "1", "--type", "grey8"},
                               0,
                               "picture.raw"},
                      LeakCase{"Board", {}, {"--board"}, 0, "picture.jpg"},
                      // A run that fails part-way must free what it had taken too.
                      LeakCase{"DirectStopsMidPicture",
                               {"--fault", "stop-after=2"},
                               {"--direct", "--resolution", "3", "--type", "jpeg"},
                               2,
                               "picture.jpg"}),
    [](const ::testing::TestParamInfo<LeakCase>& info) { return std::string(info.param.name); });

} // namespace
