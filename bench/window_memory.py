#!/usr/bin/env python3
"""The main window's memory while it takes a hostile picture: camsim serves
a JPEG whose header claims 65,500 x 65,500 pixels (a 16 x 16 picture, 685
bytes), the real program takes it with the space key (board run) on an X
display, and its resident memory is sampled every 50 ms from /proc. Five
seconds after the space key F1 asks for the About box; the time until it
shows says whether the window answers while it handles the picture.

    bench/window_memory.py --exe build/app/tarvik --camsim build/camsim/camsim \\
        --jpeg-tool build/bench/tarvik-hostile-jpeg [--seconds 20] [--cap-mib 2048]

Needs $DISPLAY (an Xvfb will do) and xdotool. A program that passes
--cap-mib is killed there, so that a window without a limit cannot take the
machine down; the line then says so. Prints one JSON object.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TITLE = "TARVIK Test Software"


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def find_window(title, deadline):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--camsim", required=True)
    ap.add_argument("--jpeg-tool", required=True)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--cap-mib", type=int, default=2048)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tarvik-winmem-")
    sim = app = None
    try:
        picture = os.path.join(work, "huge.jpg")
        subprocess.run([a.jpeg_tool, "huge", picture], check=True)
        shutil.copytree(os.path.join(ROOT, "resource"), os.path.join(work, "resource"))
        sim = subprocess.Popen([a.camsim, "--pace", "off", "--picture", picture],
                               stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        m = re.match(rb"PORT (\S+)", sim.stdout.readline())
        if not m:
            sys.exit("camsim gave no port")
        with open(os.path.join(work, "system.ini"), "w") as f:
            f.write(f"[comms]\nPort={m.group(1).decode()}\n")
        app = subprocess.Popen([os.path.abspath(a.exe)], cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        window = find_window(TITLE, 30)
        if window is None:
            sys.exit("the window did not come")
        time.sleep(1)  # let it settle: the idle figure
        idle = status_kib(app.pid, "VmRSS")
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers",
                        "space"], check=True)
        start = time.monotonic()
        samples, capped = [], False
        # Five seconds in (the board run's picture is in by then), F1 asks
        # for the About box: how long until it is on the screen says whether
        # the window answers meanwhile.
        asked = answered = None
        while time.monotonic() - start < a.seconds and app.poll() is None:
            now = time.monotonic() - start
            if asked is None and now >= 5:
                subprocess.run(["xdotool", "windowfocus", "--sync", window, "key",
                                "--clearmodifiers", "F1"], check=True)
                asked = time.monotonic() - start
            if asked is not None and answered is None and find_window("Information", 0.01):
                answered = time.monotonic() - start - asked
            rss = status_kib(app.pid, "VmRSS")
            if rss is not None:
                samples.append((round(time.monotonic() - start, 2), rss))
                if rss > a.cap_mib * 1024:
                    capped = True
                    break
            time.sleep(0.05)
        peak = status_kib(app.pid, "VmHWM")
        mib = lambda kib: None if kib is None else round(kib / 1024, 1)
        over = [t for t, r in samples if r > 1024 * 1024]
        print(json.dumps({
            "exe": a.exe,
            "picture_bytes": os.path.getsize(picture),
            "idle_rss_mib": mib(idle),
            "peak_rss_mib": mib(peak),
            "last_rss_mib": mib(samples[-1][1]) if samples else None,
            "seconds_to_1_gib": over[0] if over else None,
            "killed_at_cap_mib": a.cap_mib if capped else None,
            "sampled_seconds": samples[-1][0] if samples else 0,
            "about_box_after_s": None if answered is None else round(answered, 2),
        }))
    finally:
        for p in (app, sim):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
