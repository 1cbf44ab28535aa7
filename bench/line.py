"""The production line's pace: how many units a minute one station
sustains at 115200 bit/s with the default plan, and what the records add
to each unit, against its capture time.

The default plan is the example of docs/production-line.md: two 320x240
JPEGs and one 160x120 grey picture of the test chart, held to MinSharpness
and (the JPEGs) MinMtf50. camsim keeps time like a wire (--pace line) at
115200 bit/s, so a unit takes as long as it would on a real line.

1. --units units through tarvik-snap --unit with records.db only, then the
   same with a PostgreSQL server of the bench's own (initdb into a
   temporary folder, on a free port of 127.0.0.1, as "nobody" when run as
   root), each unit a process of its own as on a line: the wall time of
   each, and the capture time its report gives (the sum of its captures'
   seconds).
2. tarvik-records-bench: the records' own time per unit, without a camera:
   the unit's transaction in records.db (on the folder's disk: WAL,
   synchronous FULL), and its forwarding to the server (connecting
   included, as each --unit does).

Nothing is asserted. The table goes into bench/README.md between
<!-- line --> and <!-- /line --> unless --no-readme.
"""
import argparse
import datetime
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import start_camsim, stop_camsim  # noqa: E402

PLAN = """[plan]
Name=front-camera
Version=3
Captures=320x240.jpeg*2, 160x120.grey8
Retries=2
SerialPattern=FC-####-@@

[quality]
MinSharpness=40

[quality.320x240.jpeg]
MinMtf50=0.2
"""


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Postgres:
    """A server of the bench's own, stopped by its pid at the end."""

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise RuntimeError("no PostgreSQL server: install Debian's postgresql")
        self.bindir = os.path.dirname(bins[-1])
        self.folder = tempfile.mkdtemp(prefix="tarvik-bench-pg-")
        self.demote = None
        if os.geteuid() == 0:
            pw = pwd.getpwnam("nobody")
            os.chown(self.folder, pw.pw_uid, pw.pw_gid)

            def demote():
                os.setgroups([])
                os.setgid(pw.pw_gid)
                os.setuid(pw.pw_uid)
            self.demote = demote
        log = open(os.path.join(self.folder, "log"), "ab")
        subprocess.run([os.path.join(self.bindir, "initdb"), "-D", self.folder + "/data",
                        "-U", "line", "--auth=trust", "-E", "UTF8", "--locale=C",
                        "--no-sync", "--no-instructions"],
                       check=True, stdout=log, stderr=log, preexec_fn=self.demote, timeout=120)
        self.port = free_port()
        self.proc = subprocess.Popen(
            [os.path.join(self.bindir, "postgres"), "-D", self.folder + "/data",
             "-p", str(self.port), "-k", self.folder, "-c", "listen_addresses=127.0.0.1"],
            stdout=log, stderr=log, preexec_fn=self.demote, start_new_session=True)
        deadline = time.monotonic() + 60
        while subprocess.run([os.path.join(self.bindir, "pg_isready"), "-q", "-h", self.folder,
                              "-p", str(self.port)]).returncode != 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("postgres did not start")
            time.sleep(0.1)
        subprocess.run([os.path.join(self.bindir, "psql"), "-q", "-h", self.folder, "-p",
                        str(self.port), "-U", "line", "-d", "postgres", "-c",
                        "CREATE DATABASE records"], check=True, timeout=60)
        self.url = "postgresql://line@127.0.0.1:%d/records" % self.port

    def stop(self):
        with open(self.folder + "/data/postmaster.pid") as f:
            pid = int(f.readline())
        os.kill(pid, signal.SIGINT)
        self.proc.wait(60)
        shutil.rmtree(self.folder, ignore_errors=True)


def units(snap, camsim, count, server):
    """Wall and capture seconds of `count` units at one station."""
    work = tempfile.mkdtemp(prefix="tarvik-bench-line-")
    sim, port = start_camsim(camsim, ["--pace", "line", "--chart"])
    walls, captures = [], []
    try:
        with open(os.path.join(work, "system.ini"), "w") as f:
            f.write("[comms]\nPort=%s\nSpeed=115200\n" % port)
            if server:
                f.write("[records]\nServer=%s\n" % server)
        with open(os.path.join(work, "plan.ini"), "w") as f:
            f.write(PLAN)
        for n in range(count):
            t0 = time.monotonic()
            r = subprocess.run([snap, "--unit", "FC-%04d-AB" % n, "--plan", "plan.ini", "--json"],
                               cwd=work, capture_output=True, timeout=300)
            walls.append(time.monotonic() - t0)
            if r.returncode not in (0, 7):
                raise RuntimeError("--unit exit %d: %s" % (r.returncode, r.stderr.decode()))
            unit = json.loads(r.stdout)
            captures.append(sum(c["seconds"] for c in unit["captures"]))
    finally:
        stop_camsim(sim)
        shutil.rmtree(work, ignore_errors=True)
    return walls, captures


def records_bench(tool, build, server, count):
    work = tempfile.mkdtemp(prefix="tarvik-bench-records-", dir=build)
    try:
        args = [tool, "--dir", work, "--units", str(count)]
        if server:
            args += ["--server", server]
        return json.loads(subprocess.run(args, check=True, capture_output=True,
                                         timeout=600).stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--units", type=int, default=5)
    ap.add_argument("--records-units", type=int, default=100)
    ap.add_argument("--no-readme", action="store_true")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    snap = os.path.join(a.build, "snap", "tarvik-snap")
    camsim = os.path.join(a.build, "camsim", "camsim")
    tool = os.path.join(a.build, "bench", "tarvik-records-bench")
    load_before = loadavg()
    pg = Postgres()
    try:
        plain = units(snap, camsim, a.units, None)
        served = units(snap, camsim, a.units, pg.url)
        local = records_bench(tool, a.build, None, a.records_units)
        forwarded = records_bench(tool, a.build, pg.url, a.records_units)
    finally:
        pg.stop()
    load_after = loadavg()

    def med(v):
        return statistics.median(v)
    capture_s = med(plain[1] + served[1])
    rows = [
        ("units a minute, records.db only", "%.1f" % (60 / med(plain[0])),
         "%.2f s a unit (wall)" % med(plain[0])),
        ("units a minute, with the server", "%.1f" % (60 / med(served[0])),
         "%.2f s a unit (wall)" % med(served[0])),
        ("capture time a unit", "%.2f s" % capture_s, "the captures' own seconds (the reports')"),
        ("records.db: the unit's transaction", "%.1f ms" % local["sqlite_ms"][0],
         "p95 %.1f ms; %.2f%% of the capture time" % (local["sqlite_ms"][1],
                                                      100 * local["sqlite_ms"][0] / 1000 /
                                                      capture_s)),
        ("records.db with the outbox row", "%.1f ms" % forwarded["sqlite_ms"][0],
         "p95 %.1f ms" % forwarded["sqlite_ms"][1]),
        ("server: connect, send, commit, mark", "%.1f ms" % forwarded["server_ms"][0],
         "p95 %.1f ms; %.2f%% of the capture time" % (forwarded["server_ms"][1],
                                                      100 * forwarded["server_ms"][0] / 1000 /
                                                      capture_s)),
    ]
    out = ["Measured %s UTC with %s/, %d units each way, %d records without a camera; load "
           "average %s before, %s after." % (
               datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
               os.path.basename(os.path.abspath(a.build)), a.units, a.records_units,
               load_before, load_after), "",
           "| what | figure | beside it |", "|---|---|---|"]
    out += ["| %s | %s | %s |" % r for r in rows]
    table = "\n".join(out)
    print(table)
    if a.no_readme:
        return
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
    with open(readme) as f:
        text = f.read()
    new, n = re.subn(r"<!-- line -->.*<!-- /line -->",
                     "<!-- line -->\n" + table + "\n<!-- /line -->", text, flags=re.S)
    if n != 1:
        print("bench/README.md has no <!-- line --> markers: table not written", file=sys.stderr)
        return
    with open(readme, "w") as f:
        f.write(new)


if __name__ == "__main__":
    main()
