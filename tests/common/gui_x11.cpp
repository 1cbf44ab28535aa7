/*
 * Searches the X display's window tree, reads geometry and pixels, and sends close requests over
 * one Xlib connection; key presses, clicks and raising go through the xdotool command instead. A
 * search walks the whole tree from the root afresh, and the waiting methods repeat it every 50 ms,
 * so no window list is kept between calls. Grabbing a window only looks up its place and then
 * copies that part of the screen, so whatever lies over the window is in the picture too. Window
 * ids found by the connection are what the xdotool helpers take.
 */
#include "gui_x11.h"

#include "wait_for.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>

namespace testutil {

namespace {

Display* Dpy(void* d) {
    return static_cast<Display*>(d);
}

// Ignore errors about windows that vanish while we walk the tree.
int IgnoreXError(Display*, XErrorEvent*) {
    // Xlib's default handler would end the process; with this one the failed call just reports
    // failure through its return value.
    return 0;
}

std::string WindowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length limit counts 32-bit units, so up to 4096 bytes of the title are read; count comes
    // back in bytes for this 8-bit type.
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == utf8) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    // Xlib may hand back a buffer even when the type did not match, so it is freed whether or not
    // the title was taken.
    if (data != nullptr)
        XFree(data);
    if (!title.empty())
        return title;
    // Fall back to the older WM_NAME property for windows that do not set the UTF-8 one.
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Visits the window before its children, and siblings from the bottom of the stack to the top. A
// window that has vanished ends only its own branch.
void Walk(Display* d, Window w, const std::function<void(Window)>& visit) {
    visit(w);
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i)
        Walk(d, children[i], visit);
    if (children != nullptr)
        XFree(children);
}

} // namespace

XConnection::XConnection() {
    display_ = XOpenDisplay(nullptr);
    // The handler belongs to the whole process, not to this display, and stays set after the
    // connection closes.
    if (display_ != nullptr)
        XSetErrorHandler(IgnoreXError);
}

bool XConnection::ParkPointer() {
    if (!ok())
        return false;
    Display* d = Dpy(display_);
    const int screen = DefaultScreen(d);
    // With no source window the move is unconditional, and the target is relative to the root:
    // (960, 540) on a 1920 x 1080 screen.
    XWarpPointer(d, None, RootWindow(d, screen), 0, 0, 0, 0, DisplayWidth(d, screen) / 2,
                 DisplayHeight(d, screen) / 2);
    XSync(d, False);
    return true;
}

XConnection::~XConnection() {
    if (display_ != nullptr)
        XCloseDisplay(Dpy(display_));
}

std::vector<XWindowId> XConnection::FindWindows(const std::string& title) {
    std::vector<XWindowId> found;
    if (!ok())
        return found;
    Display* d = Dpy(display_);
    XSync(d, False);
    Walk(d, DefaultRootWindow(d), [&](Window w) {
        // IsViewable also requires every ancestor to be mapped, so a mapped child of a hidden
        // window is left out.
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
            return;
        if (WindowTitle(d, w) == title)
            found.push_back(w);
    });
    return found;
}

XWindowId XConnection::WaitForWindow(const std::string& title, std::chrono::milliseconds deadline) {
    // 0 is never a real window id, so it can stand for "not found" and WaitFor's own result is not
    // needed.
    XWindowId window = 0;
    WaitFor(
        [&] {
            auto all = FindWindows(title);
            if (!all.empty())
                window = all.front();
            return window != 0;
        },
        deadline, std::chrono::milliseconds(50));
    return window;
}

bool XConnection::WaitForNoWindow(const std::string& title, std::chrono::milliseconds deadline) {
    return WaitFor([&] { return FindWindows(title).empty(); }, deadline,
                   std::chrono::milliseconds(50));
}

std::optional<Geometry> XConnection::GetGeometry(XWindowId window) {
    if (!ok())
        return std::nullopt;
    Display* d = Dpy(display_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a))
        return std::nullopt;
    // The attributes give x and y relative to the parent, which may be a window manager's frame,
    // so the window's own corner is translated to the root instead.
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return std::nullopt;
    return Geometry{x, y, a.width, a.height};
}

Geometry XConnection::ScreenSize() {
    if (!ok())
        return {};
    Display* d = Dpy(display_);
    return Geometry{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

bool XConnection::RequestClose(XWindowId window) {
    if (!ok())
        return false;
    Display* d = Dpy(display_);
    // True means only that the message went out; whether the window closes is up to the program,
    // and WaitForNoWindow can tell.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
    XSync(d, False);
    return sent;
}

RgbImage XConnection::GrabScreen(int x, int y, int width, int height) {
    RgbImage out;
    if (!ok())
        return out;
    Display* d = Dpy(display_);
    const Geometry screen = ScreenSize();
    // XGetImage fails for a rectangle that leaves the screen, so it is cut first: x = -10 with
    // width 100 becomes x = 0 with width 90. The image can thus be smaller than asked, and its
    // pixel (0, 0) is the cut corner.
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (x + width > screen.width)
        width = screen.width - x;
    if (y + height > screen.height)
        height = screen.height - y;
    if (width <= 0 || height <= 0)
        return out;
    XSync(d, False);
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (img == nullptr)
        return out;
    // Scales one colour channel to 0..255 whatever its bit width. Mask 0xF800 gives shift 11 and
    // max 31, so pixel 0x8000 yields 16 * 255 / 31 = 131. A zero mask has no set bit for the loop
    // to stop at, hence the early return.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return std::uint8_t{0};
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(img, col, row);
            out.pixels[static_cast<size_t>(row) * width + col] = Rgb{
                channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask)};
        }
    XDestroyImage(img);
    return out;
}

RgbImage XConnection::GrabWindow(XWindowId window) {
    auto g = GetGeometry(window);
    if (!g)
        return {};
    return GrabScreen(g->x, g->y, g->width, g->height);
}

namespace {

// True only for exit status 0, so a missing xdotool also counts as failure.
bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

} // namespace

// --sync holds the keys back until the window really has the focus. Several key names separated by
// spaces are pressed in turn.
bool PressKeys(XWindowId window, const std::string& keys) {
    return Run("xdotool windowfocus --sync " + std::to_string(window) + " key --clearmodifiers " +
               keys + " >/dev/null 2>&1");
}

bool PressKeysToFocus(const std::string& keys) {
    return Run("xdotool key --clearmodifiers " + keys + " >/dev/null 2>&1");
}

bool ClickAt(int x, int y) {
    return Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
               " click 1 >/dev/null 2>&1");
}

bool RaiseWindow(XWindowId window) {
    return Run("xdotool windowraise " + std::to_string(window) + " >/dev/null 2>&1");
}

bool DismissMessageBox(XConnection& x, const std::string& title,
                       std::chrono::milliseconds deadline) {
    // The deadline applies to each of the two waits, so the call can take about twice as long.
    const XWindowId box = x.WaitForWindow(title, deadline);
    if (box == 0)
        return false;
    if (!PressKeys(box, "Return"))
        return false;
    return x.WaitForNoWindow(title, deadline);
}

} // namespace testutil
