#!/usr/bin/env python3
"""Times captures through tarvik-snap against camsim and compares each with
the least time the protocol allows at the line's pace.

The minimum of a case is the line time of every byte that crossed the line
in either direction (10 bits a byte at the pace; counted from camsim's
traffic log) plus the pauses the protocol makes: by default 100 ms before
the first JPEG acknowledgement and 50 ms before each later one, 50 ms
before each of the two raw acknowledgements, 1000 ms at the start of the
board run; with another acknowledgement pause P (--fast rows), 2P before
the first and P before each later one. The pure line time is the line time
alone, with no pause at all. Wall time, CPU time and peak memory are those of the
tarvik-snap process (wait4 rusage).

Run it through bench/run.sh, which builds what it needs.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# (run, pace, JPEG size asked of camsim or None, picture type, resolution)
FULL = [
    ("direct", 38400, 5000, 7, 5),
    ("direct", 38400, 50000, 7, 5),
    ("direct", 38400, 200000, 7, 5),
    ("direct", 115200, 5000, 7, 5),
    ("direct", 115200, 50000, 7, 5),
    ("direct", 115200, 200000, 7, 5),
    ("board", 38400, 5000, 7, 5),
    ("board", 38400, 50000, 7, 5),
    ("board", 38400, 200000, 7, 5),
    ("board", 115200, 5000, 7, 5),
    ("board", 115200, 50000, 7, 5),
    ("board", 115200, 200000, 7, 5),
    ("direct", 115200, None, 3, 5),  # raw: 320x240 at 8 bits a pixel
]
QUICK = [c for c in FULL if c[2] in (5000,)] + [FULL[-1]]

# The fast transfer settings: (case, packet size, acknowledgement pause ms).
FAST = [(("direct", pace, size, 7, 5), packet, pause)
        for pace in (115200, 921600)
        for size in (50000, 200000)
        for packet in (200, 512)
        for pause in (50, 0)]
FAST_QUICK = [(("direct", 115200, 50000, 7, 5), 512, 0)]

# The traffic tap's cost: each case runs through tarvik-tap-probe without the
# tap and then with it (and its annotated log written after the capture).
# The 1 MB board capture also gives the peak memory with the tap.
# Each case runs `repeat` times in alternation (off, on, off, on, ...); the
# table keeps the best run of each, the one least disturbed by the rest of
# the machine.
TAP = [
    (("direct", 115200, 50000, 7, 5), 3),
    (("board", 115200, 200000, 7, 5), 3),
    (("board", 115200, 1000000, 7, 5), 1),
]
TAP_QUICK = [(("direct", 115200, 5000, 7, 5), 1), (("board", 115200, 5000, 7, 5), 1)]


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


def stop_camsim(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def line_bytes(log_path, pace):
    """Bytes camsim received and sent, from its traffic log, and how much
    earlier the program saw them on the pseudo-terminal than it would on a
    real line.

    A pty moves bytes at once: what the program sends costs no line time,
    and camsim, which paces in chunks of about 10 ms of line time, hands
    over each chunk at the start of its line time rather than when its last
    byte would have arrived. Whenever the program waits for the end of a
    message (the chunk before the next thing it sends, and the last chunk of
    all) it therefore gets it early, and what it does next starts early by
    as much: by the chunk's line time, or by the time it took to answer when
    that was shorter, because camsim starts its next message only once the
    line time of the last one has passed (an answer without a pause gains
    nothing from an early chunk). The sum is the lead; wall + lead is what
    the same run would take on a line.
    """
    rx = tx = 0
    lead = 0.0
    last_tx = 0  # bytes of the latest tx chunk not yet followed by rx
    last_tx_ms = 0.0
    answers = []  # ms from a chunk of camsim's to the program's answer after it
    with open(log_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            n = len(parts) - 2
            if parts[1] == "rx":
                rx += n
                ms = float(parts[0])
                early = 10.0 * last_tx / pace
                if last_tx:
                    early = min(early, max(0.0, (ms - last_tx_ms) / 1000.0))
                    answers.append(ms - last_tx_ms)
                lead += 10.0 * n / pace + early
                last_tx = 0
            elif parts[1] == "tx":
                tx += n
                last_tx = n
                last_tx_ms = float(parts[0])
    lead += 10.0 * last_tx / pace
    return rx, tx, lead, answers


def run_case(build, case, tap=None, packet=None, pause=None, strace=False):
    """One capture: through tarvik-snap, or with tap "off"/"on" through
    tarvik-tap-probe. packet and pause: tarvik-snap's --packet-size and
    --ack-pause. strace: count the system calls of tarvik-snap (strace -c -f),
    in a run of its own that is not timed."""
    run, pace, jpeg_size, ptype, res = case
    camsim = os.path.join(build, "tools/camsim/camsim")
    snap = os.path.join(build, "tools/snap/tarvik-snap")
    probe = os.path.join(build, "bench/tarvik-tap-probe")
    work = tempfile.mkdtemp(prefix="tarvik-bench.")
    try:
        dump = os.path.join(work, "dump")
        os.mkdir(dump)
        log = os.path.join(work, "camsim.log")
        args = ["--pace", str(pace), "--dump", dump, "--log", log]
        if jpeg_size:
            args += ["--fault", "jpeg-size=%d" % jpeg_size]
        cam, port = start_camsim(camsim, args)
        try:
            # The direct run takes the speed from the settings; the board
            # run opens at 38400 whatever they say.
            with open(os.path.join(work, "system.ini"), "w") as f:
                f.write("[comms]\nPort=%s\nSpeed=%d\n" % (port, pace))
            if tap is None:
                cmd = [snap, "--" + run, "--resolution", str(res), "--type", str(ptype), "--json"]
                if packet is not None:
                    cmd += ["--packet-size", str(packet), "--ack-pause", str(pause)]
                if strace:
                    cmd = ["strace", "-c", "-f", "-o", os.path.join(work, "strace.txt")] + cmd
            else:
                cmd = [probe, "--" + run, "--resolution", str(res), "--type", str(ptype)]
                if tap == "on":
                    cmd += ["--log", os.path.join(work, "traffic.log")]
            t0 = time.monotonic()
            p = subprocess.Popen(cmd, cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
            out = p.stdout.read()  # until the program closes stdout at exit
            _, status, ru = os.wait4(p.pid, 0)
            wall = time.monotonic() - t0
            p.returncode = os.waitstatus_to_exitcode(status)
        finally:
            stop_camsim(cam)
        summary = json.loads(out)
        if tap is not None:
            # The probe names no file: the picture is where the run puts it.
            name = "picture.jpg" if run == "board" or ptype == 7 else "picture.raw"
            taken = summary["result"] == 0
            summary["file"] = name if taken else None
            summary["bytes"] = os.path.getsize(os.path.join(work, name)) if taken else 0
        picture = summary["file"] or ""
        served = os.path.join(dump, "served.raw" if picture.endswith(".raw") else "served.jpg")
        same = bool(picture) and open(os.path.join(work, picture), "rb").read() == \
            open(served, "rb").read()
        rx, tx, lead, answers = line_bytes(log, pace)
        answers.sort()
        answer_ms = answers[len(answers) // 2] if answers else 0.0
        # The probe writes the annotated log after the capture: timed on its
        # own, not part of the capture's wall time.
        log_s = summary.get("log_seconds", 0.0)
        wall -= log_s
        packets = summary["packets"]
        each = 0.050 if pause is None else pause / 1000.0
        if run == "board":
            pauses = 1.0
        elif ptype == 7:
            pauses = 2 * each + each * packets  # twice the pause before the first ack
        else:
            pauses = 2 * each  # after CMD_DATA and after the last block
        pure = (rx + tx) * 10.0 / pace
        minimum = pure + pauses
        calls = None
        if strace:
            calls = strace_calls(os.path.join(work, "strace.txt"))
        cpu = ru.ru_utime + ru.ru_stime
        return {
            "run": run, "pace": pace, "type": "jpeg" if ptype == 7 else "raw",
            "status": p.returncode, "same": same, "bytes": summary["bytes"],
            "packets": packets, "line": rx + tx, "pauses": pauses, "minimum": minimum,
            "wall": wall, "lead": lead, "ratio": (wall + lead) / minimum,
            "raw_ratio": wall / minimum, "cpu": cpu, "cpu_pct": 100 * cpu / wall,
            "peak_mb": ru.ru_maxrss / 1024.0, "run_s": summary["seconds"],
            "tap": tap, "chunks": summary.get("tap_chunks", 0),
            "cut": summary.get("tap_cut", False), "log_s": log_s, "runs": 1,
            "packet": packet if packet is not None else 200,
            "pause": pause if pause is not None else 50,
            "pure": pure, "pure_ratio": (wall + lead) / pure, "calls": calls,
            "answer_ms": answer_ms, "error": summary.get("error"),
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


def fast_table(rows):
    head = ("| pace bit/s | picture | bytes | packet size | pause ms | packets | line bytes "
            "| pure line s | minimum s | wall s | pty lead s | ratio to line | ratio to min "
            "| answer ms | CPU s | CPU % | ok |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    lines = []
    for r in rows:
        lines.append("| %d | %s | %d | %d | %d | %d | %d | %.2f | %.2f | %.2f | %.3f | %.3f | %.3f "
                     "| %.2f | %.3f | %.2f | %s |"
                     % (r["pace"], r["type"], r["bytes"], r["packet"], r["pause"], r["packets"],
                        r["line"], r["pure"], r["minimum"], r["wall"], r["lead"], r["pure_ratio"],
                        r["ratio"], r["answer_ms"], r["cpu"], r["cpu_pct"],
                        "yes" if r["status"] == 0 and r["same"] else
                        "NO (exit %d: %s)" % (r["status"], r["error"])))
    return head + "\n".join(lines) + "\n"


def table(rows):
    head = ("| run | pace bit/s | picture | bytes | packets | line bytes | minimum s | wall s "
            "| pty lead s | ratio | wall/min | above min s | CPU s | CPU % | peak MB | ok |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    lines = []
    for r in rows:
        note = " *" if r["run"] == "board" and r["pace"] != 38400 else ""
        lines.append("| %s%s | %d | %s | %d | %d | %d | %.2f | %.2f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.1f | %s |"
                     % (r["run"], note, r["pace"], r["type"], r["bytes"], r["packets"], r["line"],
                        r["minimum"], r["wall"], r["lead"], r["ratio"], r["raw_ratio"],
                        r["wall"] + r["lead"] - r["minimum"], r["cpu"],
                        r["cpu_pct"], r["peak_mb"],
                        "yes" if r["status"] == 0 and r["same"] else "NO (exit %d)" % r["status"]))
    return head + "\n".join(lines) + "\n"


def tap_table(rows):
    """Rows in pairs: without the tap, then with it."""
    head = ("| run | pace bit/s | picture | bytes | tap | runs | chunks | wall s | ratio "
            "| ratio change | CPU s | peak MB | log s | ok |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    lines = []
    for i, r in enumerate(rows):
        base = rows[i - 1] if r["tap"] == "on" and i > 0 else None
        change = "%+.2f %%" % (100.0 * (r["ratio"] / base["ratio"] - 1)) if base else ""
        note = " *" if r["run"] == "board" and r["pace"] != 38400 else ""
        ok = r["status"] == 0 and r["same"] and not r["cut"]
        lines.append("| %s%s | %d | %s | %d | %s | %d | %s | %.2f | %.4f | %s | %.3f | %.1f | %s | %s |"
                     % (r["run"], note, r["pace"], r["type"], r["bytes"], r["tap"], r["runs"],
                        r["chunks"] if r["tap"] == "on" else "", r["wall"], r["ratio"], change,
                        r["cpu"], r["peak_mb"], "%.3f" % r["log_s"] if r["tap"] == "on" else "",
                        "yes" if ok else "NO (exit %d)" % r["status"]))
    return head + "\n".join(lines) + "\n"


def replace_block(doc, marker, text):
    stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime())
    block = "<!-- %s -->\nLast run: %s\n\n%s<!-- /%s -->" % (marker, stamp, text, marker)
    return re.sub(r"<!-- %s -->.*<!-- /%s -->" % (marker, marker), lambda _: block, doc,
                  flags=re.S)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true", help="small pictures only; README untouched")
    ap.add_argument("--tap", action="store_true", help="only the traffic tap's rows")
    ap.add_argument("--fast", action="store_true",
                    help="only the rows of the fast transfer settings (packet size, pause)")
    a = ap.parse_args()
    if a.fast:
        return fast_main(a)
    cases = [] if a.tap else QUICK if a.quick else FULL
    rows = []
    tap_rows = []
    failed = []
    for c, repeat in (TAP_QUICK if a.quick else TAP):
        best = {}
        for _ in range(repeat):
            for mode in ("off", "on"):
                r = run_case(a.build, c, mode)
                good = r["status"] == 0 and r["same"] and not r["cut"]
                if not good:
                    failed.append(r)
                print("%-6s %6d %-4s %7d B  tap %-3s  wall %7.2f s  ratio %.4f  cpu %.3f s  "
                      "peak %.1f MB  chunks %d  log %.3f s  %s"
                      % (r["run"], r["pace"], r["type"], r["bytes"], mode, r["wall"], r["ratio"],
                         r["cpu"], r["peak_mb"], r["chunks"], r["log_s"],
                         "ok" if good else "FAILED"), flush=True)
                if mode not in best or r["ratio"] < best[mode]["ratio"]:
                    best[mode] = r
                # Memory: the highest of the runs, not the best one's.
                best[mode]["peak_mb"] = max(best[mode]["peak_mb"], r["peak_mb"])
        for mode in ("off", "on"):
            best[mode]["runs"] = repeat
            tap_rows.append(best[mode])
    for c in cases:
        r = run_case(a.build, c)
        rows.append(r)
        print("%-6s %6d %-4s %7d B  min %7.2f s  wall %7.2f s  lead %.3f s  ratio %.3f  cpu %.3f s (%.2f%%)  peak %.1f MB  %s"
              % (r["run"], r["pace"], r["type"], r["bytes"], r["minimum"], r["wall"], r["lead"], r["ratio"],
                 r["cpu"], r["cpu_pct"], r["peak_mb"], "ok" if r["status"] == 0 and r["same"] else "FAILED"),
              flush=True)
    text = table(rows) if rows else ""
    tap_text = tap_table(tap_rows)
    print()
    print(text)
    print(tap_text)
    if not a.quick:
        readme = os.path.join(HERE, "README.md")
        with open(readme) as f:
            doc = f.read()
        if rows:
            doc = replace_block(doc, "table", text)
        doc = replace_block(doc, "tap-table", tap_text)
        with open(readme, "w") as f:
            f.write(doc)
    bad = [r for r in rows if r["status"] != 0 or not r["same"]] + failed
    return 1 if bad else 0


def fast_main(a):
    rows = []
    for case, packet, pause in (FAST_QUICK if a.quick else FAST):
        r = run_case(a.build, case, packet=packet, pause=pause)
        rows.append(r)
        print("%6d %-4s %7d B  packet %3d  pause %2d ms  pure %6.2f s  min %6.2f s  wall %6.2f s  "
              "lead %.3f s  to line %.3f  to min %.3f  answer %.2f ms  cpu %.3f s (%.2f%%)  %s"
              % (r["pace"], r["type"], r["bytes"], packet, pause, r["pure"], r["minimum"],
                 r["wall"], r["lead"], r["pure_ratio"], r["ratio"], r["answer_ms"], r["cpu"],
                 r["cpu_pct"],
                 "ok" if r["status"] == 0 and r["same"] else "FAILED: %s" % r["error"]),
              flush=True)
    # System calls of the goal's case, counted in a run of their own (strace
    # slows the program down, so it is not one of the timed runs).
    goal = run_case(a.build, ("direct", 115200, 50000, 7, 5), packet=512, pause=0, strace=True)
    calls = goal["calls"]
    print("system calls, 50 kB at 115200, 512-byte packets, no pause: %d in all; %s"
          % (calls["total"], ", ".join("%s %d" % (n, c) for c, n in calls["top"])))
    load = open("/proc/loadavg").read().split()[:3]
    text = fast_table(rows)
    text += ("\nSystem calls of `tarvik-snap` (strace -c -f, a run of its own) for 50 kB at "
             "115200 bit/s, 512-byte packets, no pause: %d in all (%s).\n"
             % (calls["total"], ", ".join("%s %d" % (n, c) for c, n in calls["top"])))
    text += "Load average at the end (1, 5, 15 min): %s.\n" % ", ".join(load)
    print()
    print(text)
    if not a.quick:
        readme = os.path.join(HERE, "README.md")
        with open(readme) as f:
            doc = f.read()
        doc = replace_block(doc, "fast-table", text)
        with open(readme, "w") as f:
            f.write(doc)
    bad = [r for r in rows if r["status"] != 0 or not r["same"]]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
