#include "serial_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <unistd.h>
#include <wx/init.h>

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
    lines_.push_back(msg.ToStdString());
}

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    if (!OpenPty(pty_))
        return;
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    {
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
        Script script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, static_cast<size_t>(n));
            script = script_;
        }
        pending.append(buf, static_cast<size_t>(n));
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

} // namespace serialtest
