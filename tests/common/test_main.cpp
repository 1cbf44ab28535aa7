// Shared main for the test binaries: prints a backtrace when a test dies of
// a fatal signal, so a crash in CI shows where it happened.
#include <gtest/gtest.h>

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace {

void OnFatalSignal(int sig) {
    static const char head[] = "\n*** fatal signal, backtrace:\n";
    (void)!write(STDERR_FILENO, head, sizeof head - 1);
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

int main(int argc, char** argv) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(sig, OnFatalSignal);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
