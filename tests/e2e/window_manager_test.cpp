// The real program under a real window manager. A window manager places a
// new window by a rule of its own when it maps it (openbox put the progress
// dialog in the screen's corner for direct runs); the dialog must still come
// up centred on the main window. Each test runs its own X server with
// openbox on it, so that the window manager cannot disturb the other GUI
// tests on the shared display.
#include "camsim_process.h"
#include "gui_process.h"
#include "gui_x11.h"
#include "run_program.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::ChildProcess;
using testutil::XConnection;
using testutil::XWindowId;

const char kTitle[] = "TARVIK Test Software";
const char kProgressTitle[] = "Taking photograph...";

struct RunCase {
    const char* name;
    bool direct; // the board item checked: the direct run
};
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class UnderWindowManager : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
        // A server of its own: -displayfd writes the number it took. The
        // output holds its complaints too (a number another server holds,
        // tried and passed over), so the number is the line of digits alone.
        xvfb_ = ChildProcess::Start(
            "/usr/bin/Xvfb",
            {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"},
            dir_.path());
        ASSERT_NE(xvfb_, nullptr);
        std::string number;
        ASSERT_TRUE(testutil::WaitFor(
            [&] {
                std::istringstream out(xvfb_->Output());
                for (std::string line; std::getline(out, line);)
                    if (!out.eof() && !line.empty() && line.size() < 6 &&
                        line.find_first_not_of("0123456789") == std::string::npos) {
                        number = line;
                        return true;
                    }
                return false;
            },
            testutil::kHang))
            << "Xvfb gave no display number: " << xvfb_->Output();
        setenv("DISPLAY", (":" + number).c_str(), 1);
        x_ = std::make_unique<XConnection>();
        ASSERT_TRUE(x_->ok()) << "cannot reach the test's own display :" << number;

        wm_ = ChildProcess::Start("/usr/bin/openbox", {"--sm-disable"}, dir_.path());
        ASSERT_NE(wm_, nullptr);
        // openbox manages the screen once it has announced itself on the
        // root window.
        ASSERT_TRUE(testutil::WaitFor(
            [&] {
                testutil::RunOptions o;
                o.outFile = dir_.path() / "xprop.out";
                auto r = testutil::RunProgram("/usr/bin/xprop",
                                              {"-root", "_NET_SUPPORTING_WM_CHECK"}, o);
                return r.exitCode == 0 &&
                       testutil::ReadFile(o.outFile).find("window id") != std::string::npos;
            },
            testutil::kHang, 100ms))
            << "openbox did not start: " << wm_->Output();
    }

    void TearDown() override {
        if (app_ != nullptr && w_ != 0) {
            EXPECT_TRUE(x_->RequestClose(w_));
            auto result = app_->WaitExit(testutil::kHang);
            EXPECT_TRUE(result && !result->signalled && result->code == 0) << app_->Output();
        }
        app_.reset();
        if (sim_ != nullptr) {
            EXPECT_TRUE(sim_->Stop());
        }
        x_.reset();
        wm_.reset();   // stopped by its own pid
        xvfb_.reset(); // likewise
    }

    // camsim paced at the line's own speed (the dialog stays up for a
    // while) and the program's window on it.
    void StartWithPacedCamera() {
        sim_ = std::make_unique<CamSimProcess>();
        ASSERT_TRUE(sim_->Start({"--pace", "line"}));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim_->Port(), {"Speed=115200"}));
        app_ = ChildProcess::Start(TARVIK_EXE, {}, dir_.path());
        ASSERT_NE(app_, nullptr);
        w_ = x_->WaitForWindow(kTitle, testutil::kHang);
        ASSERT_NE(w_, 0u) << app_->Output();
    }

    // One capture from the space key: the progress dialog comes up, stands
    // centred on the main window (give or take what the two frames' title
    // bars make different; the screen's corner is hundreds of pixels away)
    // and stays there until it goes. Returns once the capture has let go
    // of the working folder, so that the window takes the next key.
    void ExpectCentredProgress() {
        ASSERT_TRUE(testutil::PressKeys(w_, "space"));
        const XWindowId progress = x_->WaitForWindow(kProgressTitle, testutil::kHang);
        ASSERT_NE(progress, 0u) << "no progress dialog\n" << app_->Output();
        auto main = x_->GetGeometry(w_);
        ASSERT_TRUE(main);
        const int mainX = main->x + main->width / 2, mainY = main->y + main->height / 2;
        auto centred = [&](const testutil::Geometry& g) {
            return std::abs(g.x + g.width / 2 - mainX) <= 24 &&
                   std::abs(g.y + g.height / 2 - mainY) <= 24;
        };
        // Watched while it is up: centred at some moment, and never off
        // centre after that (a window manager's late placement).
        bool everCentred = false, movedAway = false;
        std::optional<testutil::Geometry> last, away;
        ASSERT_TRUE(testutil::WaitFor(
            [&] {
                if (x_->FindWindows(kProgressTitle).empty())
                    return true;
                const auto g = x_->GetGeometry(progress);
                if (!g)
                    return false;
                last = g;
                if (centred(*g)) {
                    everCentred = true;
                } else if (everCentred && !movedAway) {
                    movedAway = true;
                    away = g;
                }
                return false;
            },
            std::chrono::minutes(2), 20ms))
            << "progress dialog stays up";
        auto where = [](const std::optional<testutil::Geometry>& g) {
            return g ? "(" + std::to_string(g->x) + ", " + std::to_string(g->y) + ") size " +
                           std::to_string(g->width) + " x " + std::to_string(g->height)
                     : std::string("nowhere");
        };
        EXPECT_TRUE(everCentred) << "main window centre (" << mainX << ", " << mainY
                                 << "), dialog last at " << where(last) << "\n" << app_->Output();
        EXPECT_FALSE(movedAway) << "centred, then moved to " << where(away);
        // The capture lets go of the folder after the port: the window
        // takes keys again.
        ASSERT_TRUE(testutil::WaitFor(
            [&] { return !fs::exists(dir_.path() / "tarvik.lock"); }, testutil::kHang));
    }

    testutil::TempDir dir_;
    std::unique_ptr<ChildProcess> xvfb_, wm_, app_;
    std::unique_ptr<XConnection> x_;
    std::unique_ptr<CamSimProcess> sim_;
    XWindowId w_ = 0;
};

// Five captures in a row: openbox placed the dialog in the screen's corner
// or under the pointer now and then, so one capture proves little.
TEST_P(UnderWindowManager, ProgressDialogIsCentredOnTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(StartWithPacedCamera());
    if (GetParam().direct) {
        ASSERT_TRUE(testutil::PressKeys(w_, "alt+s e")); // Setup > Evaluation Board
    }
    for (int capture = 1; capture <= 5; ++capture) {
        SCOPED_TRACE("capture " + std::to_string(capture));
        ASSERT_NO_FATAL_FAILURE(ExpectCentredProgress());
    }
}

// A Ctrl held down on the display (left by `xdotool keydown ctrl`, or by
// a `key ctrl+q` cut short) must not turn the tests' keys into shortcuts:
// the space key still takes a picture, the menu key still opens Setup.
TEST_P(UnderWindowManager, KeysGoThroughWithCtrlHeldOnTheDisplay) {
    ASSERT_NO_FATAL_FAILURE(StartWithPacedCamera());
    testutil::RunOptions o;
    o.outFile = dir_.path() / "xdotool.out";
    ASSERT_EQ(testutil::RunProgram("/usr/bin/xdotool", {"keydown", "ctrl"}, o).exitCode, 0);
    if (GetParam().direct) {
        ASSERT_TRUE(testutil::PressKeys(w_, "alt+s e"));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectCentredProgress());
    EXPECT_EQ(testutil::RunProgram("/usr/bin/xdotool", {"keyup", "ctrl"}, o).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, UnderWindowManager,
                         ::testing::Values(RunCase{"Board", false}, RunCase{"Direct", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
