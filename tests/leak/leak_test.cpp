// Leak check of whole captures: tarvik-snap takes a picture from camsim in
// a direct JPEG run, a direct raw run and a board run, and a failing run,
// under LeakSanitizer (in an AddressSanitizer build) or valgrind (otherwise).
// Only definite leaks count: the toolkit's one-time allocations that are
// still reachable at exit are no fault.
#include "camsim_process.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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
        std::string tmpl = (fs::temp_directory_path() / "leak_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override {
        camsim.Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Runs tarvik-snap in root under the leak checker; returns its exit
    // status (-1 when killed or not ended) and fills err with its stderr.
    int RunSnap(const std::vector<std::string>& args, std::string* err) {
        std::vector<std::string> store;
#ifdef LEAK_WITH_VALGRIND
        store = {LEAK_WITH_VALGRIND,
                 "--quiet",
                 "--leak-check=full",
                 "--show-leak-kinds=definite",
                 "--errors-for-leak-kinds=definite",
                 "--error-exitcode=" + std::to_string(kLeakExit),
                 "--suppressions=" LEAK_VALGRIND_SUPP};
#endif
        store.push_back(SNAP_PATH);
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string errPath = (root / "stderr.txt").string();
        const std::string dir = root.string();

        pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            int out = open("/dev/null", O_WRONLY);
            int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || e < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            dup2(out, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            // Leaks on: the test suite's default switches them off.
            setenv(
                "ASAN_OPTIONS",
                ("detect_leaks=1:abort_on_error=0:exitcode=" + std::to_string(kLeakExit)).c_str(),
                1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int wstatus = 0;
        if (!testutil::WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, 60s, 20ms)) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "tarvik-snap did not end within 60 s";
            return -1;
        }
        std::ifstream in(errPath);
        std::ostringstream s;
        s << in.rdbuf();
        *err = s.str();
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }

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
