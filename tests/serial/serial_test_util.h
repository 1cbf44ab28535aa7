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

} // namespace serialtest
