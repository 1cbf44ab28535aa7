#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# from a copy of its seed corpus, in a temporary directory, so the
# repository is never written.
#   tools/fuzz.sh [seconds-per-target] [target...]    (default 60 s, all)
# The targets come from build-clang-address-undefined/ when CI's sanitizer
# build (tools/test.sh --clang --sanitize=address,undefined --fuzz) made
# them there, else from build-fuzz/ (made here); TARVIK_FUZZ_BUILD names
# another. As many targets run at once as the machine has cores, each for
# its full time.
# Exits non-zero when a target finds a crash, a sanitizer report, a failed
# check, a time-out (10 s for one input) or runs out of memory; the finding
# is copied to <build>/fuzz-findings/ with the tail of the target's output.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(board direct modem settings picture)
case "$seconds" in ''|0|*[!0-9]*) echo "usage: tools/fuzz.sh [seconds-per-target] [target...]" >&2; exit 2 ;; esac

build=${TARVIK_FUZZ_BUILD:-}
if [ -z "$build" ]; then
  build=build-fuzz
  [ -f build-clang-address-undefined/CMakeCache.txt ] &&
    grep -q "^TARVIK_FUZZ:BOOL=ON" build-clang-address-undefined/CMakeCache.txt &&
    build=build-clang-address-undefined
fi
bash tools/install-deps.sh
if [ "$build" = build-fuzz ] && [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARVIK_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# fuzz_one TARGET: one target for its time; its exit status in status.
fuzz_one() {
  local t=$1 status=0
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  cp "$repo/tests/fuzz/corpus/$t/"* "$work/$t/corpus/"
  (cd "$work/$t" && "$repo/$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=findings/ corpus >log.txt 2>&1) || status=$?
  echo "$status" >"$work/$t/status"
}

# One target per core at a time: each gets a core for its whole time, as
# when they ran one after another.
running=()
for t in "${targets[@]}"; do
  if [ ${#running[@]} -ge "$(nproc)" ]; then
    wait "${running[0]}"
    running=("${running[@]:1}")
  fi
  fuzz_one "$t" &
  running+=($!)
done
wait

failed=()
for t in "${targets[@]}"; do
  echo "== fuzz_$t for ${seconds} s"
  # Executions and coverage: the last status line and the final count.
  grep -E "^#[0-9]+.*cov:" "$work/$t/log.txt" | tail -n 1 || true
  grep -E "^Done [0-9]+ runs" "$work/$t/log.txt" || true
  status=$(cat "$work/$t/status")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$t/findings")" ]; then
    echo "!! fuzz_$t found something (exit $status):"
    tail -n 60 "$work/$t/log.txt"
    mkdir -p "$repo/$build/fuzz-findings/$t"
    cp "$work/$t/findings/"* "$work/$t/log.txt" "$repo/$build/fuzz-findings/$t/" 2>/dev/null || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $build/fuzz-findings/)"
  exit 1
fi
echo "fuzzing: no findings"
