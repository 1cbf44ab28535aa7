// Faults in whole captures through the real console program, tarvik-snap,
// against camsim: the camera falling silent in the middle of a picture (the
// run sits out exactly its read time-out, then fails with the received part
// on disk), and a file size limit that stops the picture file part way.
#include "camsim_process.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef SNAP_PATH
#error "SNAP_PATH must name the tarvik-snap binary"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Milliseconds on CLOCK_MONOTONIC, the clock of camsim's log; steady_clock
// is that clock on Linux.
double NowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Time of the last chunk camsim sent, from its log ("<ms> tx <hex>..."), or
// a negative value when it sent nothing.
double LastSentMs(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    double last = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        double ms = 0;
        std::string dir;
        if (words >> ms >> dir && dir == "tx")
            last = ms;
    }
    return last;
}

struct SnapRun {
    int status = -1;     // exit status; -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, if any
    double endedMs = -1; // NowMs() when the test saw it end
    std::string out;
    std::string err;
};

class SnapFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "snap_fault.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        work = root / "work";
        dump = root / "dump";
        fs::create_directories(work);
        fs::create_directories(dump);
    }
    void TearDown() override {
        camsim.Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void StartCamera(std::vector<std::string> args) {
        args.insert(args.end(), {"--dump", dump.string(), "--log", (root / "camsim.log").string()});
        ASSERT_TRUE(camsim.Start(args));
        ASSERT_TRUE(WriteSystemIni(work.string(), camsim.Port()));
    }

    // Runs tarvik-snap in `work`; fileSizeLimit > 0 puts RLIMIT_FSIZE on
    // it, with SIGXFSZ at its default action as a shell's "ulimit -f" leaves
    // it.
    SnapRun Run(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
                std::chrono::milliseconds deadline = 40s) {
        const std::string outPath = (root / "out.txt").string();
        const std::string errPath = (root / "err.txt").string();
        const std::string dir = work.string();
        std::vector<std::string> store{SNAP_PATH};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        SnapRun r;
        pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return r;
        }
        if (pid == 0) {
            int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            if (fileSizeLimit > 0) {
                signal(SIGXFSZ, SIG_DFL);
                rlimit lim{fileSizeLimit, fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                    _exit(125);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        int wstatus = 0;
        bool ended = testutil::WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; },
                                       deadline, 5ms);
        r.endedMs = NowMs();
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "tarvik-snap did not end within " << deadline.count() << " ms";
        } else if (WIFEXITED(wstatus)) {
            r.status = WEXITSTATUS(wstatus);
        } else if (WIFSIGNALED(wstatus)) {
            r.signal = WTERMSIG(wstatus);
        }
        r.out = ReadAll(outPath);
        r.err = ReadAll(errPath);
        return r;
    }

    // The picture file is the first `size` bytes of what camsim served.
    void ExpectPrefixOfServed(const char* file, const char* served, size_t size) {
        const std::string got = ReadAll(work / file);
        const std::string all = ReadAll(dump / served);
        ASSERT_GT(all.size(), size) << "the picture must be longer than the part kept";
        EXPECT_EQ(got.size(), size);
        EXPECT_TRUE(got == all.substr(0, got.size())) << file << " is not a prefix of " << served;
    }

    fs::path root, work, dump;
    CamSimProcess camsim;
};

std::string LastLine(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

struct RunCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    const char* served;
    size_t unit; // bytes per packet, block or data frame
    int status;  // tarvik-snap's exit status: the run's result
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

const RunCase kDirectJpeg{"DirectJpeg",  {"--direct", "--resolution", "3", "--type", "7"},
                          "picture.jpg", "served.jpg",
                          200,           2};
const RunCase kDirectRaw{"DirectRaw",   {"--direct", "--resolution", "1", "--type", "3"},
                         "picture.raw", "served.raw",
                         200,           2};
const RunCase kBoard{"Board", {"--board"}, "picture.jpg", "served.jpg", 190, 1};

std::string CaseName(const ::testing::TestParamInfo<RunCase>& info) {
    return info.param.name;
}

// ---- the camera falls silent ----------------------------------------------

struct SilenceCase {
    RunCase run;
    int stopAfter;
    double timeoutMs; // the read time-out of that run
};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.run.name;
}

class CameraFallsSilent : public SnapFaultTest,
                          public ::testing::WithParamInterface<SilenceCase> {};

// The run fails only once the line has been quiet for the whole read
// time-out, not sooner and not much later, and the part that came is kept.
TEST_P(CameraFallsSilent, FailsAfterTheReadTimeoutWithThePartOnDisk) {
    const SilenceCase& c = GetParam();
    StartCamera({"--fault", "stop-after=" + std::to_string(c.stopAfter)});
    SnapRun r = Run(c.run.args);
    EXPECT_EQ(r.status, c.run.status) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), "Error");
    ExpectPrefixOfServed(c.run.file, c.run.served, c.run.unit * size_t(c.stopAfter));

    const double lastSent = LastSentMs(root / "camsim.log");
    ASSERT_GT(lastSent, 0);
    const double silence = r.endedMs - lastSent;
    // A little below the time-out for the gap between camsim's write and
    // its log stamp; well above it for a loaded machine.
    EXPECT_GE(silence, c.timeoutMs - 100) << "gave up before the read time-out";
    EXPECT_LT(silence, c.timeoutMs + 2000) << "waited well past the read time-out";
}

// The board's 10 s is slow by nature: one case of it.
INSTANTIATE_TEST_SUITE_P(Runs, CameraFallsSilent,
                         ::testing::Values(SilenceCase{kDirectJpeg, 3, 2000},
                                           SilenceCase{kDirectRaw, 4, 2000},
                                           SilenceCase{kBoard, 2, 10000}),
                         [](const auto& info) { return std::string(info.param.run.name); });

// ---- the disk takes only part of the picture ------------------------------

class FileSizeLimit : public SnapFaultTest, public ::testing::WithParamInterface<RunCase> {};

// With the picture file limited to 1000 bytes, the write that would pass the
// limit fails: the run reports its failure (and the program is not killed
// by the limit's signal), and the bytes that fitted are the picture's first.
TEST_P(FileSizeLimit, RunFailsAndKeepsWhatFitted) {
    const RunCase& c = GetParam();
    constexpr size_t kLimit = 1000;
    StartCamera({});
    SnapRun r = Run(c.args, kLimit);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << " (" << strsignal(r.signal) << ")";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), "Error");
    const std::string got = ReadAll(work / c.file);
    const std::string served = ReadAll(dump / c.served);
    ASSERT_GT(served.size(), kLimit);
    EXPECT_LE(got.size(), kLimit);
    EXPECT_TRUE(got == served.substr(0, got.size())) << c.file << " is not a prefix";
}

INSTANTIATE_TEST_SUITE_P(Runs, FileSizeLimit, ::testing::Values(kDirectJpeg, kDirectRaw, kBoard),
                         CaseName);

} // namespace
