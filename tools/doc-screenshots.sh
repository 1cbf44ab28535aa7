#!/bin/bash
# Takes the window pictures of docs/ again from a real run: a private Xvfb
# with openbox as the window manager, camsim on a pseudo-terminal, the built
# tarvik driven by keys (xdotool) and shot with its frame (ImageMagick's
# import). Writes docs/window-history.png (the strip after four captures),
# docs/window-failure.png (a stalled capture: the previous picture dimmed and
# said), docs/capture-details.png (that capture's details, opened at the
# failing line) and docs/serial-port.png (Setup > Serial Port); and the
# station screen after a unit that passed and one that failed,
# docs/screenshots/station-pass.png and station-fail.png.
#
#   tools/doc-screenshots.sh [BUILD_DIR] [window|station]
#
# BUILD_DIR defaults to build; the second word takes only the window's
# pictures or only the station's (default: both).
#
# Every port it names is camsim's; nothing else is opened.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
only=${2:-}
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

# Station mode: a plan of two small pictures; the shift typed into its
# dialog, then a unit scanned (typed and Enter, as a scanner does) with a
# good camera, and one with a camera that stops in the middle of its
# picture. A unit's verdict follows its second capture's files at once.
station_unit() {
  xdotool windowactivate --sync "$station" type --delay 20 "$1"
  xdotool key Return
  until compgen -G "$work/units/$1/*/02-*" >/dev/null; do sleep 0.2; done
  sleep 1
}
if [ "$only" != window ]; then
  mkdir -p docs/screenshots
  printf '[plan]\nName=front-camera\nVersion=3\nCaptures=80x60.jpeg*2\nSerialPattern=FC-####\n' \
    >"$work/plan.ini"
  start_camera --chart
  (cd "$work" && exec "$build/app/tarvik" --station plan.ini) &
  app_pid=$!
  shift_dialog=$(wait_window Shift)
  xdotool windowactivate --sync "$shift_dialog" key shift+Tab ctrl+a type "line-2"
  xdotool key Tab type "ana"
  xdotool key Tab type "L7"
  xdotool key Tab type "F2"
  xdotool key Return
  gone Shift
  station=$(wait_window "Station mode: plan front-camera 3")
  station_unit FC-0001
  shoot "$station" screenshots/station-pass.png
  start_camera --chart --fault stop-after=2
  station_unit FC-0002
  shoot "$station" screenshots/station-fail.png
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  [ "$only" = station ] && exit 0
fi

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
