#!/usr/bin/env bash
# Builds the tool and starts it in run/, a working directory that holds
# resource/ (a link to the project's resource folder) and system.ini. The
# tool reads its resources and settings, and writes its pictures, relative
# to that working directory.
#
#   tools/run.sh            with the camera simulator (camsim) on a
#                           pseudo-terminal: no hardware needed, the first
#                           press of the space key shows a picture
#   tools/run.sh --camera   with the real camera that run/system.ini names
#                           (see README.md, "A real camera")
set -euo pipefail
cd "$(dirname "$0")/.."

mode=sim
case "${1:-}" in
  "") ;;
  --camera) mode=camera ;;
  *) echo "usage: tools/run.sh [--camera]" >&2; exit 2 ;;
esac

# The window needs a display: said before minutes of installing and building.
no_display() {
  echo "tools/run.sh: $1; start it from a desktop session, or on a machine" >&2
  echo "without one under a virtual display (README.md, \"Without a desktop\")." >&2
  echo "Install the packages first (Xvfb among them), then start the display:" >&2
  echo "  tools/install-deps.sh" >&2
  echo "  Xvfb :99 -noreset -nolisten tcp & DISPLAY=:99 tools/run.sh" >&2
  exit 1
}
[ -n "${DISPLAY:-}" ] || no_display "no display (DISPLAY is not set)"

bash tools/install-deps.sh

# xdpyinfo (x11-utils) is one of the packages just installed.
xdpyinfo >/dev/null 2>&1 || no_display "cannot open the display $DISPLAY"

build=${TARVIK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvik tarvik-snap camsim

mkdir -p run
ln -sfn ../resource run/resource

# Written by this script for the simulator; a system.ini without this first
# line is the user's own and is never overwritten.
marker="; written by tools/run.sh for the camera simulator"

if [ "$mode" = camera ]; then
  if [ ! -f run/system.ini ]; then
    echo "tools/run.sh: run/system.ini is missing; write one naming your camera's port" >&2
    echo "(see README.md, \"A real camera\")" >&2
    exit 1
  fi
  if [ "$(head -n 1 run/system.ini)" = "$marker" ]; then
    echo "tools/run.sh: run/system.ini names the simulator; edit it for your camera first" >&2
    exit 1
  fi
  cd run
  exec ../"$build"/app/tarvik
fi

if [ -f run/system.ini ] && [ "$(head -n 1 run/system.ini)" != "$marker" ]; then
  echo "tools/run.sh: run/system.ini is your own (a real camera?); it is left alone." >&2
  echo "Start with --camera to use it, or move it away to use the simulator." >&2
  exit 1
fi

# The simulator prints "PORT <name>" once its pseudo-terminal is ready.
simout=$(mktemp)
"$build"/camsim/camsim >"$simout" &
simpid=$!
stop_sim() {
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  rm -f "$simout"
}
trap stop_sim EXIT

port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT //p' "$simout")
  [ -n "$port" ] && break
  if ! kill -0 "$simpid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "tools/run.sh: the camera simulator did not start" >&2
  exit 1
fi

printf '%s\n[comms]\nPort=%s\n' "$marker" "$port" >run/system.ini
echo "tools/run.sh: camera simulator on /dev/$port; press space in the window to take a picture"

cd run
status=0
../"$build"/app/tarvik || status=$?
exit "$status"
