#!/usr/bin/env python3
"""Preview benchmark: F2 on a 1024x768 24-bit TGA, the real program in an
80x25 pseudo-terminal (TERM=xterm-256color, cells of 10x20 pixels), timed
from the F2 key to the last byte of the picture written, in symbols mode and
sixel mode. The goal is under 100 ms.

    python3 bench/preview_bench.py                        # 20 rounds a mode
    python3 bench/preview_bench.py --rounds 5 --modes sixel
    python3 bench/preview_bench.py --build build/rel

The program comes from --build (default build/release, as ./run builds it),
or from SLIDECAST_BIN. The picture's bytes are read as they arrive, without
a terminal emulator in between, so the time is the program's.
"""
import argparse
import os
import select
import shutil
import statistics
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

# A picture ends with the attributes reset, then the cursor put back (xterm's rc).
PICTURE_END = b"\x1b[0m\x1b8"
GOAL_MS = 100


def photo_tga(w=1024, h=768):
    """Smooth gradients and a few shapes: as hard to encode as a photograph."""
    rows = []
    for y in range(h):
        g = y * 255 // (h - 1)
        row = bytearray(w * 3)
        for x in range(w):
            r = x * 255 // (w - 1)
            b = ((x // 64 + y // 64) % 2) * 120 + ((x * y) >> 12) % 100
            if (x - 600) ** 2 + (y - 300) ** 2 < 150 ** 2:
                r, g2, b = 250, 240, 30
            else:
                g2 = g
            row[x * 3:x * 3 + 3] = bytes([b, g2, r])
        rows.append(bytes(row))
    header = bytes([0, 0, 2]) + b"\0" * 5 + struct.pack("<HHHHBB", 0, 0, w, h, 24, 0x20)
    return header + b"".join(rows)


def read_until(fd, marker, timeout=10.0):
    """Bytes from fd up to and including the marker; the time the last arrived."""
    data = bytearray()
    end = time.monotonic() + timeout
    while True:
        r, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not r:
            raise AssertionError("no end of the picture after %d bytes" % len(data))
        data += os.read(fd, 1 << 20)
        at = time.monotonic()
        if data.find(marker) >= 0:
            return bytes(data), at


def drain(fd, quiet=0.2):
    data = bytearray()
    while True:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            return bytes(data)
        data += os.read(fd, 1 << 20)


def run_mode(binary, pics, work, mode, rounds):
    term = harness.Terminal([binary, "--preview-mode", mode, pics + "/"], cwd=work, pixels=(800, 500))
    try:
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.send(" ")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()
        times, sizes = [], []
        for _ in range(rounds):
            start = time.monotonic()
            term.send(harness.KEYS["F2"])
            data, last = read_until(term.master, PICTURE_END)
            times.append((last - start) * 1000)
            sizes.append(len(data))
            term.send("x")
            term.output += data + drain(term.master)
        term.key("F10")
        term.send("\r")
        return times, sizes
    finally:
        term.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--modes", default="symbols,sixel")
    args = ap.parse_args()
    binary = os.path.abspath(os.environ.get("SLIDECAST_BIN") or os.path.join(args.build, "slidecast"))
    if not os.access(binary, os.X_OK):
        sys.exit("no program at %s (build it, or give --build or SLIDECAST_BIN)" % binary)

    work = tempfile.mkdtemp(prefix="slidecast-bench-")
    try:
        pics = os.path.join(work, "pics")
        os.mkdir(pics)
        with open(os.path.join(pics, "PHOTO.TGA"), "wb") as f:
            f.write(photo_tga())
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"PHOTO.TGA", b"1024 x 768, 24 bits")]))
        print("F2 on a 1024x768 24-bit TGA (2.25 MiB) to the last byte of the picture, %d rounds" % args.rounds)
        worst = 0.0
        for mode in args.modes.split(","):
            times, sizes = run_mode(binary, pics, work, mode, args.rounds)
            median = statistics.median(times)
            worst = max(worst, median)
            print("  %-8s median %6.1f ms   min %6.1f   max %6.1f   %7d bytes written"
                  % (mode, median, min(times), max(times), statistics.median(sizes)))
        print("goal: under %d ms: %s" % (GOAL_MS, "met" if worst < GOAL_MS else "NOT met"))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
