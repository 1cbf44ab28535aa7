/*
 * Starts the simulator with fork and execv, reads its port through a pipe on its standard output
 * and ends it with signals; the free functions write the settings file that names a port and parse
 * the stats and log files. A child is held while pid_ is not negative, and pid_, out_ and port_
 * are reset together once it has been reaped. Start calls Stop first and again when it fails after
 * the fork, so one object holds at most one child.
 */
#include "camsim_process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef CAMSIM_PATH
#error "CAMSIM_PATH must name the camsim binary"
#endif

namespace {
using Clock = std::chrono::steady_clock;
}

CamSimProcess::CamSimProcess() : program_(CAMSIM_PATH) {}

CamSimProcess::~CamSimProcess() {
    Stop();
}

bool CamSimProcess::Start(const std::vector<std::string>& args,
                          std::chrono::milliseconds deadline) {
    Stop();
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copy dup2 makes on
    // standard output does not carry the flag and so survives execv.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls, since the test may run threads.
    std::vector<std::string> argvStore;
    argvStore.push_back(program_);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // camsim keeps time like a wire unless told otherwise; a test that does
    // not look at time runs unpaced, so that the suite takes minutes, not
    // hours. A test of the wire's timing passes --pace itself.
    if (!keepDefaultPace_ && std::find(args.begin(), args.end(), "--pace") == args.end()) {
        argvStore.push_back("--pace");
        argvStore.push_back("off");
    }
    // The pointers are taken only once argvStore is complete, since a later push_back could move
    // the strings they point into.
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child has gone, so a failed
    // execv shows at once and not only at the deadline.
    close(fds[1]);
    pid_ = pid;
    out_ = fds[0];

    std::string text;
    auto end = Clock::now() + deadline;
    // Output arrives in pieces of any size, so text keeps what is not yet consumed and whole lines
    // are taken from it before more is read. "PORT pts/4" gives "pts/4"; other lines are dropped.
    for (;;) {
        auto nl = text.find('\n');
        if (nl != std::string::npos) {
            std::string line = text.substr(0, nl);
            if (line.compare(0, 5, "PORT ") == 0 && line.size() > 5) {
                port_ = line.substr(5);
                return true;
            }
            text.erase(0, nl + 1);
            continue;
        }
        // Worked out anew each round, so that other output or an interrupted poll does not
        // lengthen the total wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[256];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            break; // ended before it was ready
        text.append(buf, static_cast<size_t>(n));
    }
    std::fprintf(stderr, "CamSimProcess: camsim did not report its port\n");
    Stop();
    return false;
}

// True means the child is reaped and its pid must not be used again. Without wait, false also
// covers a child that is still running.
bool CamSimProcess::Reap(bool wait, int* status) {
    for (;;) {
        pid_t r = waitpid(pid_, status, wait ? 0 : WNOHANG);
        if (r == pid_)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool CamSimProcess::WaitExit(std::chrono::milliseconds deadline, int* exitCode) {
    if (pid_ < 0)
        return false;
    auto end = Clock::now() + deadline;
    int status = 0;
    // Polls every 10 ms. On a timeout nothing is reset, so Stop can still signal the same pid.
    while (!Reap(false, &status)) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    port_.clear();
    return true;
}

bool CamSimProcess::Stop(std::chrono::milliseconds deadline) {
    if (pid_ < 0)
        return true;
    bool clean = false;
    kill(pid_, SIGTERM);
    int code = -1;
    // A child ended by the signal itself yields code -1 and so does not count as clean; only a
    // normal exit with 0 does.
    if (WaitExit(deadline, &code)) {
        clean = code == 0;
    } else {
        std::fprintf(stderr, "CamSimProcess: camsim ignored SIGTERM; killing it\n");
        kill(pid_, SIGKILL);
        int status = 0;
        // This wait has no deadline, because SIGKILL cannot be caught or ignored.
        Reap(true, &status);
        pid_ = -1;
        if (out_ >= 0)
            close(out_);
        out_ = -1;
        port_.clear();
    }
    return clean;
}

bool WriteSystemIni(const std::string& dir, const std::string& port,
                    const std::vector<std::string>& extraLines) {
    std::ofstream out(dir + "/system.ini", std::ios::binary | std::ios::trunc);
    out << "[comms]\n"
        << "Port=" << port << "\n";
    for (const auto& line : extraLines)
        out << line << "\n";
    // Closing first flushes the buffer, so that a late write error shows in the stream's state.
    out.close();
    return static_cast<bool>(out);
}

double CamSimStats::Number(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty())
        return std::nan("");
    char* end = nullptr;
    double v = std::strtod(it->second.c_str(), &end);
    // The whole text must be consumed: "12.5" gives 12.5, while "12x" and "null" stop early and
    // give NaN.
    return *end ? std::nan("") : v;
}

std::string CamSimStats::Text(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? "" : it->second;
}

bool ReadCamSimStats(const std::string& path, CamSimStats* stats) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The parser's cursor, shared by both lambdas and the loop below.
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    // Expects the cursor on the opening quote and leaves it just past the closing one. A backslash
    // is dropped and the next character kept as it stands, so an escaped quote does not end the
    // string.
    auto string = [&](std::string* out) {
        if (i >= text.size() || text[i] != '"')
            return false;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && ++i >= text.size())
                return false;
            *out += text[i];
        }
        if (i >= text.size())
            return false;
        ++i;
        return true;
    };
    // Filled apart from *stats, which therefore stays untouched when parsing fails.
    CamSimStats result;
    skip();
    if (i >= text.size() || text[i++] != '{')
        return false;
    for (;;) {
        skip();
        // An empty object is accepted only before the first field, so a comma before the closing
        // brace is refused.
        if (i < text.size() && text[i] == '}' && result.fields.empty())
            break;
        std::string key, value;
        if (!string(&key))
            return false;
        skip();
        if (i >= text.size() || text[i++] != ':')
            return false;
        skip();
        if (i < text.size() && text[i] == '"') {
            if (!string(&value))
                return false;
        } else {
            // A bare value runs to a comma, brace or white space; whether it is a number is left
            // to Number.
            while (i < text.size() && text[i] != ',' && text[i] != '}' &&
                   !std::isspace(static_cast<unsigned char>(text[i])))
                value += text[i++];
            if (value.empty())
                return false;
        }
        result.fields[key] = value;
        skip();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == '}')
            break;
        return false;
    }
    ++i;
    skip();
    // Anything but white space after the closing brace makes the file invalid.
    if (i != text.size())
        return false;
    *stats = std::move(result);
    return true;
}

std::vector<std::string> CamSimLogLines(const std::string& path, const std::string& kind) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string stamp, word;
        if (!(words >> stamp >> word) || word != kind)
            continue;
        std::string rest;
        // A line with nothing after its kind still counts and adds an empty string.
        std::getline(words >> std::ws, rest);
        lines.push_back(rest);
    }
    return lines;
}
