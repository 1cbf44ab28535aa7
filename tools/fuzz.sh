#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time from a copy of its seed corpus, in a temporary directory, so
# the repository is never written.
#   tools/fuzz.sh [seconds-per-target] [target...]    (default 60 s, all)
# Exits non-zero when a target finds a crash, a sanitizer report, a failed
# check, a time-out (10 s for one input) or runs out of memory; the finding
# is copied to build-fuzz/fuzz-findings/ with the tail of the target's output.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(board direct modem settings picture)
case "$seconds" in ''|0|*[!0-9]*) echo "usage: tools/fuzz.sh [seconds-per-target] [target...]" >&2; exit 2 ;; esac

bash tools/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARVIK_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  cp "$repo/tests/fuzz/corpus/$t/"* "$work/$t/corpus/"
  echo "== fuzz_$t for ${seconds} s"
  status=0
  (cd "$work/$t" && "$repo/build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=findings/ corpus >log.txt 2>&1) || status=$?
  # Executions and coverage: the last status line and the final count.
  grep -E "^#[0-9]+.*cov:" "$work/$t/log.txt" | tail -n 1 || true
  grep -E "^Done [0-9]+ runs" "$work/$t/log.txt" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$t/findings")" ]; then
    echo "!! fuzz_$t found something (exit $status):"
    tail -n 60 "$work/$t/log.txt"
    mkdir -p "$repo/build-fuzz/fuzz-findings/$t"
    cp "$work/$t/findings/"* "$work/$t/log.txt" "$repo/build-fuzz/fuzz-findings/$t/" 2>/dev/null || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in build-fuzz/fuzz-findings/)"
  exit 1
fi
echo "fuzzing: no findings"
