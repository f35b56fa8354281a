#!/usr/bin/env python3
"""Load benchmark of slidecast-host --listen: one caller's order alone, then
CALLERS (500) callers at once, each from its own thread on 127.0.0.1, each
an order as a caller that does not stream sends it (the logon, three files
in blocks each answered, DONEDONEDONE; the host's own pauses before each
file), timed from its connection to its confirmation. Printed: the time
alone (median of three), each caller's time under load as the slowest and
the median, and their ratio to the time alone (the goal: every caller
within 1.05 of it, the promise unchanged: every order confirmed, each
number once).

    python3 bench/listener_load_bench.py --build build/rel
    python3 bench/listener_load_bench.py --callers 100

The host comes from --build (default build/release), or SLIDECAST_HOST_BIN.
"""
import argparse
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from test_listener import NetCaller, picture  # noqa: E402
from net_bench import cpu_seconds  # noqa: E402


def one_order(port, i, out):
    start = time.monotonic()
    c = NetCaller(port)
    try:
        answer = c.order(picture(i, 3000))
    finally:
        c.close()
    out[i] = (time.monotonic() - start, answer)


def callers_in_process(port, which, start, results):
    """The callers `which`, a thread each, started once every process is ready."""
    out = {}
    threads = [threading.Thread(target=one_order, args=(port, i, out), daemon=True) for i in which]
    start.wait(60)
    t0 = os.times()
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    t1 = os.times()
    results.put((out, (t1.user - t0.user) + (t1.system - t0.system)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--callers", type=int, default=500)
    ap.add_argument("--processes", type=int, default=max(2, (os.cpu_count() or 2) - 2),
                    help="processes the callers are spread over")
    ap.add_argument("--dir", default=None, help="where the spool goes (default: the system's temporary folder)")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    args = ap.parse_args()
    host_bin = os.path.abspath(os.environ.get("SLIDECAST_HOST_BIN", os.path.join(args.build, "slidecast-host")))
    if not os.access(host_bin, os.X_OK):
        sys.exit("listener_load_bench: %s is not built (see --build)" % host_bin)
    work = tempfile.mkdtemp(prefix="slidecast-loadbench-", dir=args.dir)
    host = subprocess.Popen([host_bin, "--listen", "127.0.0.1:0", "--quiet", "--spool",
                             os.path.join(work, "spool"), "--max-calls", "1000",
                             "--max-calls-per-address", "1000"], stdout=subprocess.PIPE)
    try:
        port = int(host.stdout.readline().decode().strip().rsplit(":", 1)[1])
        alone = []
        for i in range(3):
            out = {}
            one_order(port, 10000 + i, out)
            alone.append(out[10000 + i][0])
        t_alone = statistics.median(alone)
        # The callers in several processes, so that no one interpreter sets
        # their pace; all start together.
        procs = max(1, min(args.processes, args.callers))
        ctx = multiprocessing.get_context("fork")
        start = ctx.Barrier(procs + 1)
        results = ctx.Queue()
        workers = [ctx.Process(target=callers_in_process,
                               args=(port, list(range(k, args.callers, procs)), start, results))
                   for k in range(procs)]
        for w in workers:
            w.start()
        cpu0 = cpu_seconds(host.pid)
        start.wait(60)
        began = time.monotonic()
        out = {}
        callers_cpu = 0.0
        for _ in range(procs):
            got, cpu = results.get(timeout=600)
            out.update(got)
            callers_cpu += cpu
        took = time.monotonic() - began
        host_cpu = cpu_seconds(host.pid) - cpu0
        for w in workers:
            w.join(60)
        answers = [a for _, a in out.values()]
        confirmed = [a for a in answers if len(a) == 7 and a[:6].isdigit()]
        times = sorted(t for t, _ in out.values())
        print("one caller alone          %.3f s (median of 3: %s)" % (t_alone, ", ".join("%.3f" % t for t in alone)))
        print("%d callers at once        all done in %.2f s; confirmed %d, distinct numbers %d"
              % (args.callers, took, len(confirmed), len(set(confirmed))))
        print("CPU meanwhile             slidecast-host %.2f s, the callers (%d processes) %.2f s"
              % (host_cpu, procs, callers_cpu))
        print("each caller's time        median %.3f s (%.3fx), slowest %.3f s (%.3fx)   (goal: at most 1.05x)"
              % (statistics.median(times), statistics.median(times) / t_alone, times[-1], times[-1] / t_alone))
        if len(confirmed) != args.callers or len(set(confirmed)) != args.callers:
            sys.exit("listener_load_bench: not every order was confirmed once")
    finally:
        host.terminate()
        host.wait()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
