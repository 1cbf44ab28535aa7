// The real program, started from a working directory like an engineer would.
#include "gui_process.h"
#include "gui_x11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::ChildProcess;
using testutil::XConnection;

// The tests find the main window by this exact title, and the start-up failure tests take its
// absence to mean that the main window did not come up.
const char kTitle[] = "TARVIK Test Software";

// Each test gets a fresh fixture, and so its own X connection and its own temporary directory,
// which becomes the program's working directory. The program looks for its resource folder there,
// so a test calls CopyResources before it starts the program.
class AppTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so no test runs without a display.
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        ASSERT_TRUE(x_.ParkPointer());
    }

    // ASSERT macros return void and cannot be used in a function that returns a value, so a failed
    // start is only recorded here. Callers must still check for null before they use the child.
    std::unique_ptr<ChildProcess> Start() {
        auto child = ChildProcess::Start(TARVIK_EXE, {}, dir_.path());
        EXPECT_NE(child, nullptr);
        return child;
    }

    // Both members outlive the child process handle, which each test holds in a local variable.
    XConnection x_;
    testutil::TempDir dir_;
};

// Closing the window through the window manager's close request and through
// File > Exit both end the program normally.
TEST_F(AppTest, ShowsCentredWindowAndExitsWithZeroWhenClosed) {
    // Both ways of closing share one signature; the keyboard way ignores the connection.
    struct Case {
        const char* how;
        std::function<bool(XConnection&, testutil::XWindowId)> close;
    };
    const Case cases[] = {
        {"close request", [](XConnection& x, auto w) { return x.RequestClose(w); }},
        {"File > Exit", [](XConnection&, auto w) { return testutil::PressKeys(w, "ctrl+q"); }},
    };
    testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
    // The child handle goes out of scope at the end of each pass, before the next program starts.
    // A fatal failure in the first pass ends the test, so the second way is then not tried.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto app = Start();
        ASSERT_NE(app, nullptr);
        const testutil::XWindowId w = x_.WaitForWindow(kTitle, 10s);
        ASSERT_NE(w, 0u) << app->Output();
        // A second window with this title would leave it unclear which one w refers to.
        ASSERT_EQ(x_.FindWindows(kTitle).size(), 1u);

        auto g = x_.GetGeometry(w);
        ASSERT_TRUE(g);
        const testutil::Geometry screen = x_.ScreenSize();
        EXPECT_EQ(g->width, 650);
        EXPECT_EQ(g->height, 550);
        // Exact to the pixel, with integer division: on a 1280 by 1024 screen the window must be
        // at x = 315, y = 237.
        EXPECT_EQ(g->x, (screen.width - 650) / 2);
        EXPECT_EQ(g->y, (screen.height - 550) / 2);

        ASSERT_TRUE(c.close(x_, w));
        auto result = app->WaitExit(10s);
        ASSERT_TRUE(result) << "still running after the close";
        // After a death by signal, code holds the signal number, so it is an exit status only when
        // signalled is false.
        EXPECT_FALSE(result->signalled) << "killed by signal " << result->code;
        EXPECT_EQ(result->code, 0) << app->Output();
    }
}

// Started with its standard descriptors closed (a service manager, `>&-` in a
// script), the program puts them on /dev/null before it opens anything, so
// neither the display connection nor, later, the serial port becomes its
// standard output.
TEST_F(AppTest, ClosedStandardDescriptorsAreReopenedOnDevNull) {
    testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
    // The last argument lists the descriptors to close in the child. Start() has no such
    // parameter, hence the direct call.
    auto app = ChildProcess::Start(TARVIK_EXE, {}, dir_.path(), {0, 1, 2});
    ASSERT_NE(app, nullptr);
    // The window's appearance shows that start-up has got past opening the display, so the
    // descriptors can be inspected.
    const testutil::XWindowId w = x_.WaitForWindow(kTitle, 10s);
    ASSERT_NE(w, 0u);
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        // Each entry in /proc/PID/fd is a symbolic link to what the descriptor has open. With the
        // error_code overload, a descriptor that is still closed gives an empty path and a failed
        // expectation instead of an exception.
        const fs::path target = fs::read_symlink(
            "/proc/" + std::to_string(app->pid()) + "/fd/" + std::to_string(fd), ec);
        EXPECT_EQ(target, "/dev/null") << "descriptor " << fd << " " << ec.message();
    }
    ASSERT_TRUE(x_.RequestClose(w));
    auto result = app->WaitExit(10s);
    ASSERT_TRUE(result) << "still running after the close";
    EXPECT_EQ(result->code, 0);
}

TEST_F(AppTest, AboutBoxIsDismissedWithItsOkButton) {
    testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
    auto app = Start();
    ASSERT_NE(app, nullptr);
    const testutil::XWindowId w = x_.WaitForWindow(kTitle, 10s);
    ASSERT_NE(w, 0u) << app->Output();
    ASSERT_TRUE(testutil::PressKeys(w, "F1")); // Help > About
    ASSERT_NE(x_.WaitForWindow("Information", 10s), 0u);
    EXPECT_EQ(x_.FindWindows("Information").size(), 1u);
    EXPECT_TRUE(testutil::DismissMessageBox(x_, "Information"));
    // Dismissing the box must leave the program running; it ends only on the close request below.
    EXPECT_TRUE(app->Running());
    ASSERT_TRUE(x_.RequestClose(w));
    auto result = app->WaitExit(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, 0);
}

// tarvik --station PLAN: a plan that is refused is said in tarvik-snap
// --unit's words (the key, its line, the file) and nothing comes up; a good
// one brings up the station screen, which asks for the shift first.
TEST_F(AppTest, StationModeFromTheCommandLine) {
    testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
    // Retries=many is the fifth line of this text, which is the line number the message below must
    // give.
    testutil::WriteFile(dir_.path() / "bad-plan.ini",
                        "[plan]\nName=n\nVersion=1\nCaptures=80x60.jpeg\nRetries=many\n");
    testutil::WriteFile(dir_.path() / "plan.ini",
                        "[plan]\nName=front\nVersion=2\nCaptures=80x60.jpeg\n");
    {
        // The block ends this child's lifetime before the good plan is started. The plan's name is
        // relative, so it is resolved in the temporary directory.
        auto app = ChildProcess::Start(TARVIK_EXE, {"--station", "bad-plan.ini"}, dir_.path());
        ASSERT_NE(app, nullptr);
        ASSERT_NE(x_.WaitForWindow("Error", 10s), 0u) << app->Output();
        EXPECT_TRUE(x_.FindWindows(kTitle).empty()) << "the main window must not show";
        EXPECT_NE(app->Output().find("tarvik: Cannot start station mode: Retries=many in [plan] "
                                     "of bad-plan.ini, line 5 is not a whole number from 0 to 10"),
                  std::string::npos)
            << app->Output();
        ASSERT_TRUE(testutil::DismissMessageBox(x_, "Error"));
        auto result = app->WaitExit(10s);
        ASSERT_TRUE(result) << "still running after the message";
        EXPECT_FALSE(result->signalled);
        EXPECT_NE(result->code, 0);
    }
    // This run uses the --station=PLAN spelling, so the test covers both forms of the option.
    auto app = ChildProcess::Start(TARVIK_EXE, {"--station=plan.ini"}, dir_.path());
    ASSERT_NE(app, nullptr);
    EXPECT_NE(x_.WaitForWindow("Shift", 10s), 0u) << app->Output();
    EXPECT_EQ(x_.FindWindows("Station mode: plan front 2").size(), 1u);
    EXPECT_EQ(x_.FindWindows(kTitle).size(), 1u) << "the main window stays behind it";
}

// A resource that is missing or lacks what the main window needs: one
// message naming it and the working directory, then a non-zero exit.
struct BrokenResource {
    // Also serves as the test name's suffix, so it must be unique and made of letters and digits.
    const char* name;
    // Gets the resource folder of the test's temporary copy, to damage in place.
    std::function<void(const fs::path& resourceDir)> breakIt;
    const char* expected; // part of the message
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenResource& b, std::ostream* os) {
    *os << b.name;
}

// Removes from the start of `from` up to but not including `to`: cutting "<b>" to "<d>" out of
// "a<b>c<d>" leaves "a<d>". If either mark is not found, the text comes back unchanged, and the
// resource stays whole.
std::string CutBetween(std::string text, const std::string& from, const std::string& to) {
    const auto a = text.find(from);
    const auto b = text.find(to, a);
    if (a == std::string::npos || b == std::string::npos)
        return text;
    return text.erase(a, b - a);
}

void EditMainXrc(const fs::path& dir, const std::function<std::string(std::string)>& edit) {
    const fs::path xrc = dir / "mainFrm.xrc";
    testutil::WriteFile(xrc, edit(testutil::ReadFile(xrc)));
}

const BrokenResource kBroken[] = {
    {"NoResourceFolder", [](const fs::path& d) { fs::remove_all(d); },
     "\"resource/mainFrm.xrc\" is missing or unreadable"},
    {"NoDialogResource", [](const fs::path& d) { fs::remove(d / "camDlg.xrc"); },
     "\"resource/camDlg.xrc\" is missing or unreadable"},
    {"NotXml", [](const fs::path& d) { testutil::WriteFile(d / "mainFrm.xrc", "not a resource"); },
     "\"resource/mainFrm.xrc\" is missing or unreadable"},
    {"NoMainFrame",
     [](const fs::path& d) {
         EditMainXrc(d, [](std::string s) {
             // 15 is the length of "ID_MAIN_FRAME" with its two quotes. If the name is not in the
             // file, find gives npos and replace throws std::out_of_range.
             return s.replace(s.find("\"ID_MAIN_FRAME\""), 15, "\"ID_OTHER_FRAME\"");
         });
     },
     "has no frame \"ID_MAIN_FRAME\""},
    {"NoToolBar",
     [](const fs::path& d) {
         EditMainXrc(d, [](std::string s) {
             // Relies on the tool bar coming before the status bar in the file; the status bar's
             // own tag is kept.
             return CutBetween(s, "<object class=\"wxToolBar\"", "<object class=\"wxStatusBar\"");
         });
     },
     "has no tool bar"},
    {"NoMenuBar",
     [](const fs::path& d) {
         EditMainXrc(d, [](std::string s) {
             return CutBetween(s, "<object class=\"wxMenuBar\"", "<object class=\"wxToolBar\"");
         });
     },
     "has no menu bar"},
};

class BrokenResourceTest : public AppTest, public ::testing::WithParamInterface<BrokenResource> {};

TEST_P(BrokenResourceTest, OneMessageThenNonZeroExit) {
    testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
    // Must come after the copy and before the start, so that the program meets the damage as it
    // loads.
    GetParam().breakIt(dir_.path() / "resource");
    auto app = Start();
    ASSERT_NE(app, nullptr);

    ASSERT_NE(x_.WaitForWindow("Error", 10s), 0u) << app->Output();
    EXPECT_EQ(x_.FindWindows("Error").size(), 1u);
    EXPECT_TRUE(x_.FindWindows(kTitle).empty()) << "the main window must not show";
    const std::string said = app->Output();
    EXPECT_NE(said.find(GetParam().expected), std::string::npos) << said;
    // canonical resolves symbolic links, as the working directory the system reports does;
    // otherwise a temporary directory reached through a link would not match.
    EXPECT_NE(said.find(fs::canonical(dir_.path()).string()), std::string::npos)
        << "the message names the working directory: " << said;

    ASSERT_TRUE(testutil::DismissMessageBox(x_, "Error"));
    auto result = app->WaitExit(10s);
    ASSERT_TRUE(result) << "still running after the message";
    EXPECT_FALSE(result->signalled) << "killed by signal " << result->code;
    EXPECT_NE(result->code, 0);
    // Nothing else popped up on the way out.
    EXPECT_TRUE(x_.FindWindows("Error").empty());
}

// Gives names such as StartUp/BrokenResourceTest.OneMessageThenNonZeroExit/NoToolBar, so that one
// case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(StartUp, BrokenResourceTest, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
