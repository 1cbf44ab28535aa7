#!/usr/bin/env python3
"""shows_picture.py WINDOW PICTURE.jpg [SHOT.png]: whether the X window (the program's
main window, under Wine) shows the picture at 1:1 at (10, 50) of its client
area, as the Linux window test checks it: the client area starts at the
first two black rows of the window's column 3 (below the menu and tool
bars), the picture's pixels each within a small difference of the decoded
file's. Tries for up to 20 s (the window paints when it gets to it).
Exit 0 when shown; else 1 and the reason on stderr."""
import subprocess, sys, time


def ppm(cmd):
    data = subprocess.run(cmd, check=True, capture_output=True).stdout
    # P6 <w> <h> <max>\n<bytes>, no comments from ImageMagick
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P6", parts[0]
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][: w * h * 3]


def at(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]


def check(window, picture):
    pic = ppm(["convert", picture, "ppm:-"])
    shot = ppm(["import", "-silent", "-window", window, "ppm:-"])
    _, sh, _ = shot
    top = None
    for y in range(sh - 1):
        if at(shot, 3, y) == (0, 0, 0) and at(shot, 3, y + 1) == (0, 0, 0):
            top = y
            break
    if top is None:
        return "no client area (no black rows in column 3)"
    pw, ph, _ = pic
    ox, oy = 10, top + 50
    if ox + pw > shot[0] or oy + ph > sh:
        return "the picture does not fit in the window"
    for y in range(ph):
        for x in range(pw):
            g, w = at(shot, ox + x, oy + y), at(pic, x, y)
            if sum(abs(a - b) for a, b in zip(g, w)) > 6:
                return "pixel (%d, %d) of the picture differs on screen: %s, not %s" % (x, y, g, w)
    if at(shot, ox - 1, oy - 1) != (0, 0, 0):
        return "the picture does not start at (10, 50)"
    return None


def main():
    window, picture = sys.argv[1], sys.argv[2]
    deadline = time.monotonic() + 20
    while True:
        why = check(window, picture)
        if why is None:
            return 0
        if time.monotonic() > deadline:
            print("shows_picture.py: " + why, file=sys.stderr)
            if len(sys.argv) > 3:  # where to keep what the window showed
                subprocess.run(["import", "-silent", "-window", window, sys.argv[3]])
            return 1
        time.sleep(0.5)


sys.exit(main())
