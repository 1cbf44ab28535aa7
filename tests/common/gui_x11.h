// Looking at and driving real windows on the X display ($DISPLAY) from a
// test: find a window by title, read its geometry, take its pixels, ask it
// to close the way a window manager would, press keys and click.
//
// Error contract: nothing throws. Lookups return 0 / an empty optional /
// an empty image when the display or the window is not there; actions
// return false when they could not be sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

using XWindowId = unsigned long;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// A block of screen pixels, row by row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    bool empty() const { return pixels.empty(); }
    Rgb At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Position on the screen and size, without any frame a window manager adds.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// One connection to the X server of $DISPLAY, separate from any toolkit's.
class XConnection {
public:
    XConnection();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool ok() const { return display_ != nullptr; }

    // Mapped (viewable) windows whose title is exactly `title`.
    std::vector<XWindowId> FindWindows(const std::string& title);
    // Waits until a window with that title is viewable; 0 when none came.
    XWindowId WaitForWindow(const std::string& title, std::chrono::milliseconds deadline);
    // Waits until no viewable window has that title.
    bool WaitForNoWindow(const std::string& title, std::chrono::milliseconds deadline);

    std::optional<Geometry> GetGeometry(XWindowId window);
    Geometry ScreenSize();

    // Sends WM_DELETE_WINDOW, the close request of a window manager, so the
    // program goes through its own close path.
    bool RequestClose(XWindowId window);

    // Moves the pointer to the screen's centre, where a display that has
    // just started has it (far from any tool bar). The pointer is display
    // state an earlier test leaves behind: left where a tool of the window
    // under test comes up, it brings that tool's tooltip over the picture.
    // Tests that start a program and read the screen park it first. Not
    // outside every window: a window the pointer then jumps into from
    // nowhere saw no motion in the picture window's test.
    bool ParkPointer();

    // Pixels of a screen rectangle (clipped to the screen).
    RgbImage GrabScreen(int x, int y, int width, int height);
    RgbImage GrabWindow(XWindowId window);

private:
    void* display_ = nullptr; // Display*
};

// Gives the window the keyboard focus and types `keys` (xdotool key names,
// e.g. "Return", "F1", "ctrl+q"), with every modifier held down on the
// display let go meanwhile (--clearmodifiers): a Ctrl left pressed there
// must not make a shortcut of a plain key.
bool PressKeys(XWindowId window, const std::string& keys);
// Types `keys` into whatever has the keyboard focus now (an open list).
// Like PressKeys, whatever modifier is held down on the display is let go
// for the keys (--clearmodifiers) and held again after.
bool PressKeysToFocus(const std::string& keys);
// Moves the pointer to screen (x, y) and clicks the left button.
bool ClickAt(int x, int y);
// Puts the window above its siblings, so that a grab of the screen shows
// what it paints even if a window of another program lies over it.
bool RaiseWindow(XWindowId window);

// Waits for a message box with that title, presses Return on it (its
// default button) and waits until it is gone.
bool DismissMessageBox(XConnection& x, const std::string& title,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace testutil
