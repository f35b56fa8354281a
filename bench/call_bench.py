#!/usr/bin/env python3
"""Upload benchmark: one picture sent by modem to the bureau host at 2400 bit/s,
the real programs end to end (slidecast in an 80x25 pseudo-terminal read
through pyte, slidecast-host on a pty pair), timed from Enter on "Transmit
Order" to the confirmation number on screen.

The time is split into the fixed pauses the call's dialogue prescribes (the
tick waits of the connection and of the upload, which no line speed changes)
and the rest, which is compared with the line's limit: every character both
ways at 240 characters a second (10 bits each at 2400 bit/s).

    python3 bench/call_bench.py                 # 64 KiB, about five and a half minutes
    python3 bench/call_bench.py --size 4096     # a quick run
    python3 bench/call_bench.py --build build-host --speed 1200

The programs come from --build (default build/release, as ./run builds them),
or from SLIDECAST_BIN and SLIDECAST_HOST_BIN.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

TICK = 1 / 18.2065

# The waits of the call up to the confirmation, in BIOS ticks.
FIXED = [
    ("modem set-up: after Z, V0, E0, X2", 29 + 19 + 19 + 19),
    ("answer to S2? (first of up to three reads)", 6),
    ("after the connection, before the logon", 38),
    ("after the logon", 18),
    ("before BILLINGS.DAT", 19),
    ("after a name, before its blocks (order.dat, ordrtofc.new)", 33 + 33),
    ("after order.dat, before ordrtofc.new", 18 + 22),
    ("after ordrtofc.new", 18),
    ("after the picture's name", 33),
    ("after the picture", 18),
    ("after DONEDONEDONE, before the answer is read", 54),
]


def cust_dat(baud):
    rec = bytearray(381)
    rec[214:227] = b"Same As Above"
    rec[342:353] = b"18005550142"
    rec[373:375] = b"Y\x00"
    rec[375:377] = b"Y\x00"
    rec[377:381] = struct.pack("<hh", 1, baud)
    return bytes(rec)


def blocks(n):
    return (n + 127) // 128


def line_characters(picture_bytes):
    """Characters on the line once connected, both ways: logon and answer,
    per file its name, blocks, EOT, the start NAK and the ACKs, then
    DONEDONEDONE and the answer (order.dat of one line, its tofc)."""
    files = [526, 124, picture_bytes]
    n = 9 + 12 + 13 + 7
    for size in files:
        b = blocks(size)
        n += 12 + 132 * b + 1      # from the caller
        n += 1 + b + 1             # from the host
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=65536, help="picture size in bytes (default 65536)")
    ap.add_argument("--speed", type=int, default=2400, choices=(1200, 2400))
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    args = ap.parse_args()
    slidecast = os.path.abspath(os.environ.get("SLIDECAST_BIN", os.path.join(args.build, "slidecast")))
    host_bin = os.path.abspath(os.environ.get("SLIDECAST_HOST_BIN", os.path.join(args.build, "slidecast-host")))
    for p in (slidecast, host_bin):
        if not os.access(p, os.X_OK):
            sys.exit("call_bench: %s is not built (see --build)" % p)

    work = tempfile.mkdtemp(prefix="slidecast-bench-")
    host = None
    try:
        pics = os.path.join(work, "pics")
        os.mkdir(pics)
        rnd = random.Random(1)
        picture = bytes(rnd.getrandbits(8) for _ in range(args.size - 1)) + b"\x5a"
        with open(os.path.join(pics, "BENCH.PIC"), "wb") as f:
            f.write(picture)
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"BENCH.PIC", b"Benchmark picture")]))
        with open(os.path.join(work, "cust.dat"), "wb") as f:
            f.write(cust_dat(args.speed))
        spool = os.path.join(work, "spool")
        host = subprocess.Popen([host_bin, "--pty", "--quiet", "--spool", spool, "--speed", str(args.speed)],
                                stdout=subprocess.PIPE)
        path = host.stdout.readline().decode().strip()

        t = harness.Terminal([slidecast, "--com1", path, "--printer", os.path.join(work, "out.txt"), "pics"],
                             cwd=work)
        harness.order_to_output_menu(t, ["F1"], 1)

        marks = {}
        watch = [("connected", lambda: t.find("Communication is at")),
                 ("logged on", lambda: t.find("Logged on to Corvella")),
                 ("picture begins", lambda: t.text(2, 8, 12) == "Sending   1-"),
                 ("picture sent", lambda: t.text(2, 3, 3) == "  1"),
                 ("confirmation", lambda: t.find("Your Confirmation Number is"))]
        start = time.monotonic()
        t.key("Enter")
        limit = 120 + args.size * 11 / (args.speed / 10) * 1.5
        while "confirmation" not in marks:
            t.pump(0.02)
            now = time.monotonic() - start
            for name, seen in watch:
                if name not in marks and seen():
                    marks[name] = now
            if now > limit or t.status is not None:
                sys.exit("call_bench: no confirmation after %.0f s\n%s" % (now, t.dump()))
        total = marks["confirmation"]
        t.wait_quiet()
        number = t.text(30, 14, 8).strip()
        t.send(" ")
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=30)
        t.close()
        with open(os.path.join(spool, "ORDER-" + number, "BENCH.PIC"), "rb") as f:
            if f.read() != picture:
                sys.exit("call_bench: the picture in the spool differs")

        cps = args.speed / 10
        fixed_ticks = sum(n for _, n in FIXED)
        fixed = fixed_ticks * TICK
        chars = line_characters(args.size)
        line = chars / cps
        pic_blocks = blocks(args.size)
        pic_limit = (132 + 1) * pic_blocks / cps
        # From "Sending" to the count of pictures sent, less the pause after the name.
        pic_measured = marks["picture sent"] - marks["picture begins"] - 33 * TICK
        print("picture                 %d bytes, %d blocks, at %d bit/s" % (args.size, pic_blocks, args.speed))
        print("Enter -> confirmation   %7.1f s" % total)
        print("  fixed pauses          %7.1f s  (%d ticks)" % (fixed, fixed_ticks))
        for what, n in FIXED:
            print("      %4d ticks  %s" % (n, what))
        print("  the rest              %7.1f s" % (total - fixed))
        print("    line's limit        %7.1f s  (%d characters both ways at %d a second)" % (line, chars, cps))
        print("    other               %7.1f s  (the host's 2 s ring, its start NAKs after the pauses,"
              " polling, screen)" % (total - fixed - line))
        print("picture upload          %7.1f s  (line's limit %.1f s: %.1f%%; %.0f bytes a second of"
              " picture on a %d-character line)"
              % (pic_measured, pic_limit, 100 * pic_limit / pic_measured, args.size / pic_measured, cps))
        print("milestones              " + ", ".join("%s %.1f s" % (k, v) for k, v in marks.items()))
    finally:
        if host:
            host.terminate()
            host.wait()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
