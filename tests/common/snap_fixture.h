// Tests of tarvik-snap as a user runs it: a scratch root holding the
// program's working directory `work` and camsim's dump folder `dump`, camsim
// on a pseudo-terminal named in work/system.ini, and runs of the real binary
// with stdout and stderr caught in files.
//
// For test targets that define SNAP_PATH (the tarvik-snap binary) and link
// tarvik_camsim_testutil and tarvik_process_testutil.
#pragma once

#include "camsim_process.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef SNAP_PATH
#error "SNAP_PATH must name the tarvik-snap binary"
#endif

namespace snaptest {

struct SnapRun {
    int status = -1;                             // exit status; -1 when it did not exit normally
    int signal = 0;                              // the signal that ended it, if any
    std::chrono::steady_clock::time_point ended; // when the test saw it end
    std::string out;
    std::string err;
};

class SnapFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty()) << "no temporary directory";
        root = tmp_.path();
        work = root / "work";
        dump = root / "dump";
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(dump);
    }

    // Starts camsim with `args`, dumping what it serves into `dump`, and
    // names its port in work/system.ini.
    void StartCamera(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--dump", dump.string()});
        ASSERT_TRUE(camsim.Start(args));
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port()));
    }

    // Runs tarvik-snap in `work`; a run still going at the deadline is
    // killed and fails the test. fileSizeLimit > 0 puts RLIMIT_FSIZE on it.
    SnapRun Run(const std::vector<std::string>& args,
                std::chrono::milliseconds deadline = std::chrono::seconds(30),
                std::uint64_t fileSizeLimit = 0,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
        testutil::RunOptions options;
        options.workDir = work;
        options.outFile = root / "out.txt";
        options.errFile = root / "err.txt";
        options.deadline = deadline;
        options.poll = poll;
        options.fileSizeLimit = fileSizeLimit;
        const testutil::ProgramResult p = testutil::RunProgram(SNAP_PATH, args, options);
        SnapRun r;
        if (!p.started)
            ADD_FAILURE() << "fork failed";
        else if (p.timedOut)
            ADD_FAILURE() << "tarvik-snap did not end within " << deadline.count() << " ms";
        r.status = p.exitCode;
        r.signal = p.signal;
        r.ended = p.ended;
        r.out = testutil::ReadFile(options.outFile);
        r.err = testutil::ReadFile(options.errFile);
        return r;
    }

private:
    testutil::TempDir tmp_; // removed last, once camsim (dumping into it) has stopped

protected:
    std::filesystem::path root, work, dump;
    CamSimProcess camsim;
};

} // namespace snaptest
