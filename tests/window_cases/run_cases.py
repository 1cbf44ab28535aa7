#!/usr/bin/env python3
"""run_cases.py: the window's end-to-end cases of cases.txt, against the real
program, on Linux or under Wine.

  run_cases.py --platform linux --program build/app/tarvik --camsim CAMSIM [ID...]
  run_cases.py --platform wine --program tarvik.exe --texts window_texts.exe \\
               --camsim CAMSIM [--shots DIR] [ID...]

The Linux run needs a session bus for the accessibility tree (CTest starts
it under dbus-run-session). Every run starts an X server of its own and the
cameras it needs; under Wine a prefix of its own, through tools/wine-run.sh,
whose HKLM\\Software\\Wine\\Ports names COM1, COM2 and the cameras' COM
numbers before Wine starts (no other is used).
Prints PASS/FAIL/SKIP a case; exit 0 when no case failed. --shots keeps
pictures of the windows (main window with a picture, failure box, serial
port dialog, live view) in DIR, as windows-*.png under Wine, linux-*.png
on Linux.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import (App, Camera, CaseFailed, Linux, Wine, click, find_window,  # noqa: E402
                           grab, ppm, press_to_focus, shoot, start_xvfb, wait_for,
                           wait_no_window, wait_window)

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRESS = "Taking photograph..."
FAST = "Speed=115200\r\n"
SLOW = "Speed=9600\r\n"

# The cameras the cases use, each on a port of its own for the whole run
# (under Wine the prefix names the ports before the program first starts).
CAMERAS = {
    "cam": ["--pace", "115200"],
    # At the line's pace, 9,600 bit/s (SLOW), a picture padded to 60 kB
    # takes over a minute: time to cancel.
    "slow": ["--fault", "jpeg-size=60000"],
    "stall": ["--pace", "115200", "--fault", "stop-after=2"],
    "big": ["--pace", "115200", "--picture", "{big}"],
}


def read_cases(path):
    cases = []
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split("|")]
        if len(fields) != 4:
            raise SystemExit("%s: a case needs 4 fields: %s" % (path, line))
        cases.append({"id": fields[0], "what": fields[1], "linux": fields[2], "wine": fields[3]})
    return cases


class Run:
    """What a case gets: the platform, the cameras, a place for files."""

    def __init__(self, platform, cameras, work, shots):
        self.platform, self.cameras, self.work, self.shots = platform, cameras, work, shots
        self.slow = platform.slow
        self.apps = []

    def app(self, camera, ini=FAST):
        a = App(self.platform, self.cameras[camera].port, self.work, ini)
        self.apps.append(a)
        return a

    def shot(self, window, name):
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            system = "windows" if self.platform.name == "wine" else self.platform.name
            shoot(window, os.path.join(self.shots, "%s-%s.png" % (system, name)))


def direct_run(app):
    """Setup > Evaluation Board: the camera module's own protocol."""
    app.keys("alt+s e")


def capture(run, app, camera, name="picture.jpg", served="served.jpg"):
    """Space, then the file written as camsim served it, and the command
    over: the progress dialog gone and the port closed (until then the
    window swallows keys)."""
    app.keys("space")
    cam = run.cameras[camera]
    wait_for("%s as camsim served it" % name,
             lambda: cam.served(served) != b"" and app.file(name) == cam.served(served),
             60 * run.slow)
    wait_no_window(PROGRESS, 30 * run.slow)
    wait_for("%s closed" % cam.device, lambda: not cam.holders(), 30 * run.slow)


def close_details(run, app):
    """Escape closes Capture details, as its Close button does."""
    app.keys("Escape", find_window("Capture details"))
    wait_no_window("Capture details", 30 * run.slow)


def texts_of(w):
    return [c["text"] for c in w["controls"]]


# ---- the cases ---------------------------------------------------------------------

def stalled_capture(run):
    app = run.app("stall")
    direct_run(app)
    app.keys("space")
    box = wait_window("Error", 60 * run.slow)
    w = app.wait_text("Error", "the failure", lambda t: t == "Failed to take the picture", 30 * run.slow)
    reasons = [t for t in texts_of(w) if re.search(r"^No data for \d+ ms after packet 2 of \d+", t)]
    if not reasons:
        raise CaseFailed("the box gives no reason: %s" % texts_of(w))
    run.shot(box, "failure")
    app.click_control("Error", "Details\u2026")
    wait_window("Capture details", 30 * run.slow)
    # The same words; Capture details groups the thousands ("2,000 ms").
    reason = reasons[0].replace(",", "")
    app.wait_text("Capture details", "the same failure", lambda t: t.replace(",", "") == reason,
                  30 * run.slow)
    app.wait_text("Capture details", "its verdict", lambda t: t == "\u2718 Failed", 10 * run.slow)
    close_details(run, app)


def cancel_capture(run):
    app = run.app("slow", SLOW)
    direct_run(app)
    app.keys("space")
    wait_window(PROGRESS, 60 * run.slow)
    # The first packet under way: the run is in its transfer.
    app.wait_text(PROGRESS, "a packet", lambda t: "packet" in t, 60 * run.slow)
    app.click_control(PROGRESS, "Cancel")
    wait_no_window(PROGRESS, 30 * run.slow)
    # A failure box would be modal: Ctrl+D would not reach the window.
    app.keys("ctrl+d")
    wait_window("Capture details", 30 * run.slow)
    app.wait_text("Capture details", "the verdict", lambda t: t == "\u25A0 Cancelled", 30 * run.slow)
    if find_window("Error"):
        raise CaseFailed("a failure box came after Cancel")
    if app.file("picture.jpg"):
        raise CaseFailed("picture.jpg was written")
    close_details(run, app)


def picture_whole(run):
    app = run.app("big")
    capture(run, app, "big")
    big = run.big
    wait_for("the 640 x 480 picture shown whole", lambda: shown_whole(app.window, big, run),
             60 * run.slow, 1)
    run.shot(app.window, "main")


def shown_whole(window, picture, run):
    """Whether the window shows `picture` (a 640 x 480 picture in a frame of
    lime green) whole: the frame's four sides in view, in the picture's
    proportions, and inside it the picture scaled to that size."""
    w, h, px = grab(window)
    # The frame's top and bottom: the rows with a long run of lime (the
    # history strip's thumbnail of the same picture has short ones).
    long_rows = []
    for y in range(0, h):
        row = px[y * w * 3:(y + 1) * w * 3]
        xs = [x for x in range(0, w)
              if row[x * 3 + 1] > 200 and row[x * 3] < 90 and row[x * 3 + 2] < 90]
        if len(xs) >= 150:
            long_rows.append((y, min(xs), max(xs)))
    if not long_rows:
        run.why = "no frame of the picture in the window"
        return False
    y0, y1 = long_rows[0][0], long_rows[-1][0]
    x0, x1 = min(r[1] for r in long_rows), max(r[2] for r in long_rows)
    sw, sh = x1 - x0 + 1, y1 - y0 + 1
    if abs(sw * 480 - sh * 640) > 0.03 * 640 * sh:
        run.why = "shown %d x %d, not in the picture's proportions" % (sw, sh)
        return False
    # Each side of the frame in view along its length.
    def lime(x, y):
        i = (y * w + x) * 3
        return px[i + 1] > 200 and px[i] < 90 and px[i + 2] < 90
    for name, points in (("top", [(x, y0 + 1) for x in range(x0, x1 + 1)]),
                         ("bottom", [(x, y1 - 1) for x in range(x0, x1 + 1)]),
                         ("left", [(x0 + 1, y) for y in range(y0, y1 + 1)]),
                         ("right", [(x1 - 1, y) for y in range(y0, y1 + 1)])):
        if sum(lime(x, y) for x, y in points) < 0.9 * len(points):
            run.why = "the frame's %s side is not in view" % name
            return False
    sw_, sh_, want = ppm(["convert", picture, "-resize", "%dx%d!" % (sw, sh), "-depth", "8", "ppm:-"])
    diff = 0
    for y in range(sh):
        a = want[y * sw * 3:(y + 1) * sw * 3]
        b = px[((y0 + y) * w + x0) * 3:((y0 + y) * w + x0 + sw) * 3]
        diff += sum(abs(p - q) for p, q in zip(a, b))
    mean = diff / (sw * sh * 3)
    if mean > 12:
        run.why = "what is shown differs from the picture by %.1f levels on average" % mean
        return False
    return True


def raw_picture(run):
    app = run.app("cam")
    direct_run(app)
    main = app.window_texts(App.TITLE)
    choices = sorted((c for c in main["controls"] if c["class"] == "ComboBox"),
                     key=lambda c: c["rect"][0])
    if len(choices) < 2:
        raise CaseFailed("no picture type list: %s" % main["controls"])
    l, t, r, b = choices[-1]["rect"]
    # The list opens on the click with JPEG highlighted; the keys go to it.
    click((l + r) // 2, (t + b) // 2)
    press_to_focus("Up Up Up Return")  # JPEG to 8-bit grey
    app.wait_text(App.TITLE, "8-bit grey chosen", lambda t: t == "8-bit grey", 20 * run.slow)
    capture(run, app, "cam", "picture.raw", "served.raw")
    raw = app.file("picture.raw")
    if len(raw) != 320 * 240:
        raise CaseFailed("picture.raw holds %d bytes, not 320 x 240 at 8 bits" % len(raw))
    wait_for("the raw picture shown at 1:1", lambda: shows_grey(app.window, raw, 320, 240, run),
             60 * run.slow, 1)


def shows_grey(window, raw, pw, ph, run):
    w, h, px = grab(window)

    def near(x, y, v):
        i = (y * w + x) * 3
        return abs(px[i] - v) + abs(px[i + 1] - v) + abs(px[i + 2] - v) <= 6
    corners = [(0, 0), (pw - 1, 0), (0, ph - 1), (pw - 1, ph - 1), (pw // 2, ph // 2)]
    for oy in range(h - ph + 1):
        for ox in range(w - pw + 1):
            if all(near(ox + x, oy + y, raw[y * pw + x]) for x, y in corners) and \
               all(near(ox + x, oy + y, raw[y * pw + x]) for y in range(ph) for x in range(pw)):
                return True
    run.why = "the window shows no %d x %d area with the raw picture's levels" % (pw, ph)
    return False


def check_connection(run):
    app = run.app("cam")
    app.keys("alt+s c")
    dialog = wait_window("Check connection", 30 * run.slow)
    app.wait_text("Check connection", "the verdict", lambda t: t.endswith("the link works."),
                  60 * run.slow)
    app.keys("Escape", dialog)
    wait_no_window("Check connection", 30 * run.slow)


def serial_port_dialog(run):
    cam = run.cameras["cam"]
    app = run.app("cam")
    app.keys("alt+s p")
    dialog = wait_window("Serial port", 30 * run.slow)
    w = app.wait_text("Serial port", "the port " + cam.port, lambda t: t == cam.port, 30 * run.slow)
    if run.platform.name == "wine":
        listed = sorted(row[0] for c in w["controls"] for row in c.get("rows", []))
        named = sorted(run.platform.named)
        if listed != named:
            raise CaseFailed("the list holds %s, the prefix names %s" % (listed, named))
    run.shot(dialog, "serial-port")
    app.keys("Escape", dialog)
    wait_no_window("Serial port", 30 * run.slow)


def live_view(run):
    cam = run.cameras["cam"]
    app = run.app("cam")
    app.keys("ctrl+l")
    view = wait_window("Live view", 30 * run.slow)
    app.wait_text("Live view", "a picture's figures", lambda t: t.startswith("picture "), 60 * run.slow)
    run.shot(view, "live-view")
    app.keys("Escape", view)
    app.wait_text("Live view", "stopped", lambda t: t.endswith("the port is closed"), 60 * run.slow)
    app.keys("Escape", view)
    wait_no_window("Live view", 30 * run.slow)
    wait_for("no process but camsim holding %s" % cam.device, lambda: not cam.holders(), 30 * run.slow)
    # The port opens again: the next capture takes a new picture.
    last = cam.served("served.jpg")
    app.keys("space")
    wait_for("a new picture.jpg as camsim served it",
             lambda: cam.served("served.jpg") not in (b"", last) and
             app.file("picture.jpg") == cam.served("served.jpg"), 60 * run.slow)
    wait_no_window(PROGRESS, 30 * run.slow)
    wait_for("%s closed again" % cam.device, lambda: not cam.holders(), 30 * run.slow)


def capture_details(run):
    app = run.app("cam")
    capture(run, app, "cam")
    app.keys("ctrl+d")
    wait_window("Capture details", 30 * run.slow)
    app.wait_text("Capture details", "the verdict", lambda t: t == "\u2714 Passed", 30 * run.slow)
    app.wait_text("Capture details", "the reason", lambda t: t == "Picture taken and checked",
                  30 * run.slow)
    close_details(run, app)


CASES = {
    "stalled-capture": stalled_capture,
    "cancel-capture": cancel_capture,
    "picture-640x480-whole": picture_whole,
    "raw-picture": raw_picture,
    "check-connection": check_connection,
    "serial-port-dialog": serial_port_dialog,
    "live-view": live_view,
    "capture-details": capture_details,
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--platform", choices=["linux", "wine"], required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--camsim", required=True)
    p.add_argument("--texts", help="window_texts.exe (wine)")
    p.add_argument("--shots")
    p.add_argument("--cases", default=os.path.join(HERE, "cases.txt"))
    p.add_argument("ids", nargs="*")
    a = p.parse_args()
    a.program, a.camsim = os.path.abspath(a.program), os.path.abspath(a.camsim)
    cases = read_cases(a.cases)
    unknown = [c["id"] for c in cases if c["id"] not in CASES] + \
        [i for i in a.ids if i not in CASES]
    if unknown:
        raise SystemExit("run_cases.py: no steps for %s" % unknown)
    cases = [c for c in cases if not a.ids or c["id"] in a.ids]

    work = tempfile.mkdtemp(prefix="window-cases-")
    xvfb, display = start_xvfb(400, 499)
    os.environ["DISPLAY"] = display
    big = os.path.join(work, "big.jpg")
    # A 640 x 480 picture in a lime frame, which nothing else in the window has.
    subprocess.run(["convert", "-size", "624x464", "gradient:#c03020-#2040c0", "-bordercolor",
                    "#00ff00", "-border", "8", "-quality", "95", big], check=True)
    cameras = {name: Camera(a.camsim, name, [x.replace("{big}", big) for x in args], work)
               for name, args in CAMERAS.items()}
    platform = Linux(a.program) if a.platform == "linux" else Wine(a.program, a.texts, work)
    failed = 0
    try:
        platform.port_names(cameras)
        for case in cases:
            where = case[a.platform]
            if where != "yes":
                print("SKIP: window case %s (%s): %s" % (case["id"], a.platform, where), flush=True)
                continue
            run = Run(platform, cameras, work, a.shots)
            run.big, run.why = big, ""
            start = time.monotonic()
            try:
                CASES[case["id"]](run)
                for app in run.apps:
                    app.close()
                print("PASS: window case %s (%s, %.0f s)" % (case["id"], a.platform,
                                                             time.monotonic() - start), flush=True)
            except (CaseFailed, subprocess.SubprocessError, OSError) as e:
                failed += 1
                outs = " ".join(app.output() for app in run.apps)
                print("FAIL: window case %s (%s): %s %s; program said: %s" % (
                    case["id"], a.platform, e, run.why, outs), flush=True)
                for app in run.apps:
                    try:
                        app.close()
                    except CaseFailed:
                        pass
    finally:
        platform.finish()
        for cam in cameras.values():
            cam.stop()
        xvfb.terminate()
        xvfb.wait()
    return 1 if failed else 0


sys.exit(main())
