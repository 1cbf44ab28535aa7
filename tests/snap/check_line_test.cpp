// tarvik-snap --check on a line that is not what it seems: a camera still
// sending the rest of a picture whose capture was stopped (told from a
// silent camera, and no speed advised from its bytes), and a Port value the
// port refuses (told in the very words a capture stops with).
#include "snap_fixture.h"

#include "gui_process.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using snaptest::SnapFixture;
using snaptest::SnapRun;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line of one step ("Camera: ok: ...").
std::string StepLine(const std::string& out, const std::string& title) {
    size_t at = out.find(title + ": ");
    if (at == std::string::npos)
        return "";
    size_t end = out.find('\n', at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct BusyCase {
    const char* name;
    std::vector<std::string> args; // tarvik-snap's
    const char* speedLine;         // the "Other speeds" step
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckOnABusyLine : public SnapFixture, public ::testing::WithParamInterface<BusyCase> {
protected:
    // A board capture stopped in the middle of its picture, as the progress
    // dialog's Cancel stops one: a production run, stopped at once by a
    // second SIGINT, which closes the port as every capture does. camsim
    // keeps time like a wire and goes on sending the rest: 400,000 bytes
    // take over 100 s at 38400 bit/s, far longer than the test.
    void StopABoardCaptureInItsPicture() {
        StartCamera({"--pace", "line", "--fault", "jpeg-size=400000"});
        auto run = testutil::ChildProcess::Start(SNAP_PATH, {"--board", "--out", "run"}, work);
        ASSERT_NE(run, nullptr);
        const fs::path partial = work / "picture.jpg.partial";
        ASSERT_TRUE(testutil::WaitFor(
            [&] {
                std::error_code error;
                const auto size = fs::file_size(partial, error);
                return !error && size > 0;
            },
            testutil::kHang))
            << "no picture data came: " << run->Output();
        ASSERT_EQ(kill(run->pid(), SIGINT), 0);
        ASSERT_TRUE(testutil::WaitFor(
            [&] { return Contains(run->Output(), "again to stop at once"); }, testutil::kHang))
            << run->Output();
        ASSERT_EQ(kill(run->pid(), SIGINT), 0);
        const auto end = run->WaitExit(testutil::kHang);
        ASSERT_TRUE(end.has_value()) << "the run did not stop";
        ASSERT_FALSE(end->signalled);
        ASSERT_EQ(end->code, 130) << run->Output();
    }
};

// The rest of the picture arrives while the check listens before sending
// anything: it is counted and named as board frames, the check ends with
// its own exit status, and it neither blames the cable nor puts a speed in
// the settings file's mouth (the camera answers at any speed once done).
TEST_P(CheckOnABusyLine, TellsACameraStillSendingFromASilentOne) {
    ASSERT_NO_FATAL_FAILURE(StopABoardCaptureInItsPicture());
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const SnapRun r = Run(args, std::chrono::seconds(120));
    EXPECT_EQ(r.status, 75) << r.out << r.err;
    const std::string camera = StepLine(r.out, "Camera");
    EXPECT_EQ(camera.rfind("Camera: failed: Before anything was sent, the line carried data "
                           "without being asked, and still did after 3 s. ",
                           0),
              0u)
        << camera;
    const std::string busy = "The line carries data without being asked: ";
    const std::string tail = " bytes of board frames; the camera may still be sending a picture: "
                             "wait and check again.";
    ASSERT_TRUE(Contains(camera, busy)) << camera;
    ASSERT_GT(camera.size(), tail.size());
    EXPECT_EQ(camera.substr(camera.size() - tail.size()), tail) << camera;
    // A count of bytes between the two, and not a small one.
    const size_t from = camera.rfind(busy) + busy.size();
    const std::string count = camera.substr(from, camera.size() - tail.size() - from);
    EXPECT_EQ(count.find_first_not_of("0123456789,"), std::string::npos) << count;
    EXPECT_GE(count.size(), 3u) << count;
    EXPECT_FALSE(Contains(camera, "check the cable")) << camera;
    EXPECT_EQ(StepLine(r.out, "Other speeds"), GetParam().speedLine);
    EXPECT_FALSE(Contains(r.out, "Speed=")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Result: the line carries data without being asked: wait and "
                                "check again.\n"))
        << r.out;
    EXPECT_EQ(StepLine(r.out, "Leaving the link"),
              "Leaving the link: ok: The port was closed; no picture was taken.");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CheckOnABusyLine,
    ::testing::Values(BusyCase{"Direct",
                               {"--direct"},
                               "Other speeds: skipped: Not searched: the line carries data nobody "
                               "asked for, and no speed is told from bytes that were no answer."},
                      BusyCase{"Board",
                               {},
                               "Other speeds: skipped: The board run always uses 38400 bit/s: no "
                               "search."}),
    [](const auto& info) { return std::string(info.param.name); });

class CheckRefusedPort : public SnapFixture,
                         public ::testing::WithParamInterface<std::string> {};

// A Port the port refuses whole: the capture stops with one line, and the
// check says those words, not "the port will use COM1" (the default the
// refused value leaves in the settings' place).
TEST_P(CheckRefusedPort, IsToldInTheCapturesWords) {
    ASSERT_TRUE(WriteSystemIni(work.string(), GetParam()));
    const SnapRun capture = Run({"--direct"});
    EXPECT_EQ(capture.status, 69);
    const std::string head = "tarvik-snap: serial port did not open: ";
    ASSERT_EQ(capture.err.rfind(head, 0), 0u) << capture.err;
    ASSERT_EQ(capture.err.back(), '\n');
    const std::string words = capture.err.substr(head.size(), capture.err.size() - head.size() - 1);
    EXPECT_TRUE(Contains(words, "name refused: ")) << words;

    const SnapRun check = Run({"--check", "--direct"});
    EXPECT_EQ(check.status, 69) << check.out << check.err;
    EXPECT_EQ(StepLine(check.out, "Device"), "Device: failed: " + words + ": nothing is opened.");
    const std::string settings = StepLine(check.out, "Settings file");
    EXPECT_TRUE(Contains(settings, " " + words + ": a capture opens nothing. The line would be "
                                                 "9600 bit/s, "))
        << settings;
    EXPECT_FALSE(Contains(check.out, "COM1")) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Ports, CheckRefusedPort,
                         ::testing::Values(std::string("/dev/pts/3"), std::string("pts\0/3", 6)),
                         [](const auto& info) {
                             return info.param.size() > 6 ? std::string("LongerThan7")
                                                          : std::string("HoldsANul");
                         });

} // namespace
