// End to end: the real program in a real window on the X display, camsim on
// a pseudo-terminal as the camera, driven by key presses and clicks like an
// engineer at the bench would.
#include "camsim_process.h"
#include "gui_process.h"
#include "gui_wx_env.h"
#include "gui_x11.h"
#include "jpeg_craft.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Only for decoding pictures with the same JPEG library as the program.
TARVIK_WX_TEST_ENVIRONMENT();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::ChildProcess;
using testutil::Rgb;
using testutil::RgbImage;
using testutil::XConnection;
using testutil::XWindowId;

const char kTitle[] = "TARVIK Test Software";
const char kProgressTitle[] = "Taking photograph...";
const Rgb kSnapYellow{0xF0, 0xD0, 0x20}; // only the snap tool's picture has it

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << "no X display";
        ASSERT_TRUE(x_.ParkPointer());
        testutil::CopyResources(TARVIK_RESOURCE_DIR, dir_.path());
        dump_ = dir_.path() / "served";
        fs::create_directory(dump_);
    }

    void TearDown() override {
        if (app_ != nullptr && w_ != 0) {
            EXPECT_TRUE(x_.RequestClose(w_));
            auto result = app_->WaitExit(10s);
            ASSERT_TRUE(result) << "still running after the close";
            EXPECT_FALSE(result->signalled) << "killed by signal " << result->code;
            EXPECT_EQ(result->code, 0) << app_->Output();
        }
        if (sim_ != nullptr) {
            EXPECT_TRUE(sim_->Stop());
        }
    }

    // (Re)starts the camera and points system.ini at it. Paced at a real
    // line speed, so that the progress dialog stays up long enough to see.
    void StartCamera(std::vector<std::string> extra = {}) {
        if (sim_ != nullptr) {
            ASSERT_TRUE(sim_->Stop());
        }
        sim_ = std::make_unique<CamSimProcess>();
        std::vector<std::string> args = {"--dump", dump_.string(),
                                         "--pace", "115200",
                                         "--log",  (dir_.path() / "wire.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim_->Start(args));
        ASSERT_TRUE(WriteSystemIni(dir_.path().string(), sim_->Port()));
    }

    void StartApp() {
        app_ = ChildProcess::Start(TARVIK_EXE, {}, dir_.path());
        ASSERT_NE(app_, nullptr);
        w_ = x_.WaitForWindow(kTitle, 10s);
        ASSERT_NE(w_, 0u) << app_->Output();
    }

    // The first direct-protocol byte on the wire is 0xAA, the board's 0x02.
    std::string FirstByteSent() {
        const std::string log = testutil::ReadFile(dir_.path() / "wire.log");
        const auto rx = log.find(" rx ");
        return rx == std::string::npos ? "" : log.substr(rx + 4, 2);
    }

    // Runs `trigger` and waits for the progress dialog to come and go.
    void Capture(const std::function<void()>& trigger) {
        trigger();
        ASSERT_NE(x_.WaitForWindow(kProgressTitle, 15s), 0u) << "no progress dialog";
        ASSERT_TRUE(x_.WaitForNoWindow(kProgressTitle, 30s)) << "progress dialog stays up";
    }

    void PressSpace() { ASSERT_TRUE(testutil::PressKeys(w_, "space")); }

    // Setup > Evaluation Board, through the keyboard.
    void ToggleBoardItem() { ASSERT_TRUE(testutil::PressKeys(w_, "alt+s e")); }

    // Whether the window shows `file` decoded at 1:1, centred across the
    // window; `dimmed`: as the window marks the previous capture's picture
    // after a failure, each channel at 2/5. The picture is looked for in the
    // window's pixels: where the layout puts it is the window's business.
    bool ShowsPicture(const fs::path& file, std::string* why, bool dimmed = false) {
        wxImage img;
        if (!img.LoadFile(file.string(), wxBITMAP_TYPE_JPEG)) {
            *why = "cannot decode " + file.string();
            return false;
        }
        // The picture is what our window paints: a window another program
        // left on the shared display must not stand in front of it.
        testutil::RaiseWindow(w_);
        const auto near = [&](const Rgb& got, int x, int y) {
            const auto want = [&](unsigned char v) { return dimmed ? v * 2 / 5 : int(v); };
            return std::abs(got.r - want(img.GetRed(x, y))) +
                       std::abs(got.g - want(img.GetGreen(x, y))) +
                       std::abs(got.b - want(img.GetBlue(x, y))) <=
                   6;
        };
        const int w = img.GetWidth(), h = img.GetHeight();
        return testutil::WaitFor(
            [&] {
                auto g = x_.GetGeometry(w_);
                if (!g) {
                    *why = "no window";
                    return false;
                }
                const RgbImage shot = x_.GrabScreen(g->x, g->y, g->width, g->height);
                *why = "the picture is not in the window";
                for (int y0 = 0; y0 + h <= shot.height; ++y0)
                    for (int x0 = 0; x0 + w <= shot.width; ++x0) {
                        // The corners first: most places fail there.
                        if (!near(shot.At(x0, y0), 0, 0) ||
                            !near(shot.At(x0 + w - 1, y0 + h - 1), w - 1, h - 1) ||
                            !near(shot.At(x0 + w / 2, y0 + h / 2), w / 2, h / 2))
                            continue;
                        bool all = true;
                        for (int y = 0; y < h && all; ++y)
                            for (int x = 0; x < w && all; ++x)
                                all = near(shot.At(x0 + x, y0 + y), x, y);
                        if (!all)
                            continue;
                        if (std::abs(2 * x0 + w - g->width) > 4) {
                            *why = "the picture is not centred across the window: at x " +
                                   std::to_string(x0) + " of " + std::to_string(g->width);
                            return false;
                        }
                        return true;
                    }
                return false;
            },
            10s, 100ms);
    }

    // The picture the camera served last equals what the program wrote.
    void ExpectWrittenAsServed(const char* name, const char* served) {
        ASSERT_TRUE(testutil::WaitFor([&] { return fs::exists(dir_.path() / name); }, 5s));
        const std::string written = testutil::ReadFile(dir_.path() / name);
        const std::string sent = testutil::ReadFile(dump_ / served);
        EXPECT_TRUE(!sent.empty() && written == sent)
            << name << " (" << written.size() << " bytes) differs from what the camera served ("
            << sent.size() << " bytes)";
    }

    // Screen position of the snap tool, found by its picture. Waits for it:
    // the tool bar may not be painted yet, or a menu just used may still
    // cover it (slow under the sanitizers).
    std::optional<std::pair<int, int>> SnapTool() {
        std::optional<std::pair<int, int>> found;
        testutil::WaitFor(
            [&] {
                auto g = x_.GetGeometry(w_);
                if (!g)
                    return false;
                RgbImage top = x_.GrabScreen(g->x, g->y, g->width, 120);
                for (int y = 0; y < top.height; ++y)
                    for (int x = 0; x < top.width; ++x)
                        if (top.At(x, y) == kSnapYellow) {
                            found = std::make_pair(g->x + x, g->y + y);
                            return true;
                        }
                return false;
            },
            10s, 100ms);
        return found;
    }

    XConnection x_;
    testutil::TempDir dir_;
    fs::path dump_;
    std::unique_ptr<CamSimProcess> sim_;
    std::unique_ptr<ChildProcess> app_;
    XWindowId w_ = 0;
};

// The default run (board item unchecked) from the space key.
TEST_F(EndToEnd, SpaceKeyTakesABoardPictureAndShowsIt) {
    StartCamera();
    StartApp();
    Capture([&] { PressSpace(); });
    ExpectWrittenAsServed("picture.jpg", "served.jpg");
    EXPECT_EQ(FirstByteSent(), "02") << "the board protocol";
    std::string why;
    EXPECT_TRUE(ShowsPicture(dir_.path() / "picture.jpg", &why)) << why;
}

// The direct run (board item checked) from the snap tool, twice: each
// picture replaces the last on screen.
TEST_F(EndToEnd, SnapToolTakesADirectPictureAndShowsIt) {
    StartCamera();
    StartApp();
    ToggleBoardItem();
    auto snap = SnapTool();
    ASSERT_TRUE(snap) << "snap tool not found on screen";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Capture([&] { ASSERT_TRUE(testutil::ClickAt(snap->first, snap->second)); });
        ExpectWrittenAsServed("picture.jpg", "served.jpg");
        std::string why;
        EXPECT_TRUE(ShowsPicture(dir_.path() / "picture.jpg", &why)) << why;
    }
    EXPECT_EQ(FirstByteSent(), "aa") << "the direct protocol";
}

// A silent camera: the failure box, then the bell; the picture on display
// stays; the next capture works.
TEST_F(EndToEnd, SilentCameraFailsAndTheNextCaptureWorks) {
    StartCamera();
    StartApp();
    ToggleBoardItem(); // direct: a silent camera fails within about a second
    Capture([&] { PressSpace(); });
    ExpectWrittenAsServed("picture.jpg", "served.jpg");
    const fs::path first = dir_.path() / "first.jpg";
    fs::copy_file(dir_.path() / "picture.jpg", first);
    // The command ends after the dialog: the port closed, the picture
    // shown. A key pressed before that is one the running command ignores
    // (seen on a loaded machine), so wait for the picture on the screen.
    std::string shown;
    ASSERT_TRUE(ShowsPicture(first, &shown)) << shown;

    StartCamera({"--fault", "silent"});
    Capture([&] { PressSpace(); });
    ASSERT_NE(x_.WaitForWindow("Error", 10s), 0u) << "no failure box";
    ASSERT_TRUE(testutil::DismissMessageBox(x_, "Error"));
    std::string why;
    EXPECT_TRUE(ShowsPicture(first, &why, true)) << "previous picture, dimmed: " << why;

    // The camera is back: the next capture writes and shows a new file.
    fs::remove(dir_.path() / "picture.jpg");
    StartCamera();
    Capture([&] { PressSpace(); });
    ExpectWrittenAsServed("picture.jpg", "served.jpg");
    EXPECT_TRUE(ShowsPicture(dir_.path() / "picture.jpg", &why)) << why;
    EXPECT_TRUE(x_.FindWindows("Error").empty());
}

// The line goes away in the middle of a picture (the camera's end of the
// line closes): the failure box comes, the window stays usable, and once
// the camera is back the next capture works. (How fast a hang-up ends the
// run is checked headless, in the fault tests.)
TEST_F(EndToEnd, LineLostMidPictureFailsAndTheNextCaptureWorks) {
    StartCamera({"--fault", "hangup-after=3"});
    StartApp();
    ToggleBoardItem();
    Capture([&] { PressSpace(); });
    ASSERT_NE(x_.WaitForWindow("Error", 10s), 0u) << "no failure box";
    ASSERT_TRUE(testutil::DismissMessageBox(x_, "Error"));
    int code = -1;
    ASSERT_TRUE(sim_->WaitExit(5s, &code));
    EXPECT_EQ(code, 3) << "the camera hung up";
    sim_.reset();

    fs::remove(dir_.path() / "picture.jpg");
    StartCamera();
    Capture([&] { PressSpace(); });
    ExpectWrittenAsServed("picture.jpg", "served.jpg");
    std::string why;
    EXPECT_TRUE(ShowsPicture(dir_.path() / "picture.jpg", &why)) << why;
    EXPECT_TRUE(x_.FindWindows("Error").empty());
}

// A camera whose picture header claims 65,500 x 65,500 pixels (one flipped
// bit on a noisy line; 12 GB as RGB, in 685 bytes): the window refuses it at
// the header and stays free. F1 brings the About box at once, and the next
// picture, a good one, is shown as usual.
TEST_F(EndToEnd, PictureClaimingAHugeSizeIsRefusedAndTheWindowGoesOn) {
    const std::vector<uint8_t> huge =
        testutil::ClaimSize(testutil::EncodeJpeg(16, 16, false), 65500, 65500);
    ASSERT_FALSE(huge.empty());
    const fs::path file = dir_.path() / "huge.jpg";
    testutil::WriteFile(file, std::string(huge.begin(), huge.end()));
    StartCamera({"--picture", file.string()});
    StartApp();
    Capture([&] { PressSpace(); });
    ExpectWrittenAsServed("picture.jpg", "served.jpg");
    ASSERT_TRUE(testutil::PressKeys(w_, "F1"));
    ASSERT_NE(x_.WaitForWindow("Information", 10s), 0u) << "the window does not answer";
    ASSERT_TRUE(testutil::DismissMessageBox(x_, "Information"));

    StartCamera();
    Capture([&] { PressSpace(); });
    ExpectWrittenAsServed("picture.jpg", "served.jpg");
    std::string why;
    EXPECT_TRUE(ShowsPicture(dir_.path() / "picture.jpg", &why)) << why;
}

// Another picture type, chosen in the open list with the keyboard: the
// space key there picks the item and takes no picture; the next space key,
// with the choice focused, takes the picture (no notice first: a raw
// picture is shown as a JPEG is) and writes "picture.raw".
TEST_F(EndToEnd, OtherTypeWritesRawWithoutANotice) {
    StartCamera();
    StartApp();
    ToggleBoardItem(); // raw pictures come from the direct run
    auto g = x_.GetGeometry(w_);
    auto snap = SnapTool();
    ASSERT_TRUE(g && snap);
    // The type choice is the last control on the tool bar.
    RgbImage row = x_.GrabScreen(g->x, snap->second, g->width, 1);
    const Rgb bar = row.At(row.width - 3, 0);
    int right = row.width - 3;
    while (right > 0 && row.At(right, 0) == bar)
        --right;
    ASSERT_GT(right, snap->first - g->x) << "type choice not found";
    ASSERT_TRUE(testutil::ClickAt(g->x + right - 30, snap->second));
    // The list is open with JPEG highlighted; go to the first item and pick
    // it with space.
    ASSERT_TRUE(testutil::PressKeysToFocus("Up Up Up Up Up"));
    ASSERT_TRUE(testutil::PressKeysToFocus("space"));
    EXPECT_EQ(x_.WaitForWindow(kProgressTitle, 1500ms), 0u)
        << "space in the open list took a picture";
    EXPECT_TRUE(testutil::ReadFile(dir_.path() / "wire.log").empty());

    Capture([&] { ASSERT_TRUE(testutil::PressKeysToFocus("space")); });
    EXPECT_TRUE(x_.FindWindows("Information").empty()) << "a notice came";
    ExpectWrittenAsServed("picture.raw", "served.raw");
    EXPECT_FALSE(fs::exists(dir_.path() / "picture.jpg"));
    EXPECT_TRUE(x_.FindWindows("Error").empty());
}

} // namespace
