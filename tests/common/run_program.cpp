#include "run_program.h"

#include "wait_for.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvik-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr)
        path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace {

// Our environment with `overrides` set: built before fork, since the child
// may not allocate.
std::vector<std::string>
ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || entry.rfind(o.first + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& o : overrides)
        env.push_back(o.first + "=" + o.second);
    return env;
}

} // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
    // Everything the child needs is made here: after fork it only makes
    // system calls.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = ChildEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string outPath = options.outFile.empty() ? "/dev/null" : options.outFile.string();
    const std::string errPath = options.errFile.empty() ? "/dev/null" : options.errFile.string();
    const bool sameFile = outPath == errPath;
    const std::string dir = options.workDir.string();
    const rlim_t limit = static_cast<rlim_t>(options.fileSizeLimit);

    const std::vector<int> closed = options.closedDescriptors;
    int brokenPipe[2] = {-1, -1};
    if (options.stdoutBrokenPipe && pipe(brokenPipe) != 0)
        return ProgramResult{};
    if (brokenPipe[0] >= 0)
        close(brokenPipe[0]); // nobody will ever read it

    ProgramResult r;
    pid_t pid = fork();
    if (pid < 0) {
        if (brokenPipe[1] >= 0)
            close(brokenPipe[1]);
        r.ended = std::chrono::steady_clock::now();
        return r;
    }
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = sameFile ? o : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || (!dir.empty() && chdir(dir.c_str()) != 0))
            _exit(126);
        dup2(brokenPipe[1] >= 0 ? brokenPipe[1] : o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        if (o > STDERR_FILENO)
            close(o);
        if (e > STDERR_FILENO && e != o)
            close(e);
        if (brokenPipe[1] > STDERR_FILENO)
            close(brokenPipe[1]);
        for (int fd : closed)
            close(fd);
        if (limit > 0) {
            signal(SIGXFSZ, SIG_DFL);
            rlimit lim{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (brokenPipe[1] >= 0)
        close(brokenPipe[1]);
    r.started = true;
    int wstatus = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; },
                               options.deadline, options.poll);
    r.ended = std::chrono::steady_clock::now();
    if (!ended) {
        r.timedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    } else if (WIFEXITED(wstatus)) {
        r.exitCode = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
    return r;
}

} // namespace testutil
