#!/usr/bin/env bash
# Capture benchmark: builds camsim and tarvik-snap (Release, in build-bench/)
# and times captures against camsim keeping time like a wire (--pace line).
#
#   bench/run.sh            the default runs, 5 each; writes the table into bench/README.md
#   bench/run.sh --runs N   N runs of each
#   bench/run.sh --quick    the small pictures, 2 runs each; README left alone
#   bench/run.sh --fast     only the fast transfer settings (packet size, pause)
#   bench/run.sh --wine [--fast]  the same captures by the Windows build under
#                           Wine (build it first: tools/build-windows.sh)
#   bench/run.sh --tap      only the traffic tap's cost
#   bench/run.sh --production  long production runs: a million captures through
#                           the run's engine, and a real unpaced run (bench/runs.py)
#   bench/run.sh --line     the production line: units a minute at 115200 bit/s
#                           and what the records add to a unit (bench/line.py)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target camsim tarvik-snap tarvik-tap-probe tarvik-run-bench \
    tarvik-records-bench >/dev/null

if [ "${1:-}" = --production ]; then
    shift
    exec python3 "$root/bench/runs.py" --build "$build" "$@"
fi
if [ "${1:-}" = --wine ]; then
    shift
    exe="$root/build-windows/snap/tarvik-snap.exe"
    [ -f "$exe" ] || { echo "bench/run.sh: no $exe: run tools/build-windows.sh first" >&2; exit 1; }
    # Wine's first start in a prefix opens its desktop: on an X server of
    # our own, as tools/test-windows.sh does, never on the user's. Every
    # Wine start goes through tools/wine-run.sh (bench.py's wine_point):
    # HKLM\Software\Wine\Ports names COM1 (/dev/null) and COM4 (camsim)
    # before Wine starts, and no other COM number is used.
    . "$root/tools/xvfb.sh"
    start_xvfb 150 199 || { echo "bench/run.sh: no X server could be started" >&2; exit 1; }
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    python3 "$root/bench/bench.py" --build "$build" --wine "$exe" "$@"
    exit $?
fi
if [ "${1:-}" = --line ]; then
    shift
    exec python3 "$root/bench/line.py" --build "$build" "$@"
fi
exec python3 "$root/bench/bench.py" --build "$build" "$@"
