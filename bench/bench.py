#!/usr/bin/env python3
"""Times captures through tarvik-snap against camsim keeping time like a
wire, and compares each with the least time the line and the protocol allow.

camsim runs with `--pace line`: it hands over no byte before its stop bit
would have ended at the speed the program gave its port, counts the
program's own bytes at their line time and carries one byte at a time
(camsim/README.md, "The modelled wire"). The figures need no
correction: the least time, the pure line time and the ratios are the
capture report's own (capture/line_time.h computes them, bench reads them),
the ratio being the run's time over the least time. Each case runs several
times; the tables give the minimum, median and maximum, and the load
average of the machine before and after.

Wall time, CPU time and peak memory are those of the tarvik-snap process
(wait4 rusage). The program's answer to a packet is camsim's measure
(--stats): from a packet's last stop bit to the start of the
acknowledgement, the protocol's pause included.

Under Wine (--wine, through bench/run.sh --wine): the same captures by the
Windows build's tarvik-snap.exe, on a prefix of its own whose COM4 names
camsim's pseudo-terminal (tools/wine-run.sh). The ratio and the answers
are the program's and camsim's own figures as on Linux; wall time, CPU and
memory are Wine's start-up as much as the program's and are left out.

Run it through bench/run.sh, which builds what it needs.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Set by --wine: (tarvik-snap.exe, the prefix's folder).
WINE = None

# (run, pace, JPEG size asked of camsim or None, picture type, resolution).
# The board run opens its port at 38400 bit/s whatever the settings say, and
# camsim paces at the port's speed, so the board runs at 38400.
DEFAULT = [
    ("direct", 115200, 50000, 7, 5),
    ("direct", 38400, 50000, 7, 5),
    ("direct", 115200, None, 3, 5),  # raw: 320x240 at 8 bits a pixel
    ("board", 38400, 50000, 7, 5),
]
QUICK = [(r, p, 5000 if s else None, t, res) for r, p, s, t, res in DEFAULT]

# The fast transfer settings: (case, packet size, acknowledgement pause ms,
# runs). The goal's row runs 10 times.
FAST = [
    (("direct", 115200, 50000, 7, 5), 512, 0, 10),
    (("direct", 115200, 50000, 7, 5), 200, 0, 5),
    (("direct", 921600, 200000, 7, 5), 512, 0, 5),
]
FAST_QUICK = [(("direct", 115200, 50000, 7, 5), 512, 0, 2)]

# The traffic tap's cost: each case runs through tarvik-tap-probe without the
# tap and then with it (and its annotated log written after the capture),
# `repeat` times in alternation (off, on, off, on, ...). The 200 kB board
# capture also gives the peak memory with the tap.
TAP = [
    (("direct", 115200, 50000, 7, 5), 5),
    (("board", 38400, 50000, 7, 5), 5),
    (("board", 38400, 200000, 7, 5), 1),
]
TAP_QUICK = [(("direct", 115200, 5000, 7, 5), 1), (("board", 38400, 5000, 7, 5), 1)]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def start_camsim(camsim, args):
    p = subprocess.Popen([camsim] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = b""
    deadline = time.monotonic() + 10
    while b"\n" not in line:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
            p.kill()
            raise RuntimeError("camsim did not print its port")
        ch = os.read(p.stdout.fileno(), 256)
        if not ch:
            raise RuntimeError("camsim ended before printing its port")
        line += ch
    m = re.match(rb"PORT (\S+)", line)
    if not m:
        p.kill()
        raise RuntimeError("camsim said %r" % line)
    return p, m.group(1).decode()


def wine_point(pty):
    """Points the Wine prefix's COM4 at camsim's pseudo-terminal (COM1 at
    /dev/null: Wine must never link it to the console), with no Wine
    server running, as tools/wine-run.sh needs: wine_prefix writes both,
    and no other COM number, into HKLM\\Software\\Wine\\Ports before
    Wine starts. The program is told COM4 only."""
    exe, prefix = WINE
    # The library is sourced under another $0: run as itself it would run
    # its argument as a program.
    subprocess.run(["bash", "-c", '. "$1"; wine_stop "$2" || true; '
                    'wine_prefix "$2" COM1=/dev/null COM4="$3"', "bash",
                    os.path.join(ROOT, "tools/wine-run.sh"), prefix, "/dev/" + pty],
                   check=True, stdout=subprocess.DEVNULL)


def wine_command(args):
    """tarvik-snap.exe with args, in the prefix, in place of the shell."""
    exe, prefix = WINE
    return ["bash", "-c", '. "$1"; p=$2; shift 2; wine_exec "$p" "$@"', "bash",
            os.path.join(ROOT, "tools/wine-run.sh"), prefix, exe] + args


def stop_camsim(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def gaps(stats, ptype, run):
    """The program's answers to camsim's messages from camsim's stats: the
    median and 95th percentile gap (ms) of the kind that comes most, and
    the pause the protocol makes before it."""
    if run == "board":
        return None
    kind = "jpeg_packet" if ptype == 7 else "raw_start"
    if stats.get(kind + "_median_gap_ms") is None:
        return None
    return {"median": stats[kind + "_median_gap_ms"], "p95": stats[kind + "_p95_gap_ms"],
            "pause": stats[kind + "_pause_ms"], "kind": kind}


def run_case(build, case, tap=None, packet=None, pause=None, strace=False):
    """One capture: through tarvik-snap, or with tap "off"/"on" through
    tarvik-tap-probe. packet and pause: tarvik-snap's --packet-size and
    --ack-pause. strace: count the system calls of tarvik-snap (strace -c -f),
    in a run of its own that is not timed."""
    run, pace, jpeg_size, ptype, res = case
    camsim = os.path.join(build, "camsim/camsim")
    snap = os.path.join(build, "snap/tarvik-snap")
    probe = os.path.join(build, "bench/tarvik-tap-probe")
    work = tempfile.mkdtemp(prefix="tarvik-bench.")
    try:
        dump = os.path.join(work, "dump")
        os.mkdir(dump)
        stats_path = os.path.join(work, "camsim.json")
        args = ["--pace", "line", "--dump", dump, "--stats", stats_path]
        if jpeg_size:
            args += ["--fault", "jpeg-size=%d" % jpeg_size]
        cam, port = start_camsim(camsim, args)
        try:
            # The direct run takes the speed from the settings; the board
            # run opens at 38400 whatever they say.
            if WINE:
                wine_point(port)
                port = "COM4"
            with open(os.path.join(work, "system.ini"), "w") as f:
                f.write("[comms]\nPort=%s\nSpeed=%d\n" % (port, pace))
            if tap is None:
                # The board serves its own kind: tarvik-snap refuses a
                # resolution or type for it.
                kind = ["--resolution", str(res), "--type", str(ptype)] if run == "direct" else []
                cmd = [snap, "--" + run] + kind + ["--json"]
                if packet is not None:
                    cmd += ["--packet-size", str(packet), "--ack-pause", str(pause)]
                if strace:
                    cmd = ["strace", "-c", "-f", "-o", os.path.join(work, "strace.txt")] + cmd
                if WINE:
                    cmd = wine_command(cmd[1:])
            else:
                cmd = [probe, "--" + run, "--resolution", str(res), "--type", str(ptype)]
                if tap == "on":
                    cmd += ["--log", os.path.join(work, "traffic.log")]
            t0 = time.monotonic()
            if WINE:
                # Wine's own processes (its server) inherit a pipe and keep
                # it open after the program ends: the report goes to a file.
                with open(os.path.join(work, "report.json"), "wb") as f:
                    p = subprocess.Popen(cmd, cwd=work, stdout=f, stderr=subprocess.DEVNULL)
                    _, status, ru = os.wait4(p.pid, 0)
                with open(os.path.join(work, "report.json"), "rb") as f:
                    out = f.read()
            else:
                p = subprocess.Popen(cmd, cwd=work, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
                out = p.stdout.read()  # until the program closes stdout at exit
                _, status, ru = os.wait4(p.pid, 0)
            wall = time.monotonic() - t0
            p.returncode = os.waitstatus_to_exitcode(status)
        finally:
            stop_camsim(cam)
        report = json.loads(out)
        with open(stats_path) as f:
            stats = json.load(f)
        if tap is not None:
            # The probe names no file: the picture is where the run puts it.
            name = "picture.jpg" if run == "board" or ptype == 7 else "picture.raw"
            taken = report["result"] == 0
            report["file"] = name if taken else None
            report["bytes"] = os.path.getsize(os.path.join(work, name)) if taken else 0
        picture = report["file"] or ""
        served = os.path.join(dump, "served.raw" if picture.endswith(".raw") else "served.jpg")
        same = bool(picture) and open(os.path.join(work, picture), "rb").read() == \
            open(served, "rb").read()
        # The probe writes the annotated log after the capture: timed on its
        # own, not part of the capture's wall time.
        log_s = report.get("log_seconds", 0.0)
        wall -= log_s
        calls = strace_calls(os.path.join(work, "strace.txt")) if strace else None
        cpu = ru.ru_utime + ru.ru_stime
        return {
            "run": run, "pace": pace, "type": "jpeg" if ptype == 7 else "raw",
            "status": p.returncode, "same": same, "bytes": report["bytes"],
            "packets": report["packets"], "line": report.get("line_bytes"),
            "least": report.get("least_seconds"), "pure": report.get("pure_line_seconds"),
            "ratio": report.get("line_ratio"), "pure_ratio": report.get("pure_line_ratio"),
            "run_s": report.get("seconds"), "wall": wall, "cpu": cpu,
            "cpu_pct": 100 * cpu / wall, "peak_mb": ru.ru_maxrss / 1024.0,
            "tap": tap, "chunks": report.get("tap_chunks", 0),
            "cut": report.get("tap_cut", False), "log_s": log_s,
            "packet": packet if packet is not None else 200,
            "pause": pause if pause is not None else 50,
            "calls": calls, "gaps": gaps(stats, ptype, run),
            "late_ms": stats.get("wire_late_max_ms"), "error": report.get("error"),
            "tx_late": stats.get("wire_tx_late_median_ms"),
            "own": report.get("own_answer_ms_median"),
            "rx_late": stats.get("wire_rx_late_median_ms"),
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)


def strace_calls(path):
    """Total system calls and the busiest ones from `strace -c` output."""
    total, top = 0, []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                calls = int(parts[3])
                top.append((calls, parts[-1]))
            elif parts and parts[-1] == "total" and len(parts) >= 4:
                total = int(parts[3])
    top.sort(reverse=True)
    return {"total": total, "top": top[:4]}


def ok(r):
    return r["status"] == 0 and r["same"]


def spread(values, fmt):
    """min / median / max of the values, each in fmt."""
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return " / ".join(fmt % v for v in (min(values), statistics.median(values), max(values)))


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def answers(runs):
    """The program's answer to a packet over the runs: the median of the
    runs' medians and of their 95th percentiles, and the pause."""
    g = [r["gaps"] for r in runs if r["gaps"]]
    if not g:
        return "-", "-", "-"
    return ("%.2f" % median([x["median"] for x in g]), "%.2f" % median([x["p95"] for x in g]),
            "%d" % g[0]["pause"])


def late(runs, key):
    """A figure's median over the runs (camsim's lateness, the program's own
    answer: each a run's median)."""
    m = median([x[key] for x in runs])
    return "-" if m is None else "%.2f" % m


def good(runs):
    """The runs that took their picture: the figures are theirs (a failed
    run's time says nothing about the line); the ok column counts all."""
    return [x for x in runs if ok(x)] or runs


def table(groups):
    head = ("| run | bit/s | picture | bytes | packets | line bytes | least s | runs "
            "| run s min / median / max | ratio min / median / max | answer ms median | p95 "
            "| pause ms | own answer ms | camsim late ms: tx | rx | wall s | CPU s | CPU % | peak MB "
            "| ok |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    lines = []
    for every in groups:
        runs = good(every)
        r = runs[0]
        a_med, a_p95, a_pause = answers(runs)
        lines.append("| %s | %d | %s | %d | %d | %s | %.3f | %d | %s | %s | %s | %s | %s | %s | %s "
                     "| %s | %.2f | %.3f | %.2f | %.1f | %d/%d |"
                     % (r["run"], r["pace"], r["type"], r["bytes"], r["packets"], r["line"],
                        median([x["least"] for x in runs]), len(runs),
                        spread([x["run_s"] for x in runs], "%.3f"),
                        spread([x["ratio"] for x in runs], "%.4f"), a_med, a_p95, a_pause,
                        late(runs, "own"), late(runs, "tx_late"), late(runs, "rx_late"),
                        median([x["wall"] for x in runs]), median([x["cpu"] for x in runs]),
                        median([x["cpu_pct"] for x in runs]), max(x["peak_mb"] for x in runs),
                        sum(1 for x in every if ok(x)), len(every)))
    return head + "\n".join(lines) + "\n"


def fast_table(groups):
    head = ("| bit/s | bytes | packet size | pause ms | packets | line bytes | pure line s "
            "| least s | runs | ratio to line min / median / max | ratio to least min / median / max "
            "| answer ms median | p95 | own answer ms | camsim late ms: tx | rx | CPU s | CPU % "
            "| ok |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    lines = []
    for every in groups:
        runs = good(every)
        r = runs[0]
        a_med, a_p95, _ = answers(runs)
        lines.append("| %d | %d | %d | %d | %d | %s | %.3f | %.3f | %d | %s | %s | %s | %s | %s | %s "
                     "| %s | %.3f | %.2f | %d/%d |"
                     % (r["pace"], r["bytes"], r["packet"], r["pause"], r["packets"], r["line"],
                        median([x["pure"] for x in runs]), median([x["least"] for x in runs]),
                        len(runs), spread([x["pure_ratio"] for x in runs], "%.4f"),
                        spread([x["ratio"] for x in runs], "%.4f"), a_med, a_p95,
                        late(runs, "own"), late(runs, "tx_late"), late(runs, "rx_late"),
                        median([x["cpu"] for x in runs]), median([x["cpu_pct"] for x in runs]),
                        sum(1 for x in every if ok(x)), len(every)))
    return head + "\n".join(lines) + "\n"


def tap_table(pairs):
    """For each case: the runs without the tap, then those with it."""
    head = ("| run | bit/s | picture | bytes | tap | runs | chunks | wall s min / median / max "
            "| median change | CPU s | peak MB | log s | ok |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    lines = []
    for off, on in pairs:
        base = median([x["wall"] for x in off])
        for mode, runs in (("off", off), ("on", on)):
            r = runs[0]
            wall = median([x["wall"] for x in runs])
            good = sum(1 for x in runs if ok(x) and not x["cut"])
            lines.append("| %s | %d | %s | %d | %s | %d | %s | %s | %s | %.3f | %.1f | %s | %d/%d |"
                         % (r["run"], r["pace"], r["type"], r["bytes"], mode, len(runs),
                            r["chunks"] if mode == "on" else "",
                            spread([x["wall"] for x in runs], "%.2f"),
                            "%+.2f %%" % (100.0 * (wall / base - 1)) if mode == "on" else "",
                            median([x["cpu"] for x in runs]), max(x["peak_mb"] for x in runs),
                            "%.3f" % median([x["log_s"] for x in runs]) if mode == "on" else "",
                            good, len(runs)))
    return head + "\n".join(lines) + "\n"


def stamp(before):
    return ("Load average (1, 5, 15 min) before: %s; after: %s; %d cores.\n"
            % (before, load_average(), os.cpu_count() or 0))


def replace_block(doc, marker, text):
    when = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    block = "<!-- %s -->\nLast run: %s\n\n%s<!-- /%s -->" % (marker, when, text, marker)
    return re.sub(r"<!-- %s -->.*<!-- /%s -->" % (marker, marker), lambda _: block, doc,
                  flags=re.S)


def write_readme(marker, text):
    readme = os.path.join(HERE, "README.md")
    with open(readme) as f:
        doc = f.read()
    with open(readme, "w") as f:
        f.write(replace_block(doc, marker, text))


def show(r):
    g = r["gaps"]
    print("%-6s %6d %-4s %7d B  packet %3d  pause %2d  least %7.3f s  run %7.3f s  ratio %s  "
          "to line %s  answer %s ms  wall %.2f s  cpu %.3f s  %s"
          % (r["run"], r["pace"], r["type"], r["bytes"], r["packet"], r["pause"],
             r["least"] or 0, r["run_s"] or 0, r["ratio"], r["pure_ratio"],
             "%.2f/%.2f" % (g["median"], g["p95"]) if g else "-", r["wall"], r["cpu"],
             "ok" if ok(r) else "FAILED: %s" % r["error"]), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true", help="small pictures, 2 runs; README untouched")
    ap.add_argument("--tap", action="store_true", help="only the traffic tap's rows")
    ap.add_argument("--fast", action="store_true",
                    help="only the rows of the fast transfer settings (packet size, pause)")
    ap.add_argument("--runs", type=int, default=5, help="runs of each default case (5)")
    ap.add_argument("--wine", metavar="EXE",
                    help="time the Windows build's tarvik-snap.exe under Wine instead")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    if a.wine:
        global WINE
        WINE = (os.path.abspath(a.wine), tempfile.mkdtemp(prefix="tarvik-bench-wine."))
        try:
            return fast_main(a) if a.fast else default_main(a)
        finally:
            subprocess.run(["bash", "-c", '. "$1"; wine_stop "$2" || true', "bash",
                            os.path.join(ROOT, "tools/wine-run.sh"), WINE[1]])
            shutil.rmtree(WINE[1], ignore_errors=True)
    if a.fast:
        return fast_main(a)
    if a.tap:
        return tap_main(a)
    return default_main(a)


def default_main(a):
    before = load_average()
    groups = []
    for c in QUICK if a.quick else DEFAULT:
        runs = []
        for _ in range(2 if a.quick else a.runs):
            r = run_case(a.build, c)
            show(r)
            runs.append(r)
        groups.append(runs)
    text = table(groups) + "\n" + stamp(before)
    print()
    print(text)
    if not a.quick:
        write_readme("wine-table" if WINE else "table", text)
    return 0 if all(ok(r) for runs in groups for r in runs) else 1


def tap_main(a):
    before = load_average()
    pairs = []
    for c, repeat in (TAP_QUICK if a.quick else TAP):
        off, on = [], []
        for _ in range(repeat):
            for mode, runs in (("off", off), ("on", on)):
                r = run_case(a.build, c, mode)
                print("tap %-3s " % mode, end="")
                show(r)
                runs.append(r)
        pairs.append((off, on))
    text = tap_table(pairs) + "\n" + stamp(before)
    print()
    print(text)
    if not a.quick:
        write_readme("tap-table", text)
    return 0 if all(ok(r) and not r["cut"] for p in pairs for runs in p for r in runs) else 1


def fast_main(a):
    before = load_average()
    groups = []
    for case, packet, pause, runs_wanted in (FAST_QUICK if a.quick else FAST):
        runs = []
        for _ in range(runs_wanted):
            r = run_case(a.build, case, packet=packet, pause=pause)
            show(r)
            runs.append(r)
        groups.append(runs)
    text = fast_table(groups) + "\n"
    if not WINE:
        # System calls of the goal's case, counted in a run of their own
        # (strace slows the program down, so it is not one of the timed runs).
        goal = run_case(a.build, ("direct", 115200, 50000, 7, 5), packet=512, pause=0,
                        strace=True)
        calls = goal["calls"]
        text += ("System calls of `tarvik-snap` (strace -c -f, a run of its own) for 50 kB at "
                 "115200 bit/s, 512-byte packets, no pause: %d in all (%s).\n"
                 % (calls["total"], ", ".join("%s %d" % (n, c) for c, n in calls["top"])))
    text += stamp(before)
    print()
    print(text)
    if not a.quick:
        write_readme("wine-fast-table" if WINE else "fast-table", text)
    return 0 if all(ok(r) for runs in groups for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
