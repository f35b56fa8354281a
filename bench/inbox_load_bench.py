#!/usr/bin/env python3
"""Inbox load benchmark: slidecast-host --web alone on a spool of 10,000
orders, and 1,000 clients at once from this process, each asking for the
list (/) and then the page's /stamp poll, as a browser tab does. Every
client is timed from the moment all of them start to its last answer; the
goal is every client answered within 5 s and the server's memory under
64 MB (its peak resident size, VmHWM).

    python3 bench/inbox_load_bench.py                      # 3 rounds
    python3 bench/inbox_load_bench.py --orders 100000 --clients 2000 --rounds 1
    python3 bench/inbox_load_bench.py --build build/rel

The program comes from --build (default build/rel) or from
SLIDECAST_HOST_BIN. The clients speak HTTP/1.1 over asyncio streams on
127.0.0.1, with keep-alive, and take a new connection when the server
closes the first one after its answer (it keeps none idle while others
wait).
"""
import argparse
import asyncio
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOAL_S = 5.0
GOAL_MB = 64


def order_json(number):
    """An order.json of the host's size and shape, three pictures."""
    names = ["P%04d.TGA" % i for i in range(3)]
    return json.dumps({
        "order_number": number, "status": "complete", "received": "2026-12-22T09:20:01Z",
        "caller": "pseudo-terminal",
        "customer": {"bill_name": "Customer %d" % number, "bill_company": "Company", "bill_addr1": "1 Main St",
                     "bill_city": "Springfield", "ship_name": "Same As Above"},
        "lines": [{"image_no": i + 1, "file": n, "slide": 1, "color_print": 2, "bw_print": 0, "overhead": 1}
                  for i, n in enumerate(names)],
        "comments": ["Rush", ""],
        "files": [{"name": "BILLINGS.DAT", "stored_as": "order.dat", "bytes": 526, "sha256": "b" * 64}] +
                 [{"name": n, "stored_as": n, "bytes": 4000, "sha256": "a" * 64} for n in names],
        "notes": []})


def make_spool(root, orders):
    spool = os.path.join(root, "bureau")
    os.mkdir(spool)
    for i in range(orders):
        n = 100001 + i
        folder = os.path.join(spool, "ORDER-%d" % n)
        os.mkdir(folder)
        with open(os.path.join(folder, "order.json"), "w") as f:
            f.write(order_json(n))
    return spool


def memory_kb(pid):
    """(VmRSS, VmHWM) of the process in KiB."""
    got = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM"):
                got[k] = int(v.split()[0])
    return got.get("VmRSS", 0), got.get("VmHWM", 0)


async def read_answer(reader):
    """(status, body, closes) of one HTTP/1.1 answer with a Content-Length."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    body = await reader.readexactly(int(headers.get("content-length", "0")))
    return status, body, headers.get("connection", "").lower() == "close"


async def client(port, paths, start, out):
    """Asks for each path in turn; its time from `start` to the last answer, or the error.
    A request on a kept connection that the server closed meanwhile (an idle
    one, while others wait) is sent again on a new one, as browsers do."""
    writer = None
    try:
        reader = None
        for path in paths:
            kept = reader is not None
            if reader is None:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
            request = b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path.encode(), port)
            try:
                writer.write(request)
                await writer.drain()
                status, body, closes = await read_answer(reader)
            except (ConnectionError, asyncio.IncompleteReadError) as e:
                if not kept or (isinstance(e, asyncio.IncompleteReadError) and e.partial):
                    raise
                writer.close()
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
                writer.write(request)
                await writer.drain()
                status, body, closes = await read_answer(reader)
            if status != 200 or not body:
                raise RuntimeError("%s answered %d" % (path, status))
            if closes:
                writer.close()
                reader = writer = None
        out.append(time.monotonic() - start)
    except (OSError, asyncio.IncompleteReadError, RuntimeError, ValueError, IndexError) as e:
        out.append(e)
    finally:
        if writer is not None:
            writer.close()


async def crowd(port, clients, timeout):
    out = []
    start = time.monotonic()
    tasks = [asyncio.ensure_future(client(port, ["/", "/stamp"], start, out)) for _ in range(clients)]
    done, pending = await asyncio.wait(tasks, timeout=timeout)
    for t in pending:
        t.cancel()
    out += [TimeoutError("no answer in %d s" % timeout)] * len(pending)
    return out


def wait_whole_list(port, timeout=300):
    """Until the list has every order (while the spool is first read it says what it lacks)."""
    import http.client
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            c.request("GET", "/", headers={"Host": "127.0.0.1:%d" % port})
            body = c.getresponse().read()
            if b"Still reading the spool" not in body:
                return
        except OSError:
            pass
        finally:
            c.close()
        time.sleep(0.2)
    raise AssertionError("the spool was not read in %d s" % timeout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "rel"))
    ap.add_argument("--orders", type=int, default=10000)
    ap.add_argument("--clients", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    host_bin = os.environ.get("SLIDECAST_HOST_BIN") or os.path.join(a.build, "slidecast-host")
    if not os.access(host_bin, os.X_OK):
        sys.exit("no slidecast-host at %s (build it, or give --build)" % host_bin)
    # A descriptor for each client, and some.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = a.clients + 100
    if soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            sys.exit("%d clients need %d descriptors; the limit is %d" % (a.clients, want, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    work = tempfile.mkdtemp(prefix="slidecast-inbox-load-")
    host = None
    try:
        made = time.monotonic()
        spool = make_spool(work, a.orders)
        print("spool of %d orders made in %.1f s" % (a.orders, time.monotonic() - made))
        log = open(os.path.join(work, "inbox.log"), "w+b")
        host = subprocess.Popen([host_bin, "--web", "0", "--spool", spool], stdout=subprocess.DEVNULL, stderr=log)
        port = None
        end = time.monotonic() + 10
        while port is None:
            log.seek(0)
            m = re.search(rb"inbox at http://127\.0\.0\.1:(\d+)/", log.read())
            if m:
                port = int(m.group(1))
            elif host.poll() is not None or time.monotonic() > end:
                sys.exit("the inbox did not start: %r" % log.read())
            else:
                time.sleep(0.05)
        started = time.monotonic()
        wait_whole_list(port)
        rss, hwm = memory_kb(host.pid)
        print("every order read %.1f s after the start; the server holds %.1f MB (peak %.1f MB)"
              % (time.monotonic() - started, rss / 1024, hwm / 1024))
        worst = 0.0
        failed = 0
        for r in range(a.rounds):
            out = asyncio.run(crowd(port, a.clients, 120))
            times = sorted(t for t in out if isinstance(t, float))
            errors = [e for e in out if not isinstance(e, float)]
            failed += len(errors)
            rss, hwm = memory_kb(host.pid)
            if times:
                worst = max(worst, times[-1])
                print("round %d: %d clients, %d answered: median %.2f s, 99th %.2f s, slowest %.2f s; "
                      "server %.1f MB, peak %.1f MB" % (r + 1, a.clients, len(times), statistics.median(times),
                                                        times[min(len(times) - 1, int(len(times) * 0.99))],
                                                        times[-1], rss / 1024, hwm / 1024))
            for e in errors[:5]:
                print("  failed: %r" % e)
        print("goal: every client within %.0f s, memory under %d MB: slowest %.2f s, %d failed, peak %.1f MB -> %s"
              % (GOAL_S, GOAL_MB, worst, failed, hwm / 1024,
                 "met" if worst < GOAL_S and failed == 0 and hwm < GOAL_MB * 1024 else "NOT met"))
    finally:
        if host is not None and host.poll() is None:
            host.terminate()
            host.wait(15)
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
