#!/usr/bin/env python3
"""Network benchmark: one picture through a relay on loopback that delays
each direction by half the round trip (--rtt), sent by each of these in the
same run, the same bytes each time:

ours     slidecast --com1 tcp:RELAY (or tls: with --tls, not paced) sends a
         one-picture order to slidecast-host --listen behind the relay;
         both are the real programs, slidecast in an 80x25 pseudo-terminal
         read through pyte, the keys as a customer types them.
zmodem   lrzsz's sz sends the file to rz over the relay (each on a socket
         as its standard input and output).
xmodem   lrzsz's sx to rx, the same 128-byte blocks with a sum, each
         acknowledged before the next (left out when it would take longer
         than --xmodem-limit seconds: one round trip a block).

Figures, each the median of --runs runs (alternating):
- block phase: bytes a second of the sender's side as it goes into the
  relay, from a tenth of all it sent to nine tenths (the same measure for
  every protocol; most of it is the picture; a phase under 1 ms counts as
  1 ms);
- whole: ours from the Enter on "Transmit Order" to "Your Confirmation
  Number" on the screen, the others from the start of the sender to the
  end of both;
- CPU: user and system time of both programs of each pair over that time.
Printed beside them: ours against zmodem, and the goals.

    python3 bench/net_bench.py --rtt 50                    # 256 KiB, a 50 ms round trip
    python3 bench/net_bench.py --rtt 50 --size 16777216
    python3 bench/net_bench.py --rtt 200 --size 1048576 --tls
    python3 bench/net_bench.py --size 16777216             # loopback, no delay

The programs come from --build (default build/release, as ./run builds
them), or from SLIDECAST_BIN and SLIDECAST_HOST_BIN. lrzsz and openssl are
installed with apt-get when missing. Everything talks to 127.0.0.1 only.
"""
import argparse
import collections
import os
import random
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import bureau_net  # noqa: E402
from call_bench import cust_dat  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def need(programs):
    """Installs the Debian packages of missing programs ({program: package})."""
    missing = sorted({pkg for prog, pkg in programs.items() if not shutil.which(prog)})
    if not missing:
        return
    print("net_bench: installing %s" % " ".join(missing), file=sys.stderr)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


class Relay:
    """Listens on 127.0.0.1 and carries every connection to `target`,
    holding each chunk `delay` seconds in each direction. One thread, one
    select loop; what a side sent arrives on the other once its time has
    come, and an end that closes is passed on once its bytes are through."""

    def __init__(self, target, delay):
        self.target, self.delay = target, delay
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self._stop = False
        self._pairs = []   # [a, b, queue a->b, queue b->a, a closed, b closed]
        self.carried = []  # (moment, bytes so far) the first caller put into the relay
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def close(self):
        self._stop = True
        self._thread.join(10)
        self.sock.close()
        for p in self._pairs:
            for s in p[:2]:
                s.close()

    def _loop(self):
        limit = time.monotonic() + 3600
        while not self._stop and time.monotonic() < limit:
            rd, wr = [self.sock], []
            now = time.monotonic()
            wake = now + 0.05
            for p in self._pairs:
                for side in (0, 1):
                    q = p[2 + side]
                    if not p[4 + side]:
                        rd.append(p[side])
                    if q and q[0][0] <= now:
                        wr.append(p[1 - side])
                    elif q:
                        wake = min(wake, q[0][0])
            r, w, _ = select.select(rd, wr, [], max(0.0, wake - now))
            now = time.monotonic()
            if self.sock in r:
                try:
                    a, _ = self.sock.accept()
                    b = socket.create_connection(self.target)
                    for s in (a, b):
                        s.setblocking(False)
                        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    self._pairs.append([a, b, collections.deque(), collections.deque(), False, False])
                except OSError:
                    pass
            for p in self._pairs:
                for side in (0, 1):
                    s, q = p[side], p[2 + side]
                    if s in r and not p[4 + side]:
                        try:
                            data = s.recv(16384)
                        except (BlockingIOError, InterruptedError):
                            continue
                        except OSError:
                            data = b""
                        if data:
                            q.append([now + self.delay, data])
                            if side == 0 and p is self._pairs[0]:
                                total = self.carried[-1][1] if self.carried else 0
                                self.carried.append((time.monotonic(), total + len(data)))
                        else:
                            p[4 + side] = True
                            q.append([now + self.delay, None])
                    other = p[1 - side]
                    while q and q[0][0] <= now and other in w:
                        data = q[0][1]
                        if data is None:
                            q.popleft()
                            try:
                                other.shutdown(socket.SHUT_WR)
                            except OSError:
                                pass
                            break
                        try:
                            n = other.send(data)
                        except (BlockingIOError, InterruptedError):
                            break
                        except OSError:
                            q.clear()
                            break
                        if n < len(data):
                            q[0][1] = data[n:]
                            break
                        q.popleft()


def block_phase(carried):
    """Seconds and bytes a second of the sender's bulk as it went into the
    relay: from the moment a tenth of all it sent had gone to the moment nine
    tenths had, the same measure for every protocol. The relay reads 16 KiB
    at a time, so a phase shorter than a millisecond is counted as one (its
    rate is then at least the one shown)."""
    total = carried[-1][1]
    lo = next(t for t, n in carried if n >= total * 0.1)
    hi = next(t for t, n in carried if n >= total * 0.9)
    return hi - lo, total * 0.8 / max(hi - lo, 1e-3)


def cpu_seconds(pid):
    """User and system time a running process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def drain(t, timeout):
    """Takes what slidecast wrote to its terminal, waiting at most `timeout`."""
    r, _, _ = select.select([t.master], [], [], timeout)
    if r:
        try:
            data = os.read(t.master, 65536)
        except OSError:
            return
        t.output += data
        t.stream.feed(data)


Run = collections.namedtuple("Run", "block_rate block_s whole_s cpu_s")


def run_ours(slidecast, host_bin, work, picture, delay, tls):
    pics = os.path.join(work, "pics")
    os.mkdir(pics)
    with open(os.path.join(pics, "BENCH.PIC"), "wb") as f:
        f.write(picture)
    with open(os.path.join(pics, "tofc"), "wb") as f:
        f.write(harness.tofc_bytes([(b"BENCH.PIC", b"Benchmark picture")]))
    with open(os.path.join(work, "cust.dat"), "wb") as f:
        f.write(cust_dat(2400))
    spool = os.path.join(work, "spool")
    host_args = [host_bin, "--listen", "127.0.0.1:0", "--quiet", "--spool", spool]
    com_args = []
    if tls:
        certs = os.path.join(work, "certs")
        os.mkdir(certs)
        bureau_net.make_certs(certs)
        host_args += ["--tls-cert", os.path.join(certs, "bureau.pem"),
                      "--tls-key", os.path.join(certs, "bureau.key")]
        com_args = ["--tls-ca", os.path.join(certs, "ca.pem")]
    host = subprocess.Popen(host_args, stdout=subprocess.PIPE)
    relay = None
    t = None
    try:
        port = int(host.stdout.readline().decode().strip().rsplit(":", 1)[1])
        relay = Relay(("127.0.0.1", port), delay)
        device = ("tls:localhost:%d" if tls else "tcp:127.0.0.1:%d") % relay.port
        t = harness.Terminal([slidecast, "--com1", device, "--printer", os.path.join(work, "out.txt")]
                             + com_args + ["pics"], cwd=work)
        harness.order_to_output_menu(t, ["F1"], 1)
        cpu0 = cpu_seconds(t.program_pid) + cpu_seconds(host.pid)
        start = time.monotonic()
        t.key("Enter")
        limit = start + 3600
        confirmed = None
        while confirmed is None:
            drain(t, 0.001)
            if time.monotonic() > limit or t.status is not None:
                sys.exit("net_bench: the order was not confirmed\n%s" % t.dump())
            if t.find("Your Confirmation Number is ") is not None:
                confirmed = time.monotonic()
        cpu = cpu_seconds(t.program_pid) + cpu_seconds(host.pid) - cpu0
        t.wait_quiet()
        number = t.text(30, 14, 8).strip()
        t.send(" ")
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=60)
        with open(os.path.join(spool, "ORDER-" + number, "BENCH.PIC"), "rb") as f:
            if f.read() != picture:
                sys.exit("net_bench: the picture in the spool differs")
        secs, rate = block_phase(relay.carried)
        return Run(rate, secs, confirmed - start, cpu)
    finally:
        if t:
            t.close()
        if relay:
            relay.close()
        host.terminate()
        host.wait()


def run_lrzsz(work, picture, delay, sender, receiver, out_name):
    """One of lrzsz's senders to its receiver over the relay; each has a
    socket as its standard input and output."""
    src = os.path.join(work, "in.bin")
    with open(src, "wb") as f:
        f.write(picture)
    out_dir = os.path.join(work, "out")
    os.mkdir(out_dir)
    out = os.path.join(out_dir, out_name)
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    relay = Relay(lsock.getsockname(), delay)
    procs = []
    try:
        start = time.monotonic()
        send_sock = socket.create_connection(("127.0.0.1", relay.port))
        recv_sock, _ = lsock.accept()
        rx = subprocess.Popen(receiver, cwd=out_dir, stdin=recv_sock, stdout=recv_sock,
                              stderr=subprocess.DEVNULL)
        tx = subprocess.Popen(sender + [src], cwd=work, stdin=send_sock, stdout=send_sock,
                              stderr=subprocess.DEVNULL)
        procs = [tx, rx]
        send_sock.close()
        recv_sock.close()
        limit = start + 3600
        cpu = 0.0
        pending = {tx.pid, rx.pid}
        while pending:
            if time.monotonic() > limit:
                sys.exit("net_bench: %s did not end" % sender[0])
            for pid in list(pending):
                got, status, usage = os.wait4(pid, os.WNOHANG)
                if got:
                    pending.discard(pid)
                    cpu += usage.ru_utime + usage.ru_stime
            time.sleep(0.001)
        whole = time.monotonic() - start
        for p in procs:
            p.returncode = 0
        with open(out, "rb") as f:
            if f.read()[:len(picture)] != picture:
                sys.exit("net_bench: %s's file differs" % receiver[0])
        secs, rate = block_phase(relay.carried)
        return Run(rate, secs, whole, cpu)
    finally:
        for p in procs:
            if p.returncode is None and p.poll() is None:
                p.kill()
                p.wait()
        relay.close()
        lsock.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rtt", type=float, default=0, help="round trip of the relay in ms (default 0)")
    ap.add_argument("--size", type=int, default=1 << 18, help="picture size in bytes (default 256 KiB)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each, alternating; the medians count")
    ap.add_argument("--tls", action="store_true", help="ours over TLS (tls:) instead of TCP")
    ap.add_argument("--xmodem-limit", type=float, default=60,
                    help="leave xmodem out when it would take longer than this many seconds")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    args = ap.parse_args()
    slidecast = os.path.abspath(os.environ.get("SLIDECAST_BIN", os.path.join(args.build, "slidecast")))
    host_bin = os.path.abspath(os.environ.get("SLIDECAST_HOST_BIN", os.path.join(args.build, "slidecast-host")))
    for p in (slidecast, host_bin):
        if not os.access(p, os.X_OK):
            sys.exit("net_bench: %s is not built (see --build)" % p)
    need({"sz": "lrzsz", "rz": "lrzsz", "sx": "lrzsz", "rx": "lrzsz", "openssl": "openssl"})
    if args.size % 128:
        sys.exit("net_bench: --size must be a multiple of 128 (rx keeps the last block's padding)")

    delay = args.rtt / 2000.0
    rnd = random.Random(1)
    picture = rnd.randbytes(args.size - 1) + b"\x5a"
    xmodem = args.size / 128 * args.rtt / 1000.0 <= args.xmodem_limit
    print("picture %d bytes, relay round trip %g ms, ours over %s; %d runs of each"
          % (args.size, args.rtt, "TLS" if args.tls else "TCP", args.runs))
    results = {"ours": [], "zmodem": [], "xmodem": []}
    for run in range(args.runs):
        for name in results:
            if name == "xmodem" and not xmodem:
                continue
            work = tempfile.mkdtemp(prefix="slidecast-netbench-")
            try:
                if name == "ours":
                    r = run_ours(slidecast, host_bin, work, picture, delay, args.tls)
                elif name == "zmodem":
                    r = run_lrzsz(work, picture, delay, ["sz", "-q"], ["rz", "-q", "-y"], "in.bin")
                else:
                    r = run_lrzsz(work, picture, delay, ["sx", "-q"], ["rx", "-q", "in.bin"], "in.bin")
            finally:
                shutil.rmtree(work, True)
            results[name].append(r)
            print("run %d  %-7s block phase %12.0f B/s (%7.3f s)   whole %8.3f s   CPU %7.3f s"
                  % (run + 1, name, r.block_rate, r.block_s, r.whole_s, r.cpu_s), flush=True)
    if not xmodem:
        print("xmodem left out: %d blocks at one round trip each would take about %.0f s"
              % (args.size // 128, args.size / 128 * args.rtt / 1000.0))

    def med(name, field):
        return statistics.median(getattr(r, field) for r in results[name])

    print("\nmedians          block phase B/s      whole s     CPU s")
    for name in results:
        if results[name]:
            print("  %-7s      %14.0f   %10.3f  %8.3f" % (name, med(name, "block_rate"), med(name, "whole_s"),
                                                        med(name, "cpu_s")))
    rate = med("ours", "block_rate") / med("zmodem", "block_rate")
    extra = med("ours", "whole_s") - med("zmodem", "whole_s")
    cpu = med("ours", "cpu_s") / max(med("zmodem", "cpu_s"), 1e-3)
    print("\nours / zmodem, block phase   %6.2f   (goal: at least 0.5)" % rate)
    print("ours whole - zmodem whole    %6.2f s (goal at 256 KiB: at most 3 s)" % extra)
    print("ours CPU / zmodem CPU        %6.2f   (goal at 16 MiB: at most 2)" % cpu)
    print("ours Enter to confirmation   %6.2f s (goal at 200 ms, 1 MiB: under 5 s)" % med("ours", "whole_s"))


if __name__ == "__main__":
    main()
