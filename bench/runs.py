"""Long production runs: does the cost of a capture or the memory grow with
the number of captures?

1. A short real run against camsim (a few hundred captures, some failing)
   records real capture outcomes.
2. tarvik-run-bench replays them through the run's engine (plan, records,
   summary, report) for a million captures: captures a second and resident
   memory every 10,000 captures.
3. A real unpaced run of tarvik-snap against camsim (80x60 JPEG, no pause
   before acknowledgements, 512-byte packets): captures a second from
   the records' start times, and the process's resident memory sampled as
   it goes.

Everything is written under /dev/shm (a tmpfs) so that the disk's fdatasync
does not hide the engine's own cost, and removed afterwards. The results go
into bench/README.md between <!-- runs --> and <!-- /runs --> unless
--no-readme.
"""
import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import start_camsim, stop_camsim  # noqa: E402


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    """User + system CPU seconds of a process so far (/proc/PID/stat)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def started_seconds(record):
    t = datetime.datetime.strptime(record["started"], "%Y-%m-%dT%H:%M:%S.%fZ")
    return t.timestamp()


def real_run(snap, camsim, work, captures, window):
    """An unpaced run of tarvik-snap against camsim: rate over the first and
    the last `window` captures, and the resident memory when the first
    window had ended and at the end."""
    cam, port = start_camsim(camsim, ["--pace", "off"])
    try:
        with open(os.path.join(work, "system.ini"), "w") as f:
            f.write("[comms]\nPort=%s\n" % port)
        out = os.path.join(work, "real")
        p = subprocess.Popen([snap, "--direct", "--resolution", "80x60", "--type", "jpeg",
                              "--ack-pause", "0", "--packet-size", "512",
                              "--repeat", str(captures), "--out", out],
                             cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        rss_first = None
        rss_last = None
        peak = None
        samples = []  # (captures recorded, CPU seconds)
        jsonl = os.path.join(out, "captures.jsonl")
        while p.poll() is None:
            time.sleep(1)
            rss = status_kib(p.pid, "VmRSS:")
            hwm = status_kib(p.pid, "VmHWM:")
            cpu = cpu_seconds(p.pid)
            if rss is None or cpu is None:
                continue
            done = count_lines(jsonl)
            samples.append((done, cpu))
            rss_last, peak = rss, hwm
            if rss_first is None and done >= window:
                rss_first = rss
        err = p.stderr.read().decode(errors="replace")
        if p.returncode != 0:
            raise RuntimeError("tarvik-snap ended with %d: %s" % (p.returncode, err))
    finally:
        stop_camsim(cam)
    with open(jsonl) as f:
        records = [json.loads(line) for line in f]
    times = [started_seconds(r) for r in records]

    def rate(a, b):
        return (b - a) / (times[b] - times[a]) if times[b] > times[a] else 0

    n = len(times)

    # CPU per capture over the first and the last window, from the samples
    # nearest their ends.
    def cpu_per_capture(lo, hi):
        inside = [s for s in samples if lo <= s[0] <= hi]
        if len(inside) < 2 or inside[-1][0] == inside[0][0]:
            return None
        return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0]) * 1e3

    return {
        "first_cpu_ms": cpu_per_capture(0, window),
        "last_cpu_ms": cpu_per_capture(n - window, n),
        "captures": n,
        "first_rate": rate(0, window - 1),
        "last_rate": rate(n - window, n - 1),
        "rss_first_kib": rss_first,
        "rss_last_kib": rss_last,
        "peak_kib": peak,
    }


def replay(tool, records, out, captures, window):
    p = subprocess.run([tool, "--records", records, "--captures", str(captures), "--out", out,
                        "--window", str(window)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    rows = []
    for line in p.stdout.decode().splitlines()[1:]:
        n, rate, cpu, rss, peak = line.split("\t")
        rows.append((int(n), float(rate), int(rss), int(peak), float(cpu)))
    with open(os.path.join(out, "summary.json")) as f:
        summary = json.load(f)
    return rows, summary, os.path.getsize(os.path.join(out, "report.html")), \
        os.path.getsize(os.path.join(out, "summary.json"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--captures", type=int, default=1000000)
    ap.add_argument("--real", type=int, default=40000)
    ap.add_argument("--window", type=int, default=10000)
    ap.add_argument("--no-readme", action="store_true")
    a = ap.parse_args()
    snap = os.path.join(a.build, "snap/tarvik-snap")
    camsim = os.path.join(a.build, "camsim/camsim")
    tool = os.path.join(a.build, "bench/tarvik-run-bench")
    load_before = loadavg()
    work = tempfile.mkdtemp(prefix="tarvik-runs-", dir="/dev/shm")
    try:
        # Real outcomes to replay: three kinds, every 50th capture refused.
        cam, port = start_camsim(camsim, ["--pace", "off", "--fault", "fail-every=50"])
        try:
            with open(os.path.join(work, "system.ini"), "w") as f:
                f.write("[comms]\nPort=%s\n" % port)
            subprocess.run([snap, "--direct", "--matrix=80x60:jpeg,160x120:jpeg,80x60:grey8",
                            "--ack-pause", "0", "--repeat", "100", "--out", os.path.join(work, "recorded")],
                           cwd=work, stdout=subprocess.DEVNULL, check=False)
        finally:
            stop_camsim(cam)
        rows, summary, report_size, summary_size = replay(
            tool, os.path.join(work, "recorded", "captures.jsonl"), os.path.join(work, "replay"),
            a.captures, a.window)
        shutil.rmtree(os.path.join(work, "replay"), ignore_errors=True)
        real = real_run(snap, camsim, work, a.real, min(a.window, a.real // 4))
        load_after = loadavg()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    first = rows[1] if len(rows) > 1 else rows[0]
    last = rows[-1]
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines = [
        "Last run: %s; load average (1, 5, 15 min) %s before, %s after; 2 cores." % (
            stamp, load_before, load_after),
        "",
        "| run | captures | captures/s, first %s | captures/s, last %s | CPU a capture, first "
        "| CPU a capture, last | RSS after the first | RSS at the end | peak RSS |" % (
            format(a.window, ","), format(a.window, ",")),
        "|---|---|---|---|---|---|---|---|---|",
        "| engine, replayed captures | %s | %.0f | %.0f | %.1f us | %.1f us | %.1f MiB | %.1f MiB "
        "| %.1f MiB |" % (
            format(last[0], ","), first[1], last[1], first[4], last[4], first[2] / 1024,
            last[2] / 1024, last[3] / 1024),
        "| tarvik-snap against camsim, unpaced | %s | %.0f | %.0f | %s | %s | %s | %s | %s |" % (
            format(real["captures"], ","), real["first_rate"], real["last_rate"],
            "%.2f ms" % real["first_cpu_ms"] if real["first_cpu_ms"] else "-",
            "%.2f ms" % real["last_cpu_ms"] if real["last_cpu_ms"] else "-",
            "%.1f MiB" % (real["rss_first_kib"] / 1024) if real["rss_first_kib"] else "-",
            "%.1f MiB" % (real["rss_last_kib"] / 1024) if real["rss_last_kib"] else "-",
            "%.1f MiB" % (real["peak_kib"] / 1024) if real["peak_kib"] else "-"),
        "",
        "The replayed run's summary: %s captures, %s failed, %d failure groups; summary.json "
        "%s bytes, report.html %s bytes." % (
            format(summary["captures"], ","), format(summary["failed"], ","),
            len(summary["failures_by_reason"]), format(summary_size, ","),
            format(report_size, ",")),
        "",
        "Every %s captures of the replayed run (over the window of %s captures that "
        "ends there: captures a second, CPU microseconds a capture; RSS at its end):" % (
            format(10 * a.window, ","), format(a.window, ",")),
        "",
        "    captures  per second  CPU us  RSS MiB",
    ]
    shown = [r for r in rows[1:] if r is rows[1] or r is rows[-1] or r[0] % (10 * a.window) == 0]
    for r in shown:
        lines.append("    %8d  %10.0f  %6.1f  %7.1f" % (r[0], r[1], r[4], r[2] / 1024))
    text = "\n".join(lines) + "\n"
    print(text)
    if not a.no_readme:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
        with open(path) as f:
            readme = f.read()
        readme = re.sub(r"<!-- runs -->.*<!-- /runs -->",
                        lambda m: "<!-- runs -->\n" + text + "<!-- /runs -->", readme,
                        flags=re.S)
        with open(path, "w") as f:
            f.write(readme)


if __name__ == "__main__":
    main()
