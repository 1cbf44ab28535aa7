#!/usr/bin/env python3
"""Where a direct JPEG capture's time goes beyond its least time, and whose
each part is: one capture through tarvik-snap against camsim on the
modelled wire, both keeping a traffic log on CLOCK_MONOTONIC, matched
acknowledgement by acknowledgement.

For each packet the program acknowledges:
  B  the packet's last stop bit on camsim's modelled wire (`wire tx ... last`)
  W  camsim's last write of the packet (its `tx` line: the time before it)
  R  the program's read of the packet's last byte returned (its `rx` line)
  T  the program's write of the acknowledgement returned (its `tx` line)
  C  camsim's read of the acknowledgement (its `rx` line)
  E  the acknowledgement's last stop bit on the wire (`wire rx ... last`)
  A  camsim acted on it: started the next packet (the `wire rx` line's time)

and the parts, each summed over the run:
  camsim, writing late   W - B   camsim's own: its timer woke late
  wake on the bytes      R - W   the pseudo-terminal and the scheduler
                                 handing camsim's write to the program
  program's own          T - R - pause   its pause's overshoot and its work
  wake on the answer     C - T   the same, the other way
  camsim, acting late    A - E   camsim's own, shown but not summed: its
                                 answer starts on the wire at E all the same
The rest of the run's time beyond its least time is start-up, the commands
and camsim preparing the picture.

  bench/timeline.py --build build-bench [--speed 115200] [--size 50000]
                    [--packet 200] [--pause 50] [--runs 1]
Prints one block per run; nothing is written.
"""
import argparse
import json
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def start_camsim(camsim, args):
    p = subprocess.Popen([camsim] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line, deadline = b"", time.monotonic() + 10
    while b"\n" not in line:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
            p.kill()
            sys.exit("camsim did not name its port within 10 s")
        chunk = os.read(p.stdout.fileno(), 256)
        if not chunk:
            sys.exit("camsim ended before naming its port")
        line += chunk
    return p, line.split()[1].decode()


def camsim_events(path):
    """camsim's log as (time, kind, fields) in order, ms."""
    out = []
    with open(path) as f:
        for raw in f:
            parts = raw.split()
            if len(parts) < 2:
                continue
            try:
                t = float(parts[0])
            except ValueError:
                continue
            out.append((t, parts[1], parts[2:]))
    return out


def program_events(path):
    """The program's annotated log as (absolute ms, tx|rx, meaning)."""
    start, out = None, []
    with open(path) as f:
        for raw in f:
            m = re.match(r"# start ([0-9.]+) ms", raw)
            if m:
                start = float(m.group(1))
                continue
            m = re.match(r"([0-9.]+) (tx|rx) [^#]*#\s*(.*)", raw)
            if m and start is not None:
                out.append((start + float(m.group(1)), m.group(2), m.group(3)))
    return out


def packet_acks(cam, prog, pause):
    """One dict of the parts above per acknowledged packet."""
    # camsim: each packet's wire tx line with the last write before it, and
    # each acknowledgement's read and wire line.
    packets, acks = [], []
    last_write = None
    pending_rx = None
    for t, kind, f in cam:
        if kind == "tx":
            last_write = t
        elif kind == "wire" and f[0] == "tx" and int(f[1]) > 6:
            packets.append({"B": float(f[5]), "W": last_write})
        elif kind == "rx":
            # Only the transfer's acknowledgements: AA 0E 00 00 ...
            pending_rx = t if f[:4] == ["aa", "0e", "00", "00"] else None
        elif kind == "wire" and f[0] == "rx" and pending_rx is not None:
            acks.append({"C": pending_rx, "E": float(f[5]), "A": t})
            pending_rx = None
    # The program: the read of each packet's data and its acknowledgement.
    reads, writes = [], []
    for t, d, meaning in prog:
        if d == "rx" and meaning.startswith("packet ") and "bytes" in meaning \
                and "header" not in meaning:
            reads.append(t)
        elif d == "tx" and (meaning.startswith("ACK packet") or meaning.startswith("ACK of the last")):
            writes.append(t)
    # camsim's acknowledgements: the first answers DATA, then one per packet.
    n = min(len(packets), len(reads), len(writes), len(acks) - 1)
    rows = []
    for k in range(n):
        p, a = packets[k], acks[k + 1]
        rows.append({
            "camsim late": max(0.0, p["W"] - p["B"]),
            "wake on bytes": reads[k] - max(p["W"], p["B"]),
            "program's own": writes[k] - reads[k] - pause,
            "wake on answer": a["C"] - writes[k],
            "camsim acting late": max(0.0, a["A"] - a["E"]),
        })
    return rows


def one_run(a):
    camsim = os.path.join(a.build, "camsim/camsim")
    snap = os.path.join(a.build, "snap/tarvik-snap")
    work = tempfile.mkdtemp(prefix="tarvik-timeline.")
    cam_log, snap_log = os.path.join(work, "camsim.log"), os.path.join(work, "snap.log")
    cam, port = start_camsim(camsim, ["--pace", "line", "--fault", "jpeg-size=%d" % a.size,
                                      "--log", cam_log])
    try:
        with open(os.path.join(work, "system.ini"), "w") as f:
            f.write("[comms]\nPort=%s\nSpeed=%d\n" % (port, a.speed))
        out = subprocess.run([snap, "--direct", "--resolution", "5", "--type", "7", "--json",
                              "--packet-size", str(a.packet), "--ack-pause", str(a.pause),
                              "--log", snap_log], cwd=work, capture_output=True, check=False).stdout
    finally:
        cam.send_signal(signal.SIGTERM)
        cam.wait(timeout=30)
    report = json.loads(out)
    rows = packet_acks(camsim_events(cam_log), program_events(snap_log), a.pause)
    excess_ms = (report["seconds"] - report["least_seconds"]) * 1000
    print("%d bit/s, %d B, packets of %d, pause %d ms: run %.3f s, least %.3f s, ratio %.4f, "
          "%.1f ms beyond the least time; %d packets" % (
              a.speed, a.size, a.packet, a.pause, report["seconds"], report["least_seconds"],
              report["line_ratio"], excess_ms, len(rows)))
    total = 0.0
    for part in ["camsim late", "wake on bytes", "program's own", "wake on answer",
                 "camsim acting late"]:
        v = [r[part] for r in rows]
        s = sum(v)
        if part != "camsim acting late":
            total += s
        print("  %-20s sum %8.1f ms  median %.3f  p95 %.3f  max %.3f ms" % (
            part, s, statistics.median(v), sorted(v)[int(0.95 * (len(v) - 1))], max(v)))
    print("  %-20s     %8.1f ms  (start-up, commands, the picture's preparation)" % (
        "the rest", excess_ms - total))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--speed", type=int, default=115200)
    ap.add_argument("--size", type=int, default=50000)
    ap.add_argument("--packet", type=int, default=200)
    ap.add_argument("--pause", type=int, default=50)
    ap.add_argument("--runs", type=int, default=1)
    a = ap.parse_args()
    with open("/proc/loadavg") as f:
        print("load average before: " + " ".join(f.read().split()[:3]))
    for _ in range(a.runs):
        one_run(a)


if __name__ == "__main__":
    main()
