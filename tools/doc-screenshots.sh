#!/bin/bash
# Takes the window pictures of docs/ again from a real run: a private Xvfb
# with openbox as the window manager, camsim on a pseudo-terminal, the built
# tarvik driven by keys (xdotool) and shot with its frame (ImageMagick's
# import). Writes docs/window-history.png (the strip after four captures),
# docs/window-failure.png (a stalled capture: the previous picture dimmed and
# said), docs/capture-details.png (that capture's details, opened at the
# failing line) and docs/serial-port.png (Setup > Serial Port).
#
#   tools/doc-screenshots.sh [BUILD_DIR]     (default: build)
#
# Every port it names is camsim's; nothing else is opened.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for tool in openbox xdotool import Xvfb; do
  command -v "$tool" >/dev/null || { echo "doc-screenshots.sh: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
. tools/xvfb.sh
start_xvfb 300 399 || { echo "doc-screenshots.sh: no display could be started" >&2; exit 1; }
work=$(mktemp -d)
sim_pid="" app_pid="" wm_pid=""
cleanup() {
  for pid in $app_pid $sim_pid $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
sleep 1

# camsim at a real line's pace; its port goes into system.ini.
start_camera() {
  [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  : >"$work/sim.out"
  "$build"/camsim/camsim "$@" >"$work/sim.out" &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^PORT ' "$work/sim.out" && break; sleep 0.1; done
  printf '[comms]\nPort=%s\nSpeed=115200\n' "$(sed -n 's/^PORT //p' "$work/sim.out")" >"$work/system.ini"
}
wait_window() { xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }
gone() { while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do sleep 0.2; done; }
shoot() { sleep 1; import -silent -frame -window "$1" "docs/$2"; echo "docs/$2"; }
capture() {
  xdotool windowactivate --sync "$main" key space
  wait_window "Taking photograph..." >/dev/null
  gone "Taking photograph..."
  sleep 1
}

ln -s "$PWD/resource" "$work/resource"
start_camera
(cd "$work" && exec "$build/app/tarvik") &
app_pid=$!
main=$(wait_window "TARVIK Test Software")
xdotool windowactivate --sync "$main" key alt+s e # the direct run
for _ in 1 2 3 4; do capture; done
shoot "$main" window-history.png

# The camera stops after two packets: the capture fails.
start_camera --fault stop-after=2
capture
box=$(wait_window Error)
xdotool windowactivate --sync "$box" key Return
gone Error
shoot "$main" window-failure.png
xdotool windowactivate --sync "$main" key ctrl+d
shoot "$(wait_window "Capture details")" capture-details.png
xdotool key Escape
gone "Capture details"

xdotool windowactivate --sync "$main" key alt+s p
shoot "$(wait_window "Serial port")" serial-port.png
xdotool key Escape
