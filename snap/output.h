// An output stream of tarvik-snap (stdout, stderr, --help's text).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The name every line tarvik-snap writes on stderr starts with.
inline constexpr char kProgram[] = "tarvik-snap";

// One of our output streams. Every write is flushed at once (progress must
// show while the run goes on) and the first failure is remembered with its
// cause: a full disk or a closed pipe must not pass as a run that reported
// everything. SIGPIPE is ignored, so a closed pipe shows here as EPIPE.
//
// A failed standard output is told in one wording for every command
// (TellFailure): "tarvik-snap: cannot write to standard output: <cause>",
// then what comes of it; the command's exit status is then 74 (a
// production run's at its end, the others' at once).
class Output {
public:
    explicit Output(FILE* file) : file_(file) {}

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        errno = 0;
        const int n = std::vfprintf(file_, format, args);
        va_end(args);
        Check(n >= 0 && std::fflush(file_) == 0);
    }

    // Writes `text` as it is and flushes.
    void Put(const char* text) {
        errno = 0;
        Check(std::fputs(text, file_) >= 0 && std::fflush(file_) == 0);
    }

    // Flushes what is left; true when every write so far went through.
    bool Finish() {
        errno = 0;
        Check(std::fflush(file_) == 0 && !std::ferror(file_));
        return error_ == 0;
    }

    // Says on stderr, once, that this stream failed and why, followed by
    // `consequence` when given ("cannot write to standard output: Broken
    // pipe; the live view stops"). Nothing while it has not failed.
    void TellFailure(const char* consequence = nullptr) {
        if (error_ == 0 || told_)
            return;
        told_ = true;
        std::fprintf(stderr, "%s: cannot write to %s: %s%s%s\n", kProgram,
                     file_ == stdout ? "standard output" : "standard error",
                     std::strerror(error_), consequence ? "; " : "",
                     consequence ? consequence : "");
        std::fflush(stderr);
    }

    int Error() const { return error_; }
    bool Failed() const { return error_ != 0; }
    FILE* File() const { return file_; }

private:
    void Check(bool ok) {
        if (!ok && error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    }

    FILE* file_;
    int error_ = 0;
    bool told_ = false;
};
