/*
 * Runs a program as a child process with its output collected in a temporary file, and remembers
 * how it ended. Running does the reaping and stores the result; WaitExit and the destructor build
 * on it, so the exit status is collected in one place.
 */
#include "gui_process.h"

#include "wait_for.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

namespace fs = std::filesystem;

// Throws when the copy fails, which includes a file already present at the target.
void CopyResources(const fs::path& from, const fs::path& dir) {
    fs::copy(from, dir / "resource", fs::copy_options::recursive);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const fs::path& workDir,
                                                  const std::vector<int>& closed) {
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    std::string tmpl = (fs::temp_directory_path() / "tarvik-out-XXXXXX").string();
    int outFd = mkstemp(tmpl.data());
    if (outFd < 0)
        return nullptr;
    // Set before the fork, so that the destructor removes the file on a failed fork too.
    child->outputFile_ = tmpl;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string dir = workDir.string();

    pid_t pid = fork();
    if (pid < 0) {
        close(outFd);
        return nullptr;
    }
    if (pid == 0) {
        // Both copies share one file offset, so the two streams do not overwrite each other.
        dup2(outFd, STDOUT_FILENO);
        dup2(outFd, STDERR_FILENO);
        close(outFd);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // Comes after the redirection, so closed may name 1 or 2 to run the program without that
        // stream. A relative program path is resolved in workDir, because chdir has already
        // happened.
        for (int fd : closed)
            close(fd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outFd);
    child->pid_ = pid;
    return child;
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        kill(pid_, SIGTERM);
        if (!WaitExit(std::chrono::seconds(3))) {
            kill(pid_, SIGKILL);
            WaitExit(std::chrono::seconds(3));
        }
    }
    std::error_code ec;
    if (!outputFile_.empty())
        fs::remove(outputFile_, ec);
}

bool ChildProcess::Running() {
    // Once a result is stored, waitpid is not called again, as the pid may by then belong to
    // another process.
    if (pid_ <= 0 || result_)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        if (WIFSIGNALED(status))
            result_ = ExitResult{true, WTERMSIG(status)};
        else
            result_ = ExitResult{false, WEXITSTATUS(status)};
        return false;
    }
    return r == 0;
}

std::optional<ExitResult> ChildProcess::WaitExit(std::chrono::milliseconds deadline) {
    WaitFor([&] { return !Running(); }, deadline);
    // Empty when the child is still running at the deadline.
    return result_;
}

std::string ChildProcess::Output() const {
    return ReadFile(outputFile_);
}

} // namespace testutil
