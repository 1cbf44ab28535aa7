// A capture test with camsim on the other end of the line: traffic log and
// served pictures go to the test's own directory.
#pragma once

#include "camsim_process.h"
#include "capture_fixture.h"
#include "wait_for.h"

#include <sys/stat.h>

namespace capturetest {

class CamsimTest : public WorkDirTest {
protected:
    // Starts camsim with args plus its log and dump options and writes
    // system.ini naming its port.
    void StartCamsim(std::vector<std::string> args) {
        ASSERT_EQ(mkdir((dir + "/served").c_str(), 0755), 0);
        args.insert(args.end(), {"--log", LogPath(), "--dump", dir + "/served"});
        ASSERT_TRUE(camsim.Start(args));
        ASSERT_TRUE(WriteSystemIni(dir, camsim.Port()));
    }
    void TearDown() override {
        gComm.Close();
        camsim.Stop();
        WorkDirTest::TearDown();
    }
    std::string LogPath() const { return dir + "/camsim.log"; }
    std::string Served(const char* name) const { return dir + "/served/" + name; }

    // What camsim received, once it has logged at least `atLeast` bytes (the
    // last frames of a run may still be on their way into the log).
    Bytes Received(size_t atLeast) {
        Bytes rx;
        testutil::WaitFor(
            [&] {
                rx = LoggedBytes(LogPath(), "rx");
                return rx.size() >= atLeast;
            },
            std::chrono::seconds(3));
        return rx;
    }

    CamSimProcess camsim;
};

} // namespace capturetest
