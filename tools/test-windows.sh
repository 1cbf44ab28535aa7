#!/usr/bin/env bash
# Builds the Windows version and tests it under Wine, driven from here:
#   - the Windows port layer and file writer tests (tests/windows), against
#     an echoing pseudo-terminal linked as a COM port;
#   - tarvik-snap.exe against the Linux build's camera simulator on a
#     pseudo-terminal linked as a COM port: a direct and a board picture
#     byte-identical to what the simulator served, a stalled camera's exit
#     codes, --check, --version as on Linux;
#   - tarvik.exe on an X server: its window shows, the space key takes a
#     picture, the picture file is what was served and the window shows it;
#   - the window's cases of tests/window_cases/cases.txt against tarvik.exe,
#     the list the Linux run (CTest window_cases) reads;
#   - the portable zip, unpacked: its tarvik-snap.exe --version;
#   - the installer, silent (/S), and the installed tarvik-snap.exe --version;
#     the Start menu entry started as the desktop does: its window works in
#     the Pictures\tarvik folder it makes; the uninstaller, silent, leaves
#     neither the installation folder nor a Start menu entry.
#
#   tools/test-windows.sh [--no-build]
#
# Every Wine use goes through tools/wine-run.sh, in a prefix of this run's
# own whose COM ports are all named in HKLM\Software\Wine\Ports before
# Wine starts: COM1 and COM3
# /dev/null, COM2 the echoing peer, COM4 the simulator, COM5 a simulator
# that never answers, COM12 a second simulator (a number above 9, opened as
# \\.\COM12). No other COM number is used (Wine links the first free one
# to the machine's console); a port that does not exist is named by a word
# that is no COM number (NOPORT9).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/wine-run.sh

build=1
[ "${1:-}" = "--no-build" ] && build=0
win=build-windows
linux=${TARVIK_LINUX_BUILD:-build}
# Where the Linux build puts the simulator and the console program, as
# their CMake targets name them (one place to change when they move).
camsim_target=camsim
snap_target=tarvik-snap

if [ "$build" = 1 ]; then
  tools/build-windows.sh --tests
  cmake -S . -B "$linux" -G Ninja >/dev/null
  cmake --build "$linux" -j"${TARVIK_JOBS:-2}" --target "$camsim_target" "$snap_target"
fi
tests_start=$(date +%s)
# The programs' paths, as the builds give them.
. "$win/windows-programs.sh" # win_snap, win_tarvik, win_installer, win_zip
. "$win/windows-tests.sh"    # win_tests, win_texts
camsim=$(find "$linux" -type f -name "$camsim_target" -perm -u+x | head -n1)
linux_snap=$(find "$linux" -type f -name "$snap_target" -perm -u+x | head -n1)
[ -x "$camsim" ] || { echo "tools/test-windows.sh: no $camsim_target in $linux" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-wintest.XXXXXX")
prefix=$tmp/prefix
pids=()
xvfb_pid=""
cleanup() {
  wine_stop "$prefix" || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The X server for the window, before Wine first starts in this run: Wine's
# server takes its display from the environment it starts in.
if [ -z "${DISPLAY:-}" ]; then
  . tools/xvfb.sh
  start_xvfb 150 199 || { echo "tools/test-windows.sh: no X server could be started" >&2; exit 1; }
fi

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Waits (up to $2 s) for a "PORT <path>" line in file $1; prints the path.
wait_port() {
  local deadline=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    local line
    line=$(grep -m1 '^PORT ' "$1" 2>/dev/null || true)
    [ -n "$line" ] && { echo "${line#PORT }"; return 0; }
    sleep 0.1
  done
  echo "tools/test-windows.sh: no port in $1" >&2
  return 1
}

# A simulator on a pseudo-terminal of its own: start_camsim NAME ARGS...
# sets camsim_port to its path. (Not run in a command substitution: its
# process id must reach this shell's list, so that cleanup stops it.)
start_camsim() {
  local name=$1; shift
  mkdir -p "$tmp/$name"
  "$camsim" --dump "$tmp/$name" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=($!)
  camsim_port=$(wait_port "$tmp/$name.out" 30)
  # It gives the name for Port= on Linux ("pts/3"); Wine takes the path.
  case "$camsim_port" in /*) ;; *) camsim_port=/dev/$camsim_port ;; esac
}

# ---- the peers, and the prefix naming them --------------------------------
mkfifo "$tmp/echo.in"
python3 tests/windows/echo_peer.py <"$tmp/echo.in" >"$tmp/echo.out" &
pids+=($!)
exec 9>"$tmp/echo.in" # held open: the peer runs until this script ends
echo_pty=$(wait_port "$tmp/echo.out" 30)
start_camsim cam --pace 115200
cam_pty=$camsim_port
start_camsim silent --fault silent
silent_pty=$camsim_port
start_camsim cam12 --pace 115200
cam12_pty=$camsim_port
wine_prefix "$prefix" COM1=/dev/null COM2="$echo_pty" COM3=/dev/null COM4="$cam_pty" \
  COM5="$silent_pty" COM12="$cam12_pty"

# ---- unit tests ----------------------------------------------------------------
if TARVIK_TEST_ECHO_PORT=COM2 TARVIK_TEST_NULL_PORT=COM1 wine_in "$prefix" "$win_tests"; then
  pass "Windows port layer and file writer tests"
else
  fail "Windows port layer and file writer tests"
fi

# ---- tarvik-snap.exe -------------------------------------------------------------
# snap WORKDIR PORT ARGS...: runs it in WORKDIR with system.ini naming PORT;
# sets $status, output in WORKDIR/out and WORKDIR/err.
snap() {
  local dir=$1 port=$2; shift 2
  mkdir -p "$dir"
  printf '[comms]\r\nPort=%s\r\n' "$port" >"$dir/system.ini"
  status=0
  (cd "$dir" && wine_in "$prefix" "$win_snap" "$@" >out 2>err) || status=$?
}
same_as_served() { cmp -s "$1" "$tmp/cam/$2" && [ -s "$1" ]; }

snap "$tmp/direct" COM4 --direct --resolution 1 --type 7
if [ "$status" = 0 ] && same_as_served "$tmp/direct/picture.jpg" served.jpg; then
  pass "tarvik-snap.exe --direct: picture byte-identical to what camsim served"
else
  fail "tarvik-snap.exe --direct: status $status; $(cat "$tmp/direct/err")"
fi
snap "$tmp/board" COM4
if [ "$status" = 0 ] && same_as_served "$tmp/board/picture.jpg" served.jpg; then
  pass "tarvik-snap.exe (board): picture byte-identical to what camsim served"
else
  fail "tarvik-snap.exe (board): status $status; $(cat "$tmp/board/err")"
fi
# A port number above 9 exists only in the device namespace (\\.\COM12).
snap "$tmp/com12" COM12 --direct --resolution 1 --type 7
if [ "$status" = 0 ] && cmp -s "$tmp/com12/picture.jpg" "$tmp/cam12/served.jpg" &&
  [ -s "$tmp/com12/picture.jpg" ]; then
  pass "tarvik-snap.exe --direct on COM12: picture byte-identical to what camsim served"
else
  fail "tarvik-snap.exe --direct on COM12: status $status; $(cat "$tmp/com12/err")"
fi
snap "$tmp/stall-direct" COM5 --direct
want="tarvik-snap: the camera did not answer SYNC in 60 attempts of 20 ms each"
if [ "$status" = 1 ] && tr -d '\r' <"$tmp/stall-direct/err" | grep -qxF "$want" && [ ! -e "$tmp/stall-direct/picture.jpg" ]; then
  pass "tarvik-snap.exe --direct, stalled camera: exit 1"
else
  fail "tarvik-snap.exe --direct, stalled camera: status $status; $(cat "$tmp/stall-direct/err")"
fi
snap "$tmp/stall-board" COM5 --board
if [ "$status" = 4 ] && grep -qF "the board sent no ACK" "$tmp/stall-board/err"; then
  pass "tarvik-snap.exe --board, stalled camera: exit 4"
else
  fail "tarvik-snap.exe --board, stalled camera: status $status; $(cat "$tmp/stall-board/err")"
fi
snap "$tmp/check" COM4 --check
if [ "$status" = 0 ] && grep -q "^Leaving the link: ok" "$tmp/check/out"; then
  pass "tarvik-snap.exe --check"
else
  fail "tarvik-snap.exe --check: status $status; $(cat "$tmp/check/out" "$tmp/check/err")"
fi
snap "$tmp/absent" NOPORT9 --direct
if [ "$status" != 0 ] && grep -q "no such device" "$tmp/absent/err"; then
  pass "tarvik-snap.exe, a port Windows does not know: 'no such device'"
else
  fail "tarvik-snap.exe, a port Windows does not know: status $status; $(cat "$tmp/absent/err")"
fi
# The listing: the ports the prefix names, each the first word of its line;
# none of them a link to the machine's own serial ports (Wine links the
# first free number to /dev/ttyS0 by itself: that one is not listed).
snap "$tmp/list" COM1 --list-ports
listed=$(tr -d '\r' <"$tmp/list/out" | awk '{ print $1 }' | tr '\n' ' ')
host_ports=""
for name in $listed; do
  lower=$(echo "$name" | tr 'A-Z' 'a-z')
  case "$(readlink "$prefix/dosdevices/$lower" || true)" in
    /dev/ttyS*) host_ports="$host_ports $name" ;;
  esac
done
if [ "$status" = 0 ] && [[ " $listed" == *" COM5 "* ]] && [[ " $listed" == *" COM12 "* ]] &&
  [ -z "$host_ports" ]; then
  pass "tarvik-snap.exe --list-ports: $listed"
else
  fail "tarvik-snap.exe --list-ports: status $status; listed '$listed'; the machine's own:$host_ports; $(cat "$tmp/list/err")"
fi
snap "$tmp/version" COM1 --version
win_version=$(tr -d '\r' <"$tmp/version/out")
linux_version=$("$linux_snap" --version 2>/dev/null || true)
if [ "$status" = 0 ] && [ -n "$win_version" ] && [ "$win_version" = "$linux_version" ]; then
  pass "tarvik-snap.exe --version as on Linux: $win_version"
else
  fail "tarvik-snap.exe --version: '$win_version', on Linux '$linux_version'"
fi

# The production line: one unit by its serial number, recorded in the
# station's records.db (SQLite, compiled for Windows), and the yield read
# back from it; the database checked with Python's own SQLite.
mkdir -p "$tmp/unit"
printf '[plan]\r\nName=front\r\nVersion=1\r\nCaptures=80x60.jpeg*2\r\n' >"$tmp/unit/plan.ini"
snap "$tmp/unit" COM4 --unit FC-0001 --plan plan.ini --station wine
unit_status=$status
snap "$tmp/unit" COM4 --yield
rows=$(python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("select serial, verdict, station from units").fetchall())' \
  "$tmp/unit/records.db" 2>&1 || true)
if [ "$unit_status" = 0 ] && [ "$status" = 0 ] &&
  tr -d '\r' <"$tmp/unit/out" | grep -Eq '^units tested +1 ' &&
  [ "$rows" = "[('FC-0001', 'PASS', 'wine')]" ]; then
  pass "tarvik-snap.exe --unit: PASS recorded in records.db, --yield reads it"
else
  fail "tarvik-snap.exe --unit: status $unit_status, --yield $status; rows $rows; $(cat "$tmp/unit/err")"
fi

# A production run: Ctrl-C (Wine gives SIGINT to the program as a Ctrl-C
# event) ends it after the capture under way, with exit 130 and a summary.
mkdir -p "$tmp/run"
printf '[comms]\r\nPort=COM4\r\n' >"$tmp/run/system.ini"
(cd "$tmp/run" && wine_exec "$prefix" "$win_snap" --direct --resolution 1 --type 1 --repeat 100000 \
  --out runs >out 2>err) &
run_pid=$!
deadline=$(( $(date +%s) + 120 ))
until [ "$(cat "$tmp/run/runs/captures.jsonl" 2>/dev/null | wc -l)" -ge 3 ] ||
  [ "$(date +%s)" -ge "$deadline" ]; do sleep 0.5; done
kill -INT "$run_pid" 2>/dev/null || true
deadline=$(( $(date +%s) + 120 ))
while kill -0 "$run_pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.5; done
status=0
if kill -0 "$run_pid" 2>/dev/null; then
  kill "$run_pid" 2>/dev/null || true
  status=timeout
fi
wait "$run_pid" 2>/dev/null || status=$?
if [ "$status" = 130 ] && grep -q '"stopped_by": *"SIGINT"' "$tmp/run/runs/summary.json"; then
  pass "tarvik-snap.exe production run: Ctrl-C ends it with 130 and a summary"
else
  fail "tarvik-snap.exe production run, Ctrl-C: status $status; $(cat "$tmp/run/err")"
fi

# ---- tarvik.exe on an X server ---------------------------------------------------
# A fresh Wine server for the window: a server already running keeps the
# display it had when it started (none, for one started by a console test),
# and the window then cannot be made ("no driver could be loaded").
wine_stop "$prefix"
gui="$tmp/gui"
mkdir -p "$gui"
cp -r resource "$gui/" # the window's layout, from the working directory
printf '[comms]\r\nPort=COM4\r\n' >"$gui/system.ini"
rm -f "$tmp/cam/served.jpg"
(cd "$gui" && wine_in "$prefix" "$win_tarvik" >"$tmp/gui.out" 2>&1) &
pids+=($!)
window=""
deadline=$(( $(date +%s) + 90 ))
while [ -z "$window" ] && [ "$(date +%s)" -lt "$deadline" ]; do
  window=$(xdotool search --onlyvisible --name '^TARVIK Test Software$' 2>/dev/null | head -n1 || true)
  [ -z "$window" ] && sleep 0.5
done
if [ -z "$window" ]; then
  fail "tarvik.exe: no window 'TARVIK Test Software' within 90 s; $(cat "$tmp/gui.out")"
else
  pass "tarvik.exe: the window shows"
  # A real key press (XTEST) into the focused window, as a person gives it:
  # Wine takes no synthetic events sent to a window.
  xdotool windowfocus --sync "$window" >/dev/null 2>&1 || xdotool windowfocus "$window" || true
  xdotool key space
  deadline=$(( $(date +%s) + 90 ))
  until same_as_served "$gui/picture.jpg" served.jpg || [ "$(date +%s)" -ge "$deadline" ]; do
    sleep 0.5
  done
  if same_as_served "$gui/picture.jpg" served.jpg; then
    pass "tarvik.exe: the space key took a picture byte-identical to what camsim served"
    if python3 tests/windows/shows_picture.py "$window" "$gui/picture.jpg" "${TARVIK_WINDOW_SHOT:-$tmp/shot.png}"; then
      pass "tarvik.exe: the window shows the picture"
    else
      fail "tarvik.exe: the window does not show the picture"
    fi
  else
    fail "tarvik.exe: no picture after the space key; $(cat "$tmp/gui.out")"
  fi
fi
wine_stop "$prefix"

# ---- the window's cases ------------------------------------------------------------
# The list the Linux run reads too (tests/window_cases/cases.txt), against
# tarvik.exe: the driver makes a prefix, cameras and an X server of its own
# and prints a PASS, FAIL or SKIP line for each case. TARVIK_WINE_SHOTS=DIR
# keeps its pictures of the windows there (docs/screenshots: windows-*.png).
shots=()
[ -n "${TARVIK_WINE_SHOTS:-}" ] && shots=(--shots "$TARVIK_WINE_SHOTS")
status=0
python3 tests/window_cases/run_cases.py --platform wine --program "$win_tarvik" \
  --texts "$win_texts" --camsim "$camsim" "${shots[@]}" >"$tmp/cases.out" 2>&1 || status=$?
cat "$tmp/cases.out"
case_failures=$(grep -c '^FAIL:' "$tmp/cases.out" || true)
if [ "$status" = 0 ] && [ "$case_failures" = 0 ]; then
  pass "the window's cases under Wine"
else
  fail "the window's cases under Wine: status $status, $case_failures failed"
fi

# ---- the portable zip ---------------------------------------------------------------
# Unpacked anywhere it runs as it is: the two programs, the resources, the
# README, no installing.
portable=$tmp/portable
mkdir -p "$portable"
if python3 -m zipfile -e "$win_zip" "$portable" &&
  top=$(find "$portable" -mindepth 1 -maxdepth 1 -type d | head -n1) && [ -n "$top" ] &&
  [ -f "$top/bin/tarvik.exe" ] && [ -f "$top/share/tarvik/mainFrm.xrc" ] && [ -f "$top/README.md" ] &&
  version=$(cd "$top" && wine_in "$prefix" "$top/bin/tarvik-snap.exe" --version | tr -d '\r') &&
  [ "$version" = "$linux_version" ]; then
  pass "portable zip: ${win_zip##*/} unpacked, its tarvik-snap.exe --version says '$version'"
else
  fail "portable zip ${win_zip##*/}: $(python3 -m zipfile -l "$win_zip" 2>&1 | head -n 20)"
fi
wine_stop "$prefix"

# ---- the installer ----------------------------------------------------------------
# Its own prefix, the simulator again on COM4 for the Start menu entry's
# window. The user's folders of a prefix made by wine_prefix link into the
# prefix (its home), so the entry's working folder is made there.
installer_prefix=$tmp/install-prefix
wine_prefix "$installer_prefix" COM1=/dev/null COM4="$cam_pty"
start_menu_entries() { find "$installer_prefix/drive_c" -ipath '*Start Menu*' -iname '*tarvik*'; }
installed=0
if wine_in "$installer_prefix" "$win_installer" /S /D='C:\tarvik' &&
  version=$(wine_in "$installer_prefix" 'C:\tarvik\bin\tarvik-snap.exe' --version | tr -d '\r') &&
  [ "$version" = "$linux_version" ] &&
  [ -f "$installer_prefix/drive_c/tarvik/share/tarvik/mainFrm.xrc" ]; then
  installed=1
  pass "installer /S: installed tarvik-snap.exe --version says '$version'"
else
  fail "installer /S, then the installed tarvik-snap.exe --version"
fi
link=$(find "$installer_prefix/drive_c" -path '*Start Menu*' -name tarvik.lnk | head -n1)
if [ "$installed" = 1 ] && [ -n "$link" ] && tr -d '\0' <"$link" | grep -qa -- "--workdir"; then
  pass "installer: Start menu entry ${link#"$installer_prefix/drive_c/"}, with --workdir"
  # Started as the desktop starts it (the shortcut's target, arguments and
  # folder): the window makes Pictures\tarvik in the user's folder and works
  # there, reading system.ini and writing the picture there.
  (wine_in "$installer_prefix" start /unix "$link" >"$tmp/menu.out" 2>&1) &
  pids+=($!)
  work=""
  window=""
  deadline=$(( $(date +%s) + 90 ))
  while { [ -z "$window" ] || [ -z "$work" ]; } && [ "$(date +%s)" -lt "$deadline" ]; do
    window=$(xdotool search --onlyvisible --name '^TARVIK Test Software$' 2>/dev/null | head -n1 || true)
    for d in "$installer_prefix"/drive_c/users/*/Pictures/tarvik; do [ -d "$d" ] && work=$d; done
    { [ -z "$window" ] || [ -z "$work" ]; } && sleep 0.5
  done
  if [ -n "$window" ] && [ -n "$work" ]; then
    printf '[comms]\r\nPort=COM4\r\n' >"$work/system.ini"
    rm -f "$tmp/cam/served.jpg"
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || xdotool windowfocus "$window" || true
    xdotool key space
    deadline=$(( $(date +%s) + 90 ))
    until same_as_served "$work/picture.jpg" served.jpg || [ "$(date +%s)" -ge "$deadline" ]; do
      sleep 0.5
    done
    if same_as_served "$work/picture.jpg" served.jpg; then
      pass "Start menu entry: works in ${work#"$installer_prefix/drive_c/"} (made; its system.ini read, the picture written there)"
    else
      fail "Start menu entry: no picture in $work after the space key; $(cat "$tmp/menu.out")"
    fi
  else
    fail "Start menu entry: window '${window:-none}', working folder '${work:-not made}'; $(cat "$tmp/menu.out")"
  fi
  wine_stop "$installer_prefix"
else
  fail "installer: no Start menu entry tarvik.lnk with --workdir"
fi

# The uninstaller, silent: it runs on from a copy of itself, so the check
# waits for every program in the prefix to end. The user's working folder
# and its pictures are the user's: they stay.
if [ "$installed" = 1 ]; then
  if wine_in "$installer_prefix" 'C:\tarvik\Uninstall.exe' /S && wine_wait "$installer_prefix" &&
    [ ! -e "$installer_prefix/drive_c/tarvik" ] && [ -z "$(start_menu_entries)" ]; then
    pass "uninstaller /S: C:\\tarvik and the Start menu entries are gone"
  else
    fail "uninstaller /S left: $(find "$installer_prefix/drive_c/tarvik" 2>/dev/null | tr '\n' ' ') $(start_menu_entries | tr '\n' ' ')"
  fi
fi
wine_stop "$installer_prefix"

echo "== windows tests under Wine: $(( $(date +%s) - tests_start )) s"
if [ "$failures" -gt 0 ]; then
  echo "tools/test-windows.sh: $failures failed" >&2
  exit 1
fi
echo "tools/test-windows.sh: all passed"
