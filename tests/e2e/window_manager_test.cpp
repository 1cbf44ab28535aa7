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
        // A server of its own: -displayfd writes the number it took.
        xvfb_ = ChildProcess::Start(
            "/usr/bin/Xvfb",
            {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"},
            dir_.path());
        ASSERT_NE(xvfb_, nullptr);
        std::string number;
        ASSERT_TRUE(testutil::WaitFor(
            [&] {
                const std::string out = xvfb_->Output();
                const auto end = out.find('\n');
                if (end == std::string::npos)
                    return false;
                number = out.substr(0, end);
                return true;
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

    testutil::TempDir dir_;
    std::unique_ptr<ChildProcess> xvfb_, wm_, app_;
    std::unique_ptr<XConnection> x_;
    std::unique_ptr<CamSimProcess> sim_;
    XWindowId w_ = 0;
};

TEST_P(UnderWindowManager, ProgressDialogIsCentredOnTheMainWindow) {
    sim_ = std::make_unique<CamSimProcess>();
    // Paced at the line's own speed: the dialog stays up for seconds.
    ASSERT_TRUE(sim_->Start({"--pace", "line"}));
    ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim_->Port()));
    app_ = ChildProcess::Start(TARVIK_EXE, {}, dir_.path());
    ASSERT_NE(app_, nullptr);
    w_ = x_->WaitForWindow(kTitle, testutil::kHang);
    ASSERT_NE(w_, 0u) << app_->Output();
    if (GetParam().direct) {
        ASSERT_TRUE(testutil::PressKeys(w_, "alt+s e")); // Setup > Evaluation Board
    }
    ASSERT_TRUE(testutil::PressKeys(w_, "space"));

    const XWindowId progress = x_->WaitForWindow(kProgressTitle, testutil::kHang);
    ASSERT_NE(progress, 0u) << "no progress dialog\n" << app_->Output();
    auto main = x_->GetGeometry(w_);
    ASSERT_TRUE(main);
    const int mainX = main->x + main->width / 2, mainY = main->y + main->height / 2;
    // Centred once the dialog has settled: its centre on the main window's,
    // give or take what the two frames' title bars make different. The
    // screen's corner is hundreds of pixels away.
    std::optional<testutil::Geometry> last;
    const bool centred = testutil::WaitFor(
        [&] {
            last = x_->GetGeometry(progress);
            if (!last)
                return false;
            const int dx = last->x + last->width / 2 - mainX;
            const int dy = last->y + last->height / 2 - mainY;
            return std::abs(dx) <= 24 && std::abs(dy) <= 24;
        },
        testutil::kHang, 50ms);
    EXPECT_TRUE(centred) << "main window centre (" << mainX << ", " << mainY << "), dialog at ("
                         << (last ? last->x : -1) << ", " << (last ? last->y : -1) << ") size "
                         << (last ? last->width : 0) << " x " << (last ? last->height : 0);
    ASSERT_TRUE(x_->WaitForNoWindow(kProgressTitle, std::chrono::minutes(2)))
        << "progress dialog stays up";
}

INSTANTIATE_TEST_SUITE_P(Runs, UnderWindowManager,
                         ::testing::Values(RunCase{"Board", false}, RunCase{"Direct", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
