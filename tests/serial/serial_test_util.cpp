/*
 * Gives the serial tests their surroundings: a private working directory, a log capture, a
 * scripted far end of a pseudo-terminal, and child processes that run without root or hold a port.
 * The peer's reader thread and the test thread share the script, the received bytes and the stop
 * flag under one mutex, and scripted replies leave through the same Send that tests call. The
 * child helpers share one pattern: make a pipe, fork, read the answer against a deadline, then
 * reap the child.
 */
#include "serial_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <wx/init.h>

#include "port.h"

#include "wait_for.h"

namespace serialtest {

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<wxInitializer> init_;
};

// The initialiser runs before main, so the environment is registered before the tests start. The
// framework owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const gWxEnv =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace

WorkDir::WorkDir() {
    char tmpl[] = "/tmp/tarvik-serial-XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir)
        throw std::runtime_error("mkdtemp failed");
    path_ = dir;
    old_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
    // The error_code overloads keep the destructor from throwing. Stepping back to old_ first
    // avoids leaving the process in a deleted directory.
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
}

void WorkDir::WriteIni(const std::string& text) const {
    std::ofstream f(path_ + "/system.ini", std::ios::binary | std::ios::trunc);
    f << text;
}

void WorkDir::RemoveIni() const {
    std::filesystem::remove(path_ + "/system.ini");
}

LogCapture::LogCapture() {
    previous_ = wxLog::SetActiveTarget(this);
}

LogCapture::~LogCapture() {
    wxLog::SetActiveTarget(previous_);
}

std::string LogCapture::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& l : lines_)
        all += l + "\n";
    return all;
}

void LogCapture::DoLogTextAtLevel(wxLogLevel, const wxString& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(msg.utf8_string()); // whatever the locale: messages may hold "…"
}

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    if (!OpenPty(pty_))
        return;
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    {
        // Set under the mutex so that a wait in SleepUnlessStopped cannot miss it between its
        // check and its sleep. The lock must be released before the join, because Run takes it
        // too, and the join must come before the descriptors are closed.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopCv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    ClosePty(pty_);
}

void ScriptedPeer::SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

std::string ScriptedPeer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool ScriptedPeer::WaitReceived(size_t n) const {
    return testutil::WaitFor([&] { return Received().size() >= n; }, std::chrono::seconds(5));
}

void ScriptedPeer::Send(const std::string& bytes) {
    // Not recursive: callers, Run included, must not hold the mutex here. After Hangup the master
    // is -1 and the bytes are dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    if (pty_.master >= 0)
        (void)!write(pty_.master, bytes.data(), bytes.size());
}

void ScriptedPeer::Hangup() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pty_.master >= 0) {
        close(pty_.master);
        pty_.master = -1;
    }
}

bool ScriptedPeer::SleepUnlessStopped(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for gives the predicate's value, so the result is true when the whole delay passed and
    // false as soon as stop_ is set.
    return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void ScriptedPeer::Run() {
    std::string pending;
    std::map<std::string, int> seen;
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            fd = pty_.master;
        }
        if (fd < 0) {
            if (!SleepUnlessStopped(10))
                return;
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            continue;
        // Copied under the lock and called outside it, since Send needs the same mutex. SetScript
        // therefore affects later reads, not a reply under way.
        Script script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, static_cast<size_t>(n));
            script = script_;
        }
        pending.append(buf, static_cast<size_t>(n));
        // A command may come in pieces: "AT\r" and then "\n" make one "AT\r\n". Only the tail of
        // the gathered bytes is tested.
        bool complete =
            (pending.size() >= 2 && pending.compare(pending.size() - 2, 2, "\r\n") == 0) ||
            (pending.size() >= 3 && pending.compare(pending.size() - 3, 3, "+++") == 0);
        if (!complete)
            continue;
        std::string command = pending;
        pending.clear();
        int count = ++seen[command];
        if (!script)
            continue;
        for (const Chunk& c : script(command, count)) {
            if (c.delayMs > 0 && !SleepUnlessStopped(c.delayMs))
                return;
            Send(c.bytes);
        }
    }
}

namespace {

// In a forked child: gives up root for "nobody". False when that failed.
bool DropPrivileges() {
    if (geteuid() != 0)
        return true;
    const passwd* pw = getpwnam("nobody");
    const uid_t uid = pw ? pw->pw_uid : 65534;
    const gid_t gid = pw ? pw->pw_gid : 65534;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() != 0;
}

// Reads what a child writes until it closes its end or `most` bytes have
// come (deadline 10 s).
std::string ReadAll(int fd, size_t most = std::string::npos) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.size() < most) {
        // Worked out afresh each turn from a fixed end, so neither a trickle of bytes nor an
        // interrupted poll extends the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[512];
        ssize_t n = read(fd, buf, std::min(sizeof buf, most - text.size()));
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

std::string RunAsOrdinaryUser(const std::function<std::string()>& fn, bool& ok) {
    ok = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!DropPrivileges())
            _exit(2);
        const std::string text = fn();
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    // While the parent kept its own copy of the write end, ReadAll would see no end of file and
    // would wait out its deadline.
    close(fds[1]);
    // Read before waitpid: a child whose text overfills the pipe blocks in write until someone
    // drains it.
    std::string text = ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return text;
}

int OpenAsOrdinaryUser(const std::string& path) {
    bool ok = false;
    std::string text = RunAsOrdinaryUser(
        [&] {
            int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            // Taken before close, which may change errno. Zero stands for success, so -1 stays
            // free for a child that failed.
            int e = fd < 0 ? errno : 0;
            if (fd >= 0)
                close(fd);
            return std::to_string(e);
        },
        ok);
    return ok ? std::atoi(text.c_str()) : -1;
}

PortHolderProcess::~PortHolderProcess() {
    Kill();
}

bool PortHolderProcess::Start(const std::string& portName) {
    Kill();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        auto device = CreatePortDevice();
        const char ok = device->Open(portName.c_str()) ? '1' : '0';
        (void)!write(fds[1], &ok, 1);
        for (;;)
            pause(); // holds the port until killed
    }
    close(fds[1]);
    pid_ = pid;
    // Asks for one byte only, because the child keeps its write end open and end of file would not
    // come while it lives.
    const std::string answer = ReadAll(fds[0], 1);
    close(fds[0]);
    if (answer != "1") {
        Kill();
        return false;
    }
    return true;
}

void PortHolderProcess::Kill() {
    // Guards kill as well as repeated calls: a pid of -1 would signal every process the user may
    // signal, and 0 the caller's own group.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace serialtest
