#!/usr/bin/env python3
"""Times captures through tarvik-snap against camsim and compares each with
the least time the protocol allows at the line's pace.

The minimum of a case is the line time of every byte that crossed the line
in either direction (10 bits a byte at the pace; counted from camsim's
traffic log) plus the pauses the protocol itself requires: 100 ms before
the first JPEG acknowledgement and 50 ms before each later one, 50 ms
before each of the two raw acknowledgements, 1000 ms at the start of the
board run. Wall time, CPU time and peak memory are those of the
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
    all) it therefore gets it up to one chunk's line time early. The sum of
    both is the lead; wall + lead is what the same run would take on a line.
    """
    rx = tx = 0
    lead_bits = 0
    last_tx = 0  # bytes of the latest tx chunk not yet followed by rx
    with open(log_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            n = len(parts) - 2
            if parts[1] == "rx":
                rx += n
                lead_bits += 10 * (n + last_tx)
                last_tx = 0
            elif parts[1] == "tx":
                tx += n
                last_tx = n
    lead_bits += 10 * last_tx
    return rx, tx, lead_bits / float(pace)


def run_case(build, case):
    run, pace, jpeg_size, ptype, res = case
    camsim = os.path.join(build, "tools/camsim/camsim")
    snap = os.path.join(build, "tools/snap/tarvik-snap")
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
            cmd = [snap, "--" + run, "--resolution", str(res), "--type", str(ptype), "--json"]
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
        picture = summary["file"] or ""
        served = os.path.join(dump, "served.raw" if picture.endswith(".raw") else "served.jpg")
        same = bool(picture) and open(os.path.join(work, picture), "rb").read() == \
            open(served, "rb").read()
        rx, tx, lead = line_bytes(log, pace)
        packets = summary["packets"]
        if run == "board":
            pauses = 1.0
        elif ptype == 7:
            pauses = 0.100 + 0.050 * packets  # 100 ms before the first ack, 50 before each later
        else:
            pauses = 0.100  # after CMD_DATA and after the last block
        minimum = (rx + tx) * 10.0 / pace + pauses
        cpu = ru.ru_utime + ru.ru_stime
        return {
            "run": run, "pace": pace, "type": "jpeg" if ptype == 7 else "raw",
            "status": p.returncode, "same": same, "bytes": summary["bytes"],
            "packets": packets, "line": rx + tx, "pauses": pauses, "minimum": minimum,
            "wall": wall, "lead": lead, "ratio": (wall + lead) / minimum,
            "raw_ratio": wall / minimum, "cpu": cpu, "cpu_pct": 100 * cpu / wall,
            "peak_mb": ru.ru_maxrss / 1024.0, "run_s": summary["seconds"],
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true", help="small pictures only; README untouched")
    a = ap.parse_args()
    cases = QUICK if a.quick else FULL
    rows = []
    for c in cases:
        r = run_case(a.build, c)
        rows.append(r)
        print("%-6s %6d %-4s %7d B  min %7.2f s  wall %7.2f s  lead %.3f s  ratio %.3f  cpu %.3f s (%.2f%%)  peak %.1f MB  %s"
              % (r["run"], r["pace"], r["type"], r["bytes"], r["minimum"], r["wall"], r["lead"], r["ratio"],
                 r["cpu"], r["cpu_pct"], r["peak_mb"], "ok" if r["status"] == 0 and r["same"] else "FAILED"),
              flush=True)
    text = table(rows)
    print()
    print(text)
    if not a.quick:
        readme = os.path.join(HERE, "README.md")
        with open(readme) as f:
            doc = f.read()
        stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime())
        block = "<!-- table -->\nLast run: %s\n\n%s<!-- /table -->" % (stamp, text)
        doc = re.sub(r"<!-- table -->.*<!-- /table -->", lambda _: block, doc, flags=re.S)
        with open(readme, "w") as f:
            f.write(doc)
    bad = [r for r in rows if r["status"] != 0 or not r["same"]]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
