// Shared pieces of the serial tests: a private working directory holding
// "system.ini", a capture of the toolkit's log, and a scripted peer on the
// master side of a pseudo-terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <wx/log.h>

#include "pty.h"

namespace serialtest {

// Makes a fresh temporary directory the working directory for the life of
// the object (Open reads "system.ini" from there).
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    void WriteIni(const std::string& text) const;
    void RemoveIni() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string old_;
};

// Collects what goes to the toolkit's log while it lives.
class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;
    std::string Text() const;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    wxLog* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The peer on the master side of a pseudo-terminal. Bytes received are
// logged; each complete command (ending in CR LF, or "+++") is handed to the
// script, whose chunks are sent back, each after its delay.
struct Chunk {
    int delayMs;
    std::string bytes;
};
using Script = std::function<std::vector<Chunk>(const std::string& command, int seen)>;

class ScriptedPeer {
public:
    explicit ScriptedPeer(Script script = nullptr);
    ~ScriptedPeer();
    bool ok() const { return pty_.master >= 0; }
    const PtyPair& pty() const { return pty_; }
    void SetScript(Script script);
    std::string Received() const;
    // Waits until at least n bytes have been received (deadline 5 s).
    bool WaitReceived(size_t n) const;
    // Sends bytes from the peer now.
    void Send(const std::string& bytes);
    // Closes the master end: the port sees a hang-up.
    void Hangup();

private:
    void Run();
    bool SleepUnlessStopped(int ms);

    PtyPair pty_;
    Script script_;
    mutable std::mutex mutex_;
    std::condition_variable stopCv_;
    bool stop_ = false;
    std::string received_;
    std::thread thread_;
};

// Opens path read-write as an ordinary user would: in a child process that
// has given up root (as "nobody") when the tests run as root, directly
// otherwise. Returns 0 when the open succeeded, else its errno.
int OpenAsOrdinaryUser(const std::string& path);

// Runs fn in a child process as an ordinary user (see above) and returns
// the text it hands back; fn's result goes through a pipe. Empty text and
// ok false when the child could not run or drop its privileges.
std::string RunAsOrdinaryUser(const std::function<std::string()>& fn, bool& ok);

// A child process that opens a port through the port layer and holds it
// until it is killed: another program holding the port.
class PortHolderProcess {
public:
    PortHolderProcess() = default;
    ~PortHolderProcess();
    PortHolderProcess(const PortHolderProcess&) = delete;
    PortHolderProcess& operator=(const PortHolderProcess&) = delete;
    // Starts the child and waits (deadline 5 s) until it reports that the
    // port is open. False when it could not open it.
    bool Start(const std::string& portName);
    // SIGKILL, as a crash or an impatient user would, and reaps the child.
    void Kill();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

} // namespace serialtest
