#!/usr/bin/env bash
# Builds everything and runs every test.
#   tools/test.sh                       plain build in build/
#   tools/test.sh --sanitize=address,undefined   (or =thread) in build-<name>/
#   tools/test.sh ... -- CTEST-ARGS   passes the rest to ctest (e.g. -L gui, -R Board)
# More, as CI uses them:
#   --werror        warnings are errors
#   --clang         build with clang (build directory build-clang[-<name>]/)
#   --fuzz          also the libFuzzer targets, from the same objects (clang,
#                   with --sanitize=address,undefined; tools/fuzz.sh runs them)
#   --build-only    configure and build, run nothing
#   --test-only     run the tests of a build made before
# Under ThreadSanitizer the build holds the suites whose code runs threads
# (tests/CMakeLists.txt says which and why).
# Starts a private Xvfb for the GUI tests when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
werror=OFF
clang=0
fuzz=OFF
build_step=1
test_step=1
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize=*) sanitize="${1#--sanitize=}" ;;
    --werror) werror=ON ;;
    --clang) clang=1 ;;
    --fuzz) fuzz=ON ;;
    --build-only) test_step=0 ;;
    --test-only) build_step=0 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: tools/test.sh [--sanitize=LIST] [--werror] [--clang] [--fuzz]" \
         "[--build-only|--test-only] [-- CTEST-ARGS]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$fuzz" = ON ] && { [ "$clang" = 0 ] || [ "$sanitize" != "address,undefined" ]; }; then
  echo "tools/test.sh: --fuzz needs --clang and --sanitize=address,undefined" >&2
  exit 2
fi

build=build
[ "$clang" = 1 ] && build=build-clang
[ -n "$sanitize" ] && build="$build-${sanitize//,/-}"

if [ "$build_step" = 1 ]; then
  bash tools/install-deps.sh
  compilers=()
  [ "$clang" = 1 ] && compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  cmake -S . -B "$build" -G Ninja ${compilers[@]+"${compilers[@]}"} -DTARVIK_SANITIZE="$sanitize" \
    -DTARVIK_WERROR="$werror" -DTARVIK_FUZZ="$fuzz" >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi
[ "$test_step" = 1 ] || exit 0
[ -d "$build" ] || { echo "tools/test.sh: no build in $build/ to test" >&2; exit 1; }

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
