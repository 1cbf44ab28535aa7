// Shared pieces of the fuzz targets: a port device that plays the fuzz input
// as the line, a quiet log, and a private working directory.
//
// The targets run the product's own code over gComm; only the device under
// it is replaced. LLVMFuzzerInitialize, defined once in fuzz_support.cpp,
// calls fuzz::Setup(); each target calls fuzz::OpenPort() for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/event.h>

#include "progress.h"

namespace fuzz {

// Initialises the toolkit, sends its log to a sink that formats and drops
// every message (the formatting is still exercised), and makes a fresh
// temporary directory (removed at exit) for the product's files. Safe to
// call more than once.
void Setup();

// Makes that directory the working directory while it lives, so picture
// and settings files never land in the caller's directory; the fuzzer's
// own relative paths (corpus, findings) stay valid outside it.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
};

// The line as the device sees it: Read hands out the next bytes of the
// input; once they are used up every read runs into its time-out at once
// (returns true with fewer bytes, as a real time-out does). Writes are all
// accepted and kept, so a target can look at what went out.
struct Line {
    std::vector<uint8_t> input;
    size_t pos = 0;
    // Positions in input where the line falls quiet once: the read that
    // reaches one gets nothing (a time-out), the next goes on.
    std::vector<size_t> quiet;
    std::vector<uint8_t> written;
    unsigned purges = 0;
};

// Opens gComm with a device playing `line` (which must outlive the port's
// use). No settings file is read unless `settingsFile` is given. Returns
// Open's result.
int OpenPort(Line& line, uint32_t speed, uint8_t connection, const std::string& settingsFile = "");

// Collects the progress messages a capture run posts.
class ProgressLog : public wxEvtHandler {
public:
    ProgressLog();
    // Delivers everything queued and returns the messages in order.
    std::vector<Progress> Messages();

private:
    std::vector<Progress> messages;
};

// Size of a file in the working directory, -1 when missing.
long FileSize(const char* name);

// Whole-file write and read in the working directory ("" when missing).
void WriteFile(const char* name, const std::string& bytes);
std::string ReadFile(const char* name);

// What an earlier, good run left in "picture.jpg" or "picture.raw".
extern const std::string kOldPicture;

} // namespace fuzz
