#!/usr/bin/env bash
# Many stations on one host: N camsims (each keeping time like a wire) and N
# tarvik-snap production runs side by side, one per port, each with its own
# settings file and output folder, and the summaries gathered at the end.
#
#   tools/stations.sh -n 8                    8 stations, 10 captures each
#   tools/stations.sh -n 4 --repeat 50 --resolution 640x480
#   tools/stations.sh --sweep 1,2,4,8         one round for each count, and a
#                                             table comparing each station's
#                                             line ratio with one station's
#   tools/stations.sh --sweep 1,2,4,8,12,16 --readme bench/README.md
#                                             the same, the table written into
#                                             bench/README.md
#
# Options: -n N, --repeat R (10), --speed BPS (115200), --resolution R
# (320x240), --type T (jpeg), --out DIR (a fresh folder under /tmp), --build
# DIR (build). Each station i works in DIR/station-i: its system.ini names
# its camsim's port and the speed, its run goes to DIR/station-i/run, its
# camsim's stderr to DIR/station-i/camsim.err. DIR/stations.json holds every
# station's summary. Exit status: 0 when every capture of every station
# passed, 1 otherwise, 2 on bad usage.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

n=1 repeat=10 speed=115200 resolution=320x240 type=jpeg out="" build="$root/build"
sweep="" readme=""
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    -n) n="$2"; shift ;;
    --repeat) repeat="$2"; shift ;;
    --speed) speed="$2"; shift ;;
    --resolution) resolution="$2"; shift ;;
    --type) type="$2"; shift ;;
    --out) out="$2"; shift ;;
    --build) build="$2"; shift ;;
    --sweep) sweep="$2"; shift ;;
    --readme) readme="$2"; shift ;;
    -h|--help) usage ;;
    *) echo "tools/stations.sh: unknown option $1" >&2; usage ;;
  esac
  shift
done
[[ "$n" =~ ^[1-9][0-9]*$ && "$repeat" =~ ^[1-9][0-9]*$ && "$speed" =~ ^[1-9][0-9]*$ ]] || usage

snap="$build/snap/tarvik-snap"
camsim="$build/camsim/camsim"
if [ ! -x "$snap" ] || [ ! -x "$camsim" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j2 --target tarvik-snap camsim >/dev/null
fi
[ -n "$out" ] || out="$(mktemp -d /tmp/tarvik-stations-XXXXXX)"
mkdir -p "$out"

# One round of N stations in folder $1; every camsim stopped by its pid.
round() {
  local dir="$1" count="$2" i
  local -a sims=() snaps=()
  cleanup() { for p in "${sims[@]}" "${snaps[@]}"; do kill "$p" 2>/dev/null || true; done; }
  trap cleanup EXIT
  for ((i = 1; i <= count; i++)); do
    local s="$dir/station-$i"
    mkdir -p "$s"
    "$camsim" --pace line >"$s/camsim.port" 2>"$s/camsim.err" &
    sims+=($!)
  done
  for ((i = 1; i <= count; i++)); do
    local s="$dir/station-$i" port=""
    for _ in $(seq 100); do
      port=$(sed -n 's/^PORT //p' "$s/camsim.port")
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { echo "tools/stations.sh: camsim $i did not start" >&2; exit 1; }
    printf '[comms]\nPort=%s\nSpeed=%s\n' "$port" "$speed" >"$s/system.ini"
  done
  for ((i = 1; i <= count; i++)); do
    local s="$dir/station-$i"
    (cd "$s" && exec "$snap" --direct --resolution "$resolution" --type "$type" \
       --repeat "$repeat" --out "$s/run" --station "station-$i" >"$s/snap.out" 2>"$s/snap.err") &
    snaps+=($!)
  done
  local status=0
  for p in "${snaps[@]}"; do wait "$p" || status=1; done
  snaps=()
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  sims=()
  trap - EXIT
  return $status
}

gather() {
  python3 - "$@" <<'PY'
import json, os, sys
out, count = sys.argv[1], int(sys.argv[2])
rows = []
for i in range(1, count + 1):
    path = os.path.join(out, f"station-{i}", "run", "summary.json")
    try:
        rows.append(json.load(open(path)))
    except OSError:
        rows.append({"station": f"station-{i}", "captures": 0, "passed": 0})
json.dump(rows, open(os.path.join(out, "stations.json"), "w"), indent=2)
print("| station | captures | passed | median s | p95 s | B/s | mean line ratio |")
print("|---|---|---|---|---|---|---|")
for s in rows:
    sec = s.get("seconds_per_capture", {})
    th = s.get("throughput", {}).get("run", {})
    f = lambda v, d: "-" if v is None else f"{v:.{d}f}"
    print(f"| {s.get('station')} | {s.get('captures')} | {s.get('passed')} | "
          f"{f(sec.get('median'), 3)} | {f(sec.get('p95'), 3)} | "
          f"{f(th.get('bytes_per_second'), 1)} | {f(th.get('mean_line_ratio'), 4)} |")
PY
}

if [ -z "$sweep" ]; then
  status=0
  round "$out" "$n" || status=1
  gather "$out" "$n"
  echo "stations' folders and stations.json: $out"
  exit $status
fi

# The sweep: one round per count, each station's ratio against the one
# station of the first round.
status=0
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
IFS=, read -r -a counts <<<"$sweep"
for c in "${counts[@]}"; do
  [[ "$c" =~ ^[1-9][0-9]*$ ]] || usage
  echo "== $c station(s)" >&2
  round "$out/n$c" "$c" || status=1
  gather "$out/n$c" "$c" >"$out/n$c/table.md"
done
python3 - "$out" "$speed" "$resolution" "$type" "$repeat" "$readme" "$(nproc)" \
  "$load_before / after $(cut -d' ' -f1-3 /proc/loadavg)" "${counts[@]}" <<'PY'
import datetime, json, os, re, sys
out, speed, res, typ, repeat, readme, cores, load = sys.argv[1:9]
counts = [int(c) for c in sys.argv[9:]]
def ratios(c):
    rows = json.load(open(os.path.join(out, f"n{c}", "stations.json")))
    return rows, [r.get("throughput", {}).get("run", {}).get("mean_line_ratio") for r in rows]
base_rows, base = ratios(counts[0])
single = base[0]
# The lone station's own spread: its captures' ratios one by one.
own = []
with open(os.path.join(out, f"n{counts[0]}", "station-1", "run", "captures.jsonl")) as f:
    for line in f:
        r = json.loads(line).get("line_ratio")
        if r:
            own.append(r)
own.sort()
mid = own[len(own) // 2] if own else 0
mean = sum(own) / len(own) if own else 0
sd = (sum((x - mean) ** 2 for x in own) / (len(own) - 1)) ** 0.5 if len(own) > 1 else 0
# How far the lone station's mean could be off by chance: twice the
# standard error, in % of the mean. This is what the 2 % band must exceed.
own_spread = 2 * sd / len(own) ** 0.5 / mean * 100 if own else float("nan")
lines = [f"Last run: {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC, {cores} cores, "
         f"load average (1, 5, 15 min) before the sweep {load}; {repeat} captures of {res} {typ} per station, "
         f"direct run at {speed} bit/s against camsim --pace line; reference: {counts[0]} "
         f"station(s), mean line ratio {single:.4f}; its {len(own)} captures' ratios "
         f"{own[0]:.4f} / {mid:.4f} / {own[-1]:.4f} (min / median / max), standard deviation "
         f"{sd / mean * 100:.2f} %, so its mean is known to within {own_spread:.2f} % "
         f"(twice the standard error), {'inside' if own_spread < 2 else 'NOT inside'} the 2 % band.", "",
         "| stations | captures | passed | median s (worst station) | mean line ratio: best | worst | "
         "worst vs one station | within 2 % |",
         "|---|---|---|---|---|---|---|---|"]
for c in counts:
    rows, rs = ratios(c)
    caps = sum(r.get("captures", 0) for r in rows)
    passed = sum(r.get("passed", 0) for r in rows)
    med = max((r.get("seconds_per_capture", {}).get("median") or 0) for r in rows)
    good = [x for x in rs if x is not None]
    worst = max(good, key=lambda x: abs(x - single)) if good else None
    dev = (worst / single - 1) * 100 if worst else None
    ok = good and len(good) == len(rs) and passed == caps and all(abs(x / single - 1) <= 0.02 for x in good)
    lines.append(f"| {c} | {caps} | {passed} | {med:.3f} | {min(good):.4f} | {max(good):.4f} | "
                 f"{dev:+.2f} % | {'yes' if ok else 'no'} |" if good else
                 f"| {c} | {caps} | {passed} | - | - | - | - | no |")
table = "\n".join(lines)
print(table)
if readme:
    text = open(readme).read()
    block = "<!-- stations-table -->\n" + table + "\n<!-- /stations-table -->"
    if "<!-- stations-table -->" in text:
        text = re.sub(r"<!-- stations-table -->.*?<!-- /stations-table -->", lambda m: block, text, flags=re.S)
    else:
        text += "\n" + block + "\n"
    open(readme, "w").write(text)
PY
echo "stations' folders: $out" >&2
exit $status
