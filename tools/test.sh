#!/usr/bin/env bash
# Builds everything and runs every test.
#   tools/test.sh                       plain build in build/
#   tools/test.sh --sanitize=address,undefined   (or =thread) in build-<name>/
#   tools/test.sh ... -- CTEST-ARGS   passes the rest to ctest (e.g. -L gui, -R Board)
# Starts a private Xvfb for the GUI tests when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
werror=OFF
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize=*) sanitize="${1#--sanitize=}" ;;
    --werror) werror=ON ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: tools/test.sh [--sanitize=LIST] [--werror] [-- CTEST-ARGS]" >&2; exit 2 ;;
  esac
  shift
done

bash tools/install-deps.sh

build=build
[ -n "$sanitize" ] && build="build-${sanitize//,/-}"
cmake -S . -B "$build" -G Ninja -DTARVIK_SANITIZE="$sanitize" -DTARVIK_WERROR="$werror" >/dev/null
cmake --build "$build" -j"$(nproc)"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . tools/xvfb.sh
  start_xvfb 90 120 || true
  [ -n "${DISPLAY:-}" ] || echo "tools/test.sh: no X server could be started; GUI tests will fail" >&2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
tsan_supp=""
[ -f tests/tsan.supp ] && tsan_supp=":suppressions=$PWD/tests/tsan.supp"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1$tsan_supp}"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 ${ctest_args[@]+"${ctest_args[@]}"}
