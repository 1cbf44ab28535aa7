// Running the real program in a test: a scratch working directory, and a
// child process started there whose exit is waited for with a deadline.
//
// Error contract: nothing throws. Start() returns null when the program
// could not be started; WaitExit() returns no value when the deadline
// passed. A child still running when its object goes is stopped (SIGTERM,
// then SIGKILL) by its own process id.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

// A fresh directory under the system's temp dir, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies the project's resource folder into `dir`/resource.
void CopyResources(const std::filesystem::path& from, const std::filesystem::path& dir);

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& text);

// How a child ended: its exit status, or the signal that killed it.
struct ExitResult {
    bool signalled = false;
    int code = 0; // exit status, or signal number when signalled
};

class ChildProcess {
public:
    // Starts `program` with `args` in `workDir`; stdout and stderr go to a
    // file that Output() reads.
    static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& workDir);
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
