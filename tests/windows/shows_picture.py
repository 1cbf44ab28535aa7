#!/usr/bin/env python3
"""shows_picture.py WINDOW PICTURE.jpg [SHOT.png]: whether the X window (the program's
main window, under Wine) shows the picture at 1:1: somewhere in the window,
every pixel of the decoded file within a small difference (as the Linux
window test allows). Tries for up to 20 s (the window paints when it gets to it).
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


def close(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) <= 6


def check(window, picture):
    pic = ppm(["convert", picture, "ppm:-"])
    shot = ppm(["import", "-silent", "-window", window, "ppm:-"])
    sw, sh, _ = shot
    pw, ph, _ = pic
    # Where the picture is drawn: the window's own background is the
    # system's colour here, not the black of the Linux window, so the place
    # is found from the picture itself (corners first, then every pixel).
    corners = [(0, 0), (pw - 1, 0), (0, ph - 1), (pw - 1, ph - 1), (pw // 2, ph // 2)]
    for oy in range(sh - ph + 1):
        for ox in range(sw - pw + 1):
            if not all(close(at(shot, ox + x, oy + y), at(pic, x, y)) for x, y in corners):
                continue
            if all(close(at(shot, ox + x, oy + y), at(pic, x, y))
                   for y in range(ph) for x in range(pw)):
                return None
    return "the window shows no %dx%d area with the picture's pixels" % (pw, ph)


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
