#!/usr/bin/env python3
"""Network benchmark: a 1 MiB picture over loopback TCP, payload bytes per
second in the block phase, against lrzsz's sx sending the same file to rx
in the same run.

ours   slidecast with --com1 tcp:127.0.0.1:P (its virtual modem, not
       paced) sends a one-picture order to slidecast-host --listen
       127.0.0.1:P; both ends are the real programs, slidecast in an 80x25
       pseudo-terminal read through pyte.
sx     sx sends the file to rx over a socat TCP pair on 127.0.0.1 (socat
       TCP-LISTEN ... EXEC:rx and socat TCP ... EXEC:sx), the same 128-byte
       blocks with a checksum, each acknowledged before the next.

The block phase is timed alike for both, from the receiving side's file:
from the moment it first holds data to the moment it is whole, polled every
millisecond; the rate is the bytes that came in that time over the time.
Each is run --runs times (3), alternating, as the figures of one run move
with the machine's other work; printed: every run, the median rates and
their ratio, ours / sx (the goal is at least 1.0).

    python3 bench/net_bench.py                  # 1 MiB, about a minute and a half
    python3 bench/net_bench.py --size 262144 --runs 1

The programs come from --build (default build/release, as ./run builds them),
or from SLIDECAST_BIN and SLIDECAST_HOST_BIN. lrzsz and socat are installed
with apt-get when missing.
"""
import argparse
import os
import random
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from call_bench import cust_dat  # noqa: E402


def need(programs):
    """Installs the Debian packages of missing programs ({program: package})."""
    missing = sorted({pkg for prog, pkg in programs.items() if not shutil.which(prog)})
    if not missing:
        return
    print("net_bench: installing %s" % " ".join(missing), file=sys.stderr)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


class Growth:
    """Watches a file grow: when it first held data, when it was whole."""

    def __init__(self, size):
        self.size = size
        self.first = self.whole = None
        self.first_bytes = 0

    def look(self, path):
        try:
            n = os.stat(path).st_size
        except FileNotFoundError:
            return False
        now = time.monotonic()
        if n > 0 and self.first is None:
            self.first, self.first_bytes = now, n
        if n >= self.size and self.whole is None:
            self.whole = now
        return self.whole is not None

    def rate(self):
        return (self.size - self.first_bytes) / (self.whole - self.first)


def drain(t, timeout):
    """Takes what slidecast wrote to its terminal, waiting at most `timeout`
    (the harness's pump lets a burst finish, which would hold the looks
    at the file up)."""
    r, _, _ = select.select([t.master], [], [], timeout)
    if r:
        try:
            data = os.read(t.master, 65536)
        except OSError:
            return
        t.output += data
        t.stream.feed(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_ours(slidecast, host_bin, work, picture):
    pics = os.path.join(work, "pics")
    os.mkdir(pics)
    with open(os.path.join(pics, "BENCH.PIC"), "wb") as f:
        f.write(picture)
    with open(os.path.join(pics, "tofc"), "wb") as f:
        f.write(harness.tofc_bytes([(b"BENCH.PIC", b"Benchmark picture")]))
    with open(os.path.join(work, "cust.dat"), "wb") as f:
        f.write(cust_dat(2400))
    spool = os.path.join(work, "spool")
    host = subprocess.Popen([host_bin, "--listen", "127.0.0.1:0", "--quiet", "--spool", spool],
                            stdout=subprocess.PIPE)
    try:
        address = host.stdout.readline().decode().strip()
        t = harness.Terminal([slidecast, "--com1", "tcp:" + address, "--printer",
                              os.path.join(work, "out.txt"), "pics"], cwd=work)
        harness.order_to_output_menu(t, ["F1"], 1)
        t.key("Enter")
        growth = Growth(len(picture))
        limit = time.monotonic() + 600
        partial = None
        while growth.whole is None:
            drain(t, 0.001)
            if time.monotonic() > limit or t.status is not None:
                sys.exit("net_bench: the picture did not arrive\n%s" % t.dump())
            if partial is None:
                for name in os.listdir(spool):
                    p = os.path.join(spool, name, "BENCH.PIC.partial")
                    if name.startswith(".incoming-") and os.path.exists(p):
                        partial = p
                continue
            # Whole: the .partial is renamed once the file has ended.
            if not growth.look(partial) and not os.path.exists(partial):
                growth.whole = time.monotonic()
        t.wait_for_text("Your Confirmation Number is ", 2, 14, timeout=60)
        t.wait_quiet()
        number = t.text(30, 14, 8).strip()
        t.send(" ")
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=30)
        t.close()
        with open(os.path.join(spool, "ORDER-" + number, "BENCH.PIC"), "rb") as f:
            if f.read() != picture:
                sys.exit("net_bench: the picture in the spool differs")
        return growth
    finally:
        host.terminate()
        host.wait()


def run_sx(work, picture):
    src = os.path.join(work, "sx-in.bin")
    with open(src, "wb") as f:
        f.write(picture)
    out_dir = os.path.join(work, "rx")
    os.mkdir(out_dir)
    out = os.path.join(out_dir, "sx-out.bin")
    port = free_port()
    rx = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "EXEC:rx -q sx-out.bin"],
                          cwd=out_dir, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    sx = subprocess.Popen(["socat", "TCP:127.0.0.1:%d" % port, "EXEC:sx -q %s" % src],
                          stderr=subprocess.DEVNULL)
    try:
        growth = Growth(len(picture))
        limit = time.monotonic() + 600
        while not growth.look(out):
            if time.monotonic() > limit or (sx.poll() is not None and rx.poll() is not None):
                sys.exit("net_bench: rx did not get the file")
            time.sleep(0.001)
        sx.wait(30)
        rx.wait(30)
        with open(out, "rb") as f:
            if f.read()[:len(picture)] != picture:
                sys.exit("net_bench: rx's file differs")
        return growth
    finally:
        for p in (sx, rx):
            if p.poll() is None:
                p.kill()
                p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=1 << 20, help="picture size in bytes (default 1 MiB)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each, alternating; the medians count")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    args = ap.parse_args()
    slidecast = os.path.abspath(os.environ.get("SLIDECAST_BIN", os.path.join(args.build, "slidecast")))
    host_bin = os.path.abspath(os.environ.get("SLIDECAST_HOST_BIN", os.path.join(args.build, "slidecast-host")))
    for p in (slidecast, host_bin):
        if not os.access(p, os.X_OK):
            sys.exit("net_bench: %s is not built (see --build)" % p)
    need({"sx": "lrzsz", "rx": "lrzsz", "socat": "socat"})
    if args.size % 128:
        sys.exit("net_bench: --size must be a multiple of 128 (rx keeps the last block's padding)")

    rnd = random.Random(1)
    picture = bytes(rnd.getrandbits(8) for _ in range(args.size - 1)) + b"\x5a"
    print("picture  %d bytes, %d blocks of 128, loopback TCP; %d runs of each" %
          (args.size, args.size // 128, args.runs))
    ours, theirs = [], []
    for run in range(args.runs):
        work = tempfile.mkdtemp(prefix="slidecast-netbench-")
        try:
            os.mkdir(os.path.join(work, "ours"))
            a = run_ours(slidecast, host_bin, os.path.join(work, "ours"), picture)
            b = run_sx(work, picture)
        finally:
            shutil.rmtree(work, True)
        ours.append(a.rate())
        theirs.append(b.rate())
        print("run %d    ours %9.0f bytes/s (block phase %5.2f s)   sx %9.0f bytes/s (%5.2f s)   ours / sx %5.2f"
              % (run + 1, a.rate(), a.whole - a.first, b.rate(), b.whole - b.first, a.rate() / b.rate()))
    mo, mt = statistics.median(ours), statistics.median(theirs)
    print("median   ours (slidecast -> slidecast-host --listen) %9.0f bytes/s" % mo)
    print("         sx -> rx over socat                         %9.0f bytes/s" % mt)
    print("         ours / sx                                   %9.2f   (goal: at least 1.0)" % (mo / mt))


if __name__ == "__main__":
    main()
