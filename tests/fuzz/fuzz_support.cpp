#include "fuzz_support.h"

#include "comm.h"
#include "capture_open.h"
#include "port.h"
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

// The product pauses with real sleeps: 1000 ms around every modem reply and
// before the board commands, 50-100 ms before each acknowledgement of the
// direct run. A fuzz input would spend seconds asleep, so this binary alone
// replaces the toolkit's pause with one that returns at once. The code under
// test is unchanged; only the passage of time is skipped (the fake device's
// time-outs fire at once too).
void wxMilliSleep(unsigned long) {}

namespace fuzz {

namespace {

class LineDevice : public PortDevice {
public:
    explicit LineDevice(Line& line) : line(line) {}
    bool Open(const char* name) override { return name && std::strlen(name) < Comm::kPortNameSize; }
    bool SetupQueues(uint32_t, uint32_t) override { return true; }
    bool Purge(unsigned) override {
        ++line.purges;
        return true;
    }
    bool GetLineSettings(DeviceLine& s) override {
        s = DeviceLine{};
        return true;
    }
    bool SetLineSettings(const DeviceLine&) override { return true; }
    bool SetTimeouts(uint32_t, uint32_t) override { return true; }
    bool Read(void* buffer, size_t length, size_t& got) override {
        size_t end = line.input.size();
        if (!line.quiet.empty() && line.quiet.front() <= end) {
            if (line.quiet.front() <= line.pos) {
                line.quiet.erase(line.quiet.begin());
                got = 0;
                return true;
            }
            end = line.quiet.front();
        }
        const size_t left = end - line.pos;
        got = length < left ? length : left;
        if (got)
            std::memcpy(buffer, line.input.data() + line.pos, got);
        line.pos += got;
        return true; // short: the time-out ran out
    }
    bool Write(const void* buffer, size_t length, size_t& done) override {
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        line.written.insert(line.written.end(), b, b + length);
        done = length;
        return true;
    }
    void SetDtr(bool) override {}
    void SetRts(bool) override {}
    void Close() override {}

private:
    Line& line;
};

// Formats every message as a real target would, then drops it.
class SinkLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { (void)msg.length(); }
};

std::string gWorkDir; // where the product's files go
std::string gHomeDir; // where the fuzzer keeps its corpus and findings

void RemoveWorkDir() {
    if (gWorkDir.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(gWorkDir, ec);
}

} // namespace

void Setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!wxInitialize()) {
        std::fprintf(stderr, "fuzz: the toolkit failed to initialise\n");
        std::abort();
    }
    // Owned by the log system for the rest of the process.
    delete wxLog::SetActiveTarget(new SinkLog);
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik-fuzz-XXXXXX").string();
    char cwd[4096];
    if (!mkdtemp(tmpl.data()) || !getcwd(cwd, sizeof cwd)) {
        std::fprintf(stderr, "fuzz: no temporary working directory\n");
        std::abort();
    }
    gWorkDir = tmpl;
    gHomeDir = cwd;
    std::atexit(RemoveWorkDir);
}

WorkDir::WorkDir() {
    if (gWorkDir.empty() || chdir(gWorkDir.c_str()) != 0)
        std::abort();
}

WorkDir::~WorkDir() {
    if (chdir(gHomeDir.c_str()) != 0)
        std::abort();
}

int OpenPort(Line& line, uint32_t speed, uint8_t connection, const std::string& settingsFile) {
    gComm.Close();
    gComm.SetDeviceFactory([&line]() { return std::make_unique<LineDevice>(line); });
    // A name that never exists keeps Open on the built-in defaults.
    Settings settings = ReadSettings(settingsFile.empty() ? wxString("no-such-dir/system.ini")
                                                          : wxString(settingsFile));
    if (speed != 0)
        settings.line.speed = speed;
    if (connection != 0)
        settings.line.connection = static_cast<ConnectionType>(connection);
    return gComm.Open(settings.line, settings.modem);
}

ProgressLog::ProgressLog() {
    Bind(
        EVT_CAPTURE_PROGRESS, [this](ProgressEvent& e) { messages.push_back(e.Info()); },
        PROGRESS_EVENT_ID);
}

std::vector<Progress> ProgressLog::Messages() {
    // The application object goes round every handler with queued events
    // until none is left.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    return messages;
}

long FileSize(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

const std::string kOldPicture = "an earlier picture";

void WriteFile(const char* name, const std::string& bytes) {
    FILE* f = std::fopen(name, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::abort();
}

std::string ReadFile(const char* name) {
    std::string out;
    FILE* f = std::fopen(name, "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

} // namespace fuzz

// The same start for every target: libFuzzer calls this once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Setup();
    return 0;
}
