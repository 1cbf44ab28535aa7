// Scratch files and one-shot runs of a real program for tests: a temporary
// directory, whole-file reads and writes, and a child run to its end with
// stdout and stderr caught in files and a deadline on the wait.
//
// Error contract: nothing throws. TempDir leaves path() empty when no
// directory could be made. ReadFile gives "" for a file that cannot be read.
// RunProgram says how the child ended in its result: started false when it
// could not be forked; timedOut true when it was still running at the
// deadline, in which case it has been killed (SIGKILL) and reaped. A child
// that cannot set itself up (files, working directory, limit) exits 126 or
// 125 before running the program, and 127 when the program cannot be run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& text);

struct RunOptions {
    std::filesystem::path workDir; // the child's working directory; empty: ours
    // Where stdout and stderr go (truncated first); empty: /dev/null. The
    // same path for both gives one file with both streams in order.
    std::filesystem::path outFile;
    std::filesystem::path errFile;
    std::chrono::milliseconds deadline{30000};
    // How often the end is looked for: the precision of `ended`.
    std::chrono::milliseconds poll{20};
    // Above 0: RLIMIT_FSIZE on the child, with SIGXFSZ at its default
    // action as a shell's "ulimit -f" leaves it.
    std::uint64_t fileSizeLimit = 0;
    // Standard descriptors (0, 1, 2) closed in the child before it runs the
    // program, as a service manager or `>&-` in a script leaves them.
    std::vector<int> closedDescriptors;
    // Standard output a pipe whose reading end is already closed (a reader
    // that went away, as `| head -1` does), with SIGPIPE at its default
    // action as a shell leaves it. outFile is then not used.
    bool stdoutBrokenPipe = false;
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> env;
};

struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // the exit status when the child exited; -1 otherwise
    int signal = 0;    // the signal that ended it, when one did (not the deadline's)
    // When the wait saw the child end (or gave up on it).
    std::chrono::steady_clock::time_point ended;
};

// Runs `program` (a path) with `args` and waits for it to end.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options);

} // namespace testutil
