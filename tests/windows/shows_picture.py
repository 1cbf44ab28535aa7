#!/usr/bin/env python3
"""shows_picture.py WINDOW PICTURE.jpg [SHOT.png]: whether the X window (the program's
main window, under Wine) shows the picture at 1:1: somewhere in the window,
every pixel of the decoded file within a small difference (as the Linux
window test allows). Tries for up to 90 s: the window decodes the picture in a
thread of its own and paints it when that ends, which under Wine on a loaded
machine took longer than 20 s.
Exit 0 when shown; else 1 and the reason on stderr."""
import subprocess, sys, time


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
    pos += 1  # the one white-space byte after the maximum value
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


def at(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]


def close(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) <= 6


def check(window, picture):
    pic = ppm(["convert", picture, "-depth", "8", "ppm:-"])
    # ImageMagick writes an X grab with 16 bits a sample unless told 8.
    shot = ppm(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"])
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
    start = time.monotonic()
    deadline = start + 90
    while True:
        why = check(window, picture)
        if why is None:
            print("shows_picture.py: shown after %.1f s" % (time.monotonic() - start), file=sys.stderr)
            return 0
        if time.monotonic() > deadline:
            print("shows_picture.py: " + why, file=sys.stderr)
            if len(sys.argv) > 3:  # where to keep what the window showed
                subprocess.run(["import", "-silent", "-window", window, sys.argv[3]])
            return 1
        time.sleep(0.5)


sys.exit(main())
