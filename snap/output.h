// An output stream of tarvik-snap (stdout, stderr, --help's text).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>

// The name every line tarvik-snap writes on stderr starts with.
inline constexpr char kProgram[] = "tarvik-snap";

// One of our output streams. Every write is flushed at once (progress must
// show while the run goes on) and the first failure is remembered with its
// cause: a full disk or a closed pipe must not pass as a run that reported
// everything. SIGPIPE is ignored, so a closed pipe shows here as EPIPE.
class Output {
public:
    explicit Output(FILE* file) : file_(file) {}

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int n = std::vfprintf(file_, format, args);
        va_end(args);
        Check(n >= 0 && std::fflush(file_) == 0);
    }

    // Flushes what is left; true when every write so far went through.
    bool Finish() {
        Check(std::fflush(file_) == 0 && !std::ferror(file_));
        return error_ == 0;
    }

    int Error() const { return error_; }
    FILE* File() const { return file_; }

private:
    void Check(bool ok) {
        if (!ok && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    }

    FILE* file_;
    int error_ = 0;
};
