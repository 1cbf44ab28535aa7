// Runs the camera simulator camsim as a child process for a test: started,
// waited for until it prints its port, stopped by its own process id.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CamSimProcess {
public:
    CamSimProcess(); // the simulator built with the tests
    // The simulator at `program` instead of the one built with the tests
    // (an installed copy).
    explicit CamSimProcess(std::string program) : program_(std::move(program)) {}
    ~CamSimProcess();
    CamSimProcess(const CamSimProcess&) = delete;
    CamSimProcess& operator=(const CamSimProcess&) = delete;

    // Starts camsim with args (without the program name) and waits until it
    // prints "PORT <name>". False when it cannot be started, ends first, or
    // says nothing within the deadline; it is stopped again in that case.
    // Unless args hold --pace, camsim runs unpaced (--pace off): most tests
    // do not look at time, and the modelled wire would make the suite slow.
    bool Start(const std::vector<std::string>& args,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // The next Start leaves the pace to camsim's own default.
    void KeepDefaultPace() { keepDefaultPace_ = true; }

    // The value for Port= in system.ini, e.g. "pts/4"; empty before Start.
    const std::string& Port() const { return port_; }
    // The device path, e.g. "/dev/pts/4".
    std::string DevicePath() const { return "/dev/" + port_; }
    pid_t Pid() const { return pid_; }

    // SIGTERM, then waits up to the deadline, then SIGKILL. True when the
    // simulator ended by itself with status 0 (or was not running).
    bool Stop(std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // Waits for the simulator to end by itself (the hang-up fault). True
    // when it ended within the deadline; *exitCode gets its exit status
    // (-1 when killed by a signal).
    bool WaitExit(std::chrono::milliseconds deadline, int* exitCode);

private:
    bool Reap(bool wait, int* status);

    std::string program_;
    pid_t pid_ = -1;
    int out_ = -1; // read end of the child's stdout
    std::string port_;
    bool keepDefaultPace_ = false;
};

// Writes dir/system.ini with a [comms] section holding Port=<port> and then
// extraLines as given (e.g. "Connection=Modem"). False on a write error.
bool WriteSystemIni(const std::string& dir, const std::string& port,
                    const std::vector<std::string>& extraLines = {});

// What camsim writes with --stats FILE when it ends: one flat JSON object
// whose values are numbers, strings or null (see camsim/README.md).
struct CamSimStats {
    // Each value as its text: numbers as written, strings without quotes
    // and escapes, null as "null".
    std::map<std::string, std::string> fields;

    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    // The value as a number; NaN when it is missing, null or not a number.
    double Number(const std::string& key) const;
    // The value's text; "" when it is missing.
    std::string Text(const std::string& key) const;
};

// Reads a stats file. False when it cannot be read or is not such an object.
bool ReadCamSimStats(const std::string& path, CamSimStats* stats);

// The lines of camsim's traffic log (--log) whose kind, the word after the
// time stamp, is `kind` ("rx", "tx", "line", "ack", "refused", "babble",
// ...), each without its time stamp and kind: for "line", e.g.
// "38400 8N1 rtscts=0 ixon=0 ixoff=0 parodd=0 cmspar=0".
std::vector<std::string> CamSimLogLines(const std::string& path, const std::string& kind);
