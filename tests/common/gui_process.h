// Running the real program in a test: a child process started in a scratch
// working directory (TempDir, from run_program.h) whose exit is waited for
// with a deadline while the test goes on.
//
// Error contract: nothing throws. Start() returns null when the program
// could not be started; WaitExit() returns no value when the deadline
// passed. A child still running when its object goes is stopped (SIGTERM,
// then SIGKILL) by its own process id.
#pragma once

#include "run_program.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

// Copies the project's resource folder into `dir`/resource.
void CopyResources(const std::filesystem::path& from, const std::filesystem::path& dir);

// How a child ended: its exit status, or the signal that killed it.
struct ExitResult {
    bool signalled = false;
    int code = 0; // exit status, or signal number when signalled
};

class ChildProcess {
public:
    // Starts `program` with `args` in `workDir`; stdout and stderr go to a
    // file that Output() reads. `closed` lists standard descriptors (0, 1,
    // 2) to close in the child before the program runs.
    static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& workDir,
                                               const std::vector<int>& closed = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    std::optional<ExitResult> WaitExit(std::chrono::milliseconds deadline);
    std::string Output() const;

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    std::optional<ExitResult> result_;
    std::filesystem::path outputFile_;
};

} // namespace testutil
