// The line goes away in the middle of a picture: camsim closes its side of
// the pseudo-terminal and exits. The run must fail at once (a hang-up ends a
// read, it is not a silence to sit out), keep what arrived in the ".partial"
// file beside the picture, leave the last good picture untouched, and the
// next capture through a new line must work with the same gComm, closed and
// opened again as the picture command does.
#include "camsim_process.h"
#include "comm_fields.h"
#include "capture_fixture.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

using namespace capturetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

namespace {

struct HangupCase {
    const char* name;
    int boardFlag;
    int resolutionCode;
    int pictureType;
    int hangupAfter;    // packets, blocks or data frames before the line goes
    size_t unit;        // bytes each of them carries
    const char* file;   // picture file in the working directory
    const char* served; // camsim's copy of the picture
    Message result;     // the run's result message
    milliseconds limit; // the read time-out the run would otherwise sit out
};

void PrintTo(const HangupCase& c, std::ostream* os) {
    *os << c.name;
}

class LineHangsUp : public WorkDirTest, public ::testing::WithParamInterface<HangupCase> {
protected:
    void TearDown() override {
        gComm.Close();
        camsim.Stop();
        WorkDirTest::TearDown();
    }

    // A fresh camsim with its dump in dir/<dumpName>, and system.ini naming
    // its port.
    void StartCamsim(const std::string& dumpName, std::vector<std::string> args) {
        ASSERT_EQ(mkdir((dir + "/" + dumpName).c_str(), 0755), 0);
        args.insert(args.end(), {"--dump", dir + "/" + dumpName});
        ASSERT_TRUE(camsim.Start(args));
        ASSERT_TRUE(WriteSystemIni(dir, camsim.Port()));
    }

    // Opens gComm as the picture command does for this run.
    int OpenPort() {
        const HangupCase& c = GetParam();
        return testutil::OpenAsFileSays(gComm, c.boardFlag ? 38400 : 0, c.boardFlag ? RS485 : -1);
    }

    CamSimProcess camsim;
};

TEST_P(LineHangsUp, RunFailsAtOnceKeepsWhatCameAndNextCaptureWorks) {
    const HangupCase& c = GetParam();
    const std::string partial = std::string(c.file) + ".partial";

    // A good picture first.
    StartCamsim("served0", {});
    ASSERT_EQ(OpenPort(), 0);
    std::vector<Message> first = RunCapture(c.boardFlag, c.resolutionCode, c.pictureType);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first[first.size() - 2], (Message{Result(0), "OK"}));
    const Bytes good = ReadFileBytes(c.file);
    ASSERT_EQ(good, ReadFileBytes(dir + "/served0/" + c.served));
    EXPECT_EQ(gComm.Close(), 0);
    EXPECT_TRUE(camsim.Stop());

    StartCamsim("served1", {"--fault", "hangup-after=" + std::to_string(c.hangupAfter)});
    ASSERT_EQ(OpenPort(), 0);

    Recorder recorder;
    CamThread worker(&recorder, Request(c.boardFlag, c.resolutionCode, c.pictureType),
                     wxTHREAD_JOINABLE);
    ASSERT_EQ(worker.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    int exitCode = -1;
    const bool hungUp = camsim.WaitExit(std::chrono::seconds(30), &exitCode);
    const auto lineGone = Clock::now();
    worker.Wait();
    const auto runEnded = Clock::now();
    recorder.Deliver();

    ASSERT_TRUE(hungUp) << "camsim never hung up";
    EXPECT_EQ(exitCode, 3);
    ASSERT_GE(recorder.messages.size(), 2u);
    EXPECT_EQ(std::vector<Message>(recorder.messages.end() - 2, recorder.messages.end()),
              (std::vector<Message>{c.result, {PROGRESS_DONE, ""}}));
    // How soon the run failed is recorded, not compared: a loaded machine
    // can stretch any figure. What shows that a hang-up ends a read at once,
    // rather than being sat out like a silence, is a read with no time-out
    // at all on the gone line: it comes back, where on a quiet line it would
    // wait for ever (Cancel frees it if it does not, failing the test).
    const auto failedAfter = std::chrono::duration_cast<milliseconds>(runEnded - lineGone);
    RecordProperty("failed_after_hangup_ms", int(failedAfter.count()));
    ASSERT_TRUE(gComm.SetReadTimeout(0));
    std::atomic<bool> readEnded{false};
    std::thread reader([&] {
        gComm.ReadByte();
        readEnded = true;
    });
    const bool endedByItself = testutil::WaitFor([&] { return readEnded.load(); }, 20s);
    if (!endedByItself)
        gComm.Cancel();
    reader.join();
    EXPECT_TRUE(endedByItself) << "a read on the hung-up line waited like on a quiet one";

    const Bytes served = ReadFileBytes(dir + "/served1/" + c.served);
    const size_t kept = c.unit * size_t(c.hangupAfter);
    ASSERT_GT(served.size(), kept);
    EXPECT_EQ(ReadFileBytes(partial), Bytes(served.begin(), served.begin() + long(kept)));
    EXPECT_EQ(ReadFileBytes(c.file), good) << "the good picture was touched";

    // The tool is still usable: a new camera on a new line, the port closed
    // and opened again, and the next picture comes whole.
    EXPECT_EQ(gComm.Close(), 0);
    StartCamsim("served2", {});
    ASSERT_EQ(OpenPort(), 0);
    std::vector<Message> again = RunCapture(c.boardFlag, c.resolutionCode, c.pictureType);
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(std::vector<Message>(again.end() - 2, again.end()),
              (std::vector<Message>{{Result(0), "OK"}, {PROGRESS_DONE, ""}}));
    const Bytes servedAgain = ReadFileBytes(dir + "/served2/" + c.served);
    ASSERT_FALSE(servedAgain.empty());
    EXPECT_EQ(ReadFileBytes(c.file), servedAgain);
    EXPECT_FALSE(FileExists(partial)) << "the whole picture was put in place";
}

INSTANTIATE_TEST_SUITE_P(Runs, LineHangsUp,
                         ::testing::Values(HangupCase{"DirectJpeg",
                                                      0,
                                                      3,
                                                      7,
                                                      3,
                                                      200,
                                                      "picture.jpg",
                                                      "served.jpg",
                                                      {Result(2), "Error"},
                                                      milliseconds(2000)},
                                           HangupCase{"DirectRaw",
                                                      0,
                                                      1,
                                                      3,
                                                      4,
                                                      200,
                                                      "picture.raw",
                                                      "served.raw",
                                                      {Result(2), "Error"},
                                                      milliseconds(2000)},
                                           HangupCase{"Board",
                                                      1,
                                                      5,
                                                      7,
                                                      2,
                                                      190,
                                                      "picture.jpg",
                                                      "served.jpg",
                                                      {Result(1), "Error"},
                                                      milliseconds(10000)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
