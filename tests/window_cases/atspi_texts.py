#!/usr/bin/python3
"""atspi_texts.py: prints what the visible windows on the session's
accessibility bus show, in the shape window_texts.exe gives under Wine: one
JSON object a line for each top-level window, {"title", "rect" [l,t,r,b],
"controls": [{"class", "text", "rect"}]}. GTK gives every label, button and
entry to the bus (a window drawn by the toolkit itself, such as a generic
list, shows nothing there). Run by the system's Python, which has the
introspection bindings (python3-gi, gir1.2-atspi-2.0). Exit 0 always; a bus
without applications prints nothing."""
import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The roles as the Windows classes of the same controls, so that the cases
# read one shape.
CLASSES = {"label": "Static", "push button": "Button", "text": "Edit", "entry": "Edit",
           "combo box": "ComboBox", "check box": "Button", "radio button": "Button"}


def rect(acc):
    try:
        e = acc.get_extents(Atspi.CoordType.SCREEN)
        return [e.x, e.y, e.x + e.width, e.y + e.height]
    except Exception:
        return [0, 0, 0, 0]


def text(acc):
    name = acc.get_name() or ""
    iface = acc.get_text_iface()
    if iface is not None and acc.get_role_name() in ("text", "entry"):
        try:
            return Atspi.Text.get_text(iface, 0, -1)
        except Exception:
            pass
    return name


def walk(acc, out, depth=0):
    if depth > 40:
        return
    for i in range(acc.get_child_count()):
        child = acc.get_child_at_index(i)
        if child is None:
            continue
        states = child.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            continue
        role = child.get_role_name()
        if role in CLASSES or child.get_name():
            out.append({"class": CLASSES.get(role, role), "text": text(child), "rect": rect(child)})
        walk(child, out, depth + 1)


def main():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            win = app.get_child_at_index(j)
            if win is None or not win.get_state_set().contains(Atspi.StateType.SHOWING):
                continue
            controls = []
            walk(win, controls)
            print(json.dumps({"title": win.get_name() or "", "rect": rect(win),
                              "controls": controls}), flush=True)


main()
