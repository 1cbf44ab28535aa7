"""Driving the real window from outside, the same way on Linux and under
Wine: an X server of the run's own, camsim on pseudo-terminals, the program
started in a scratch working folder, its windows found by title, keys and
clicks given through XTEST (xdotool), and what its windows say read through
the platform's own window text:

- Linux: the accessibility tree (AT-SPI, atspi_texts.py under the system's
  Python, on the session bus the run is started in by dbus-run-session);
- Wine: Windows itself (window_texts.exe, run in the same prefix, asking
  each control for its text).

Both give the same shape: for each visible top-level window its title,
screen rectangle and controls (class, text, rectangle; a list view's rows).

Every wait is bounded; the bounds are generous (a loaded 2-core machine
under Wine took over 20 s to paint a picture). Failures raise CaseFailed
with what was seen.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "tools", "wine-run.sh")


class CaseFailed(Exception):
    pass


def wait_for(what, predicate, timeout, interval=0.3):
    """Polls predicate until it returns something true; returns that.
    Raises CaseFailed naming `what` when `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        got = predicate()
        if got:
            return got
        if time.monotonic() > deadline:
            raise CaseFailed("%s: not within %d s" % (what, timeout))
        time.sleep(interval)


# ---- the X server --------------------------------------------------------------

def start_xvfb(first, last):
    """A private Xvfb on the first free display number in [first, last], as
    tools/xvfb.sh starts one; returns (process, ":N")."""
    for n in range(first, last + 1):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        proc = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-noreset",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return proc, ":%d" % n
            time.sleep(0.1)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    raise CaseFailed("no X server could be started on :%d to :%d" % (first, last))


def xdotool(*args):
    """xdotool, bounded: its --sync waits for an event that may not come."""
    try:
        return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True,
                              timeout=15)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, 1, "", "timed out")


def find_window(title):
    """The X window whose title is exactly `title`, or None."""
    out = xdotool("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)).stdout.split()
    return out[0] if out else None


def wait_window(title, timeout):
    return wait_for("window '%s'" % title, lambda: find_window(title), timeout)


def wait_window_or_none(title, timeout):
    try:
        return wait_window(title, timeout)
    except CaseFailed:
        return None


def wait_no_window(title, timeout):
    wait_for("window '%s' gone" % title, lambda: find_window(title) is None, timeout)


def press(window, keys):
    """Gives the X window the focus and types `keys` (xdotool names) as a
    person does: real key events (Wine takes no synthetic ones sent to a
    window), with any modifier held on the display let go meanwhile."""
    if xdotool("windowfocus", "--sync", window).returncode != 0:
        xdotool("windowfocus", window)
    for key in keys.split():
        if xdotool("key", "--clearmodifiers", key).returncode != 0:
            raise CaseFailed("could not press %s" % key)


def press_to_focus(keys):
    """Types `keys` into whatever has the keyboard focus now (an open list)."""
    for key in keys.split():
        if xdotool("key", "--clearmodifiers", key).returncode != 0:
            raise CaseFailed("could not press %s" % key)


def click(x, y):
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("click", "1")


def shoot(window, path):
    """The window as it is on the screen, with what lies on it (a box)."""
    subprocess.run(["import", "-silent", "-window", window, path], check=False)


def grab(window):
    """(width, height, rgb bytes) of the window's pixels."""
    return ppm(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"])


def ppm(cmd):
    """Runs cmd, which writes a binary PPM with 8 bits a sample; returns
    (width, height, pixels). The header is read token by token: the first
    pixel bytes may well look like white space."""
    data = subprocess.run(cmd, check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


# ---- the cameras ------------------------------------------------------------------

class Camera:
    """camsim on a pseudo-terminal of its own, serving into `dump`."""

    def __init__(self, camsim, name, args, work):
        self.dump = os.path.join(work, "served-" + name)
        os.makedirs(self.dump, exist_ok=True)
        self.out = open(os.path.join(work, "camsim-%s.out" % name), "w+")
        self.proc = subprocess.Popen([camsim, "--dump", self.dump] + args, stdout=self.out,
                                     stderr=subprocess.STDOUT)

        def port():
            self.out.seek(0)
            m = re.search(r"^PORT (\S+)$", self.out.read(), re.M)
            return m and m.group(1)
        self.name = wait_for("camsim %s's port" % name, port, 30)
        self.device = self.name if self.name.startswith("/") else "/dev/" + self.name

    def served(self, file):
        path = os.path.join(self.dump, file)
        return open(path, "rb").read() if os.path.exists(path) else b""

    def holders(self):
        """Process ids, camsim's own aside, that have its port open."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            if int(pid) == self.proc.pid:
                continue
            try:
                fds = os.listdir("/proc/%s/fd" % pid)
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == self.device:
                        found.append(int(pid))
                        break
                except OSError:
                    pass
        return found

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# ---- the platforms --------------------------------------------------------------

class Platform:
    """What differs between the two runs: how the program starts, how a
    camera's port is named, and how window texts are read."""
    name = ""
    slow = 1  # a factor on the waits

    def __init__(self, program):
        self.program = program

    def port_names(self, cameras):
        """Gives each camera its Port= name; called once, before any start."""
        raise NotImplementedError

    def start(self, workdir, log):
        raise NotImplementedError

    def windows(self):
        raise NotImplementedError

    def finish(self):
        pass


class Linux(Platform):
    name = "linux"
    slow = 1

    def port_names(self, cameras):
        for cam in cameras.values():
            cam.port = cam.name  # "pts/3", as camsim prints it

    def start(self, workdir, log):
        return subprocess.Popen([self.program], cwd=workdir, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)

    def windows(self):
        out = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                               "atspi_texts.py")],
                             capture_output=True, text=True, timeout=60)
        return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]


class Wine(Platform):
    """tarvik.exe in a prefix of the run's own whose COM ports are named
    (tools/wine-run.sh writes them into HKLM\\Software\\Wine\\Ports) before
    Wine first starts: COM1 and COM2 /dev/null,
    the cameras from COM3 on. Wine links the first number nobody named to
    the machine's console: that one is never used."""
    name = "wine"
    slow = 4

    def __init__(self, program, texts_exe, work):
        super().__init__(program)
        self.texts_exe = texts_exe
        self.prefix = os.path.join(work, "prefix")

    def _bash(self, script, *args):
        """bash sourcing tools/wine-run.sh as a library (its $0 is not the
        file, or it would run as a program), then `script` with `args`."""
        return ["bash", "-c", '. "$1"; shift; ' + script, "run_cases", WINE_RUN] + list(args)

    def port_names(self, cameras):
        mapping = ["COM1=/dev/null", "COM2=/dev/null"]
        for n, cam in enumerate(cameras.values(), start=3):
            cam.port = "COM%d" % n
            mapping.append("COM%d=%s" % (n, cam.device))
        subprocess.run(self._bash('wine_prefix "$@"', self.prefix, *mapping), check=True)
        self.named = [m.split("=")[0] for m in mapping]

    def start(self, workdir, log):
        return subprocess.Popen(self._bash('wine_exec "$1" "$2"', self.prefix, self.program),
                                cwd=workdir, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)

    def windows(self):
        out = subprocess.run(self._bash('wine_in "$1" "$2"', self.prefix, self.texts_exe),
                             capture_output=True, timeout=120)
        lines = out.stdout.decode("utf-8", "replace").splitlines()
        return [json.loads(line) for line in lines if line.startswith("{")]

    def finish(self):
        subprocess.run(self._bash('wine_stop "$1"', self.prefix))


# ---- one run of the program -----------------------------------------------------

class App:
    """The program in a scratch working folder whose system.ini names `port`."""
    TITLE = "TARVIK Test Software"

    def __init__(self, platform, port, work, extra_ini=""):
        self.platform = platform
        self.dir = tempfile.mkdtemp(prefix="case-", dir=work)
        shutil.copytree(os.path.join(ROOT, "resource"), os.path.join(self.dir, "resource"))
        with open(os.path.join(self.dir, "system.ini"), "w", newline="") as f:
            f.write("[comms]\r\nPort=%s\r\n%s" % (port, extra_ini))
        self.log = open(os.path.join(self.dir, "program.log"), "w+")
        self.proc = platform.start(self.dir, self.log)
        self.window = wait_window(self.TITLE, 30 * platform.slow)
        self.wait_ready()

    def wait_ready(self):
        """Waits until the window takes keys: mapped, it may still be
        reading the settings, and swallows keys meanwhile (seen under Wine,
        where Setup > Evaluation Board pressed then was lost). F1 brings the
        About box once it takes them; Return closes the box."""
        def about():
            self.keys("F1")
            return wait_window_or_none("Information", 5 * self.platform.slow)
        box = wait_for("the window taking keys (F1, the About box)", about,
                       30 * self.platform.slow, 0)
        self.keys("Return", box)
        wait_no_window("Information", 30 * self.platform.slow)

    def output(self):
        self.log.seek(0)
        return self.log.read()[-2000:]

    def keys(self, keys, window=None):
        press(window or self.window, keys)

    def file(self, name):
        path = os.path.join(self.dir, name)
        return open(path, "rb").read() if os.path.exists(path) else b""

    # What the windows say.
    def window_texts(self, title):
        """The texts of the controls of the visible window titled `title`
        (None when there is none)."""
        for w in self.platform.windows():
            if w["title"] == title:
                return w
        return None

    def wait_text(self, title, what, test, timeout):
        """Waits until one control text of window `title` passes `test`;
        returns the window's description."""
        seen = {}

        def look():
            shown = self.platform.windows()
            seen["titles"] = [w["title"] for w in shown]
            for w in shown:
                if w["title"] == title:
                    seen["w"] = w
                    if any(test(c["text"]) for c in w["controls"]):
                        return w
            return None
        try:
            return wait_for("'%s' in %s" % (what, title), look, timeout, 1)
        except CaseFailed as e:
            if "w" not in seen:
                raise CaseFailed("%s; no such window among %s" % (e, seen.get("titles")))
            texts = [c["text"] for c in seen["w"]["controls"] if c["text"]]
            raise CaseFailed("%s; it shows %s" % (e, texts))

    def click_control(self, title, text):
        """Clicks the control of window `title` whose text is `text`."""
        w = self.window_texts(title)
        for c in (w or {}).get("controls", []):
            if c["text"].replace("&", "") == text:
                l, t, r, b = c["rect"]
                click((l + r) // 2, (t + b) // 2)
                return
        raise CaseFailed("no control '%s' in %s: %s" % (
            text, title, [c["text"] for c in (w or {}).get("controls", [])]))

    def close(self):
        """Ctrl+Q, as a person ends it; the program must end by itself."""
        if self.proc.poll() is None:
            try:
                self.keys("ctrl+q")
                self.proc.wait(20 * self.platform.slow)
            except (CaseFailed, subprocess.TimeoutExpired):
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
                raise CaseFailed("the program did not end on Ctrl+Q: " + self.output())
