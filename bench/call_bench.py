#!/usr/bin/env python3
"""Call benchmark: a one-picture order sent by modem to the bureau host at
2400 bit/s, the real programs end to end, timed from Enter on "Transmit
Order" to the confirmation number on screen.

slidecast runs in an 80x25 pseudo-terminal read through pyte; its COM1 is a
pty whose far side a relay (a process of its own) joins to slidecast-host's
pty, noting the moment each character passes. The milestones come from
those notes, that is from the line: the modem commands and their results,
the connection, the logon, each file's name, first NAK, blocks and last ACK,
DONEDONEDONE and the closing answer. Only the start (Enter) and the end (the
confirmation shown) are the screen's.

The time is split into
  line time     characters on the line, either way (a character the caller
                writes takes its place after the ones before it, 1/240 s
                each at 2400 bit/s, as the host takes them)
  modem pauses  nothing on the line from the first modem command to the dial
  host pauses   nothing on the line from the dial to the confirmation: the
                ring, the caller's pauses for the host, the host's NAKs and
                turnarounds, the pause before the closing answer is read
  other         from Enter to the first character (the order files, the port)

    python3 bench/call_bench.py                  # 4 KiB, about 45 s
    python3 bench/call_bench.py --size 65536     # about five and a half minutes
    python3 bench/call_bench.py --built-in       # the host inside slidecast: total only

The programs come from --build (default build/release, as ./run builds them),
or from SLIDECAST_BIN and SLIDECAST_HOST_BIN.
"""
import argparse
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

TICK = 1 / 18.2065
SOH, EOT, ACK, NAK = 1, 4, 6, 21
SPEEDS = {1200: termios.B1200, 2400: termios.B2400}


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


# ---- the relay: a process of its own, so that the bench's own work never
# holds a character up ----

def run_relay(caller, host, log_fd, stop_fd, char_s):
    """Copies between the two descriptors, writing (time, side, bytes)
    records to log_fd: side b"C" as the caller's characters come, b"H" as
    the host's reach the caller. The host puts each character on its pty
    as the character's time on the line begins; the relay hands it on when
    that time has passed, as a line delivers a character once it has fully
    arrived."""
    held = []   # the host's characters on their way: (due, byte)
    with os.fdopen(log_fd, "wb") as log:
        while True:
            timeout = max(0.0, held[0][0] - time.monotonic()) if held else None
            ready, _, _ = select.select([caller, host, stop_fd], [], [], timeout)
            if stop_fd in ready:
                return
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    continue
                t = time.monotonic()
                if fd == caller:
                    view = memoryview(data)
                    while view:
                        view = view[os.write(host, view):]
                    log.write(struct.pack("<dcI", t, b"C", len(data)) + data)
                else:
                    for b in data:
                        due = max(t, held[-1][0] if held else 0.0) + char_s
                        held.append((due, b))
            now = time.monotonic()
            due = bytes(b for d, b in held if d <= now)
            if due:
                del held[:len(due)]
                view = memoryview(due)
                while view:
                    view = view[os.write(caller, view):]
                log.write(struct.pack("<dcI", time.monotonic(), b"H", len(due)) + due)
            log.flush()


def start_relay(host_path, speed, log_path):
    """A pty for slidecast joined to the host's: (slave path, pid, stop fd,
    the slave held open)."""
    master, slave = os.openpty()
    tty.setraw(slave)
    host = os.open(host_path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(host)
    attrs = termios.tcgetattr(host)
    attrs[4] = attrs[5] = SPEEDS[speed]   # the speed the host paces at before a connection
    termios.tcsetattr(host, termios.TCSANOW, attrs)
    stop_r, stop_w = os.pipe()
    log_fd = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    pid = os.fork()
    if pid == 0:
        try:
            os.close(stop_w)
            os.close(slave)
            run_relay(master, host, log_fd, stop_r, 10.0 / speed)
        finally:
            os._exit(0)
    os.close(master)
    os.close(host)
    os.close(log_fd)
    os.close(stop_r)
    return os.ttyname(slave), pid, stop_w, slave


def read_log(path):
    """The characters of each side with the moment each passed the relay."""
    sides = {b"C": [], b"H": []}
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        t, side, n = struct.unpack_from("<dcI", data, at)
        at += 13
        sides[side].extend((t, b) for b in data[at:at + n])
        at += n
    return sides[b"C"], sides[b"H"]


# ---- from the characters to the milestones ----

class Line:
    def __init__(self, caller, host, cps):
        self.char = 1.0 / cps
        # A character the caller writes is on the line after the ones before
        # it: (start, end, byte). The host's arrive paced: they end as they pass.
        self.c = []
        free = 0.0
        for t, b in caller:
            start = max(t, free)
            free = start + self.char
            self.c.append((start, free, b))
        self.h = [(t - self.char, t, b) for t, b in host]

    def busy(self, t0, t1):
        """Time with a character on the line (either way) within [t0, t1]."""
        spans = sorted((max(s, t0), min(e, t1)) for s, e, _ in self.c + self.h if e > t0 and s < t1)
        total, end = 0.0, t0
        for s, e in spans:
            if e <= end:
                continue
            total += e - max(s, end)
            end = e
        return total

    def host_before(self, t, want):
        """The last host character in `want` that ended by t."""
        found = None
        for s, e, b in self.h:
            if e > t:
                break
            if b in want:
                found = e
        if found is None:
            raise ValueError("no %r from the host before %.3f" % (want, t))
        return found

    def host_after(self, t, want):
        """The first host character in `want` that ends after t."""
        for s, e, b in self.h:
            if e > t and b in want:
                return e
        raise ValueError("no %r from the host after %.3f" % (want, t))


def milestones(line):
    """The dialogue read off the caller's characters, with the host's answers."""
    c = line.c
    i = 0
    marks = []
    commands = []

    def take(n):
        nonlocal i
        part = c[i:i + n]
        i += n
        if len(part) < n:
            raise ValueError("the line ends early")
        return part, bytes(b for _, _, b in part)

    # Modem commands up to the dial.
    while True:
        j = i
        while c[j][2] != 13:
            j += 1
        part, text = take(j - i + 1)
        commands.append((part[0][0], part[-1][1], text[:-1].decode("latin-1")))
        if text.startswith(b"ATD"):
            break
    marks.append(("first modem command (%s)" % commands[0][2], commands[0][0]))
    dial = commands[-1]
    marks.append(("dial (%s)" % dial[2], dial[0]))
    connect = line.host_after(dial[1], {13})
    marks.append(("connect result", connect))
    part, _ = take(9)
    marks.append(("logon text", part[0][0]))
    answer = line.host_after(part[-1][1], set(range(256)))
    answer_end = [e for _, e, _ in line.h if e >= answer][11]
    marks.append(("logon answer", answer_end))
    files = []
    while True:
        if c[i][2] == ord("D") and bytes(b for _, _, b in c[i:i + 12]) == b"DONEDONEDONE":
            part, _ = take(13)
            marks.append(("DONEDONEDONE", part[0][0]))
            closing = [e for _, e, _ in line.h if e > part[-1][1]][:7]
            if closing:
                marks.append(("closing answer", closing[-1]))
            break
        part, name = take(12)
        f = {"name": name.rstrip(b"\0 ").decode("latin-1"), "named": part[-1][1]}
        f["nak"] = line.host_after(f["named"], {NAK})
        n = 0
        while c[i][2] == SOH:
            blk, _ = take(132)
            if n == 0:
                f["first_block"] = blk[0][0]
            n += 1
        eot, _ = take(1)
        f["blocks"] = n
        f["last_block_ack"] = line.host_before(eot[0][0], {ACK}) if n else None
        f["done"] = line.host_after(eot[0][1], {ACK})
        files.append(f)
        marks.append(("%s named" % f["name"], f["named"]))
        marks.append(("%s first NAK" % f["name"], f["nak"]))
        marks.append(("%s acknowledged (%d blocks)" % (f["name"], n), f["done"]))
    return commands, marks, files, connect, answer_end


def report(args, total, t_enter, t_confirm, line, commands, marks, files, connect, answer_end):
    first, dial = commands[0][0], commands[-1][0]
    line_time = line.busy(t_enter, t_confirm)
    modem = (dial - first) - line.busy(first, dial)
    host = (t_confirm - dial) - line.busy(dial, t_confirm)
    other = first - t_enter
    pic = files[-1]
    pic_time = pic["last_block_ack"] - pic["first_block"]
    pic_limit = 133 * pic["blocks"] * line.char
    print("picture                 %d bytes, %d blocks, at %d bit/s; slidecast-host behind a relay"
          % (args.size, pic["blocks"], args.speed))
    print("Enter -> confirmation   %7.2f s" % total)
    print("  line time             %7.2f s  (characters on the line, either way)" % line_time)
    print("  host pauses           %7.2f s  (nothing on the line from the dial to the confirmation)" % host)
    print("  modem pauses          %7.2f s  (nothing on the line from %s to the dial)" % (modem, commands[0][2]))
    print("  other                 %7.2f s  (Enter to the first character: order files, port)" % other)
    print("modem set-up            %7.2f s  (%s to the dial, %.2f s of it characters on the line)"
          % (dial - first, commands[0][2], line.busy(first, dial)))
    print("modem set-up, command by command (s from its CR to the next command):")
    for (_, end, text), (nxt, _, _) in zip(commands, commands[1:]):
        print("      %-12s %5.3f" % (text, nxt - end))
    print("host pauses in detail:")
    logon = next(t for m, t in marks if m == "logon text")
    rows = [("dial -> connect result (the host's ring)", connect - commands[-1][1]),
            ("connect -> logon (the caller's 38 ticks = %.2f s)" % (38 * TICK), logon - connect),
            ("logon answer -> first name (18 + 19 ticks = %.2f s)" % (37 * TICK), files[0]["named"] - answer_end)]
    for f in files:
        rows.append(("%s: name -> first NAK (the caller pauses 33 ticks = %.2f s)" % (f["name"], 33 * TICK),
                     f["nak"] - f["named"]))
        rows.append(("%s: first NAK -> first block" % f["name"], f["first_block"] - f["nak"]))
    # The caller's pauses after each file: 18 + 22 ticks after order.dat, 18 after the others.
    for k, (a, b) in enumerate(zip(files, files[1:])):
        ticks = 18 + 22 if k == 0 else 18
        rows.append(("%s acknowledged -> %s named (%s ticks = %.2f s)"
                     % (a["name"], b["name"], "18 + 22" if k == 0 else "18", ticks * TICK), b["named"] - a["done"]))
    done = next(t for m, t in marks if m == "DONEDONEDONE")
    rows.append(("%s acknowledged -> DONEDONEDONE (18 ticks = %.2f s)" % (files[-1]["name"], 18 * TICK),
                 done - files[-1]["done"]))
    rows.append(("DONEDONEDONE -> confirmation on screen (54 ticks = %.2f s)" % (54 * TICK), t_confirm - done))
    for what, s in rows:
        print("    %6.2f s  %s" % (s, what))
    print("picture upload          %7.2f s  from its first block to the ACK of its last (line's limit %.2f s:"
          " %.1f%%; %.0f bytes a second of picture on a %d-character line)"
          % (pic_time, pic_limit, 100 * pic_limit / pic_time, args.size / pic_time, round(1 / line.char)))
    print("milestones (s after Enter): " + ", ".join("%s %.2f" % (m, t - t_enter) for m, t in marks)
          + ", confirmation %.2f" % total)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=4096, help="picture size in bytes (default 4096)")
    ap.add_argument("--speed", type=int, default=2400, choices=(1200, 2400))
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--built-in", action="store_true",
                    help="call the host built into slidecast (--com1 host); its line cannot be watched,"
                         " so only the total is told")
    args = ap.parse_args()
    slidecast = os.path.abspath(os.environ.get("SLIDECAST_BIN", os.path.join(args.build, "slidecast")))
    host_bin = os.path.abspath(os.environ.get("SLIDECAST_HOST_BIN", os.path.join(args.build, "slidecast-host")))
    for p in (slidecast, host_bin):
        if not os.access(p, os.X_OK):
            sys.exit("call_bench: %s is not built (see --build)" % p)

    work = tempfile.mkdtemp(prefix="slidecast-bench-")
    host = relay = None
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
        log_path = os.path.join(work, "line.log")
        if args.built_in:
            port = "host"
        else:
            host = subprocess.Popen([host_bin, "--pty", "--quiet", "--spool", spool, "--speed", str(args.speed)],
                                    stdout=subprocess.PIPE)
            host_path = host.stdout.readline().decode().strip()
            port, relay_pid, relay_stop, held = start_relay(host_path, args.speed, log_path)
            relay = (relay_pid, relay_stop, held)

        t = harness.Terminal([slidecast, "--com1", port, "--spool", spool, "--printer",
                              os.path.join(work, "out.txt"), "pics"], cwd=work)
        harness.order_to_output_menu(t, ["F1"], 1)
        t_enter = time.monotonic()
        t.key("Enter")
        limit = 120 + args.size * 11 / (args.speed / 10) * 1.5
        while not t.find("Your Confirmation Number is"):
            t.pump(0.01)
            if time.monotonic() - t_enter > limit or t.status is not None:
                sys.exit("call_bench: no confirmation after %.0f s\n%s" % (time.monotonic() - t_enter, t.dump()))
        t_confirm = time.monotonic()
        t.wait_quiet()
        number = t.text(30, 14, 8).strip()
        t.send(" ")
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=30)
        t.close()
        with open(os.path.join(spool, "ORDER-" + number, "BENCH.PIC"), "rb") as f:
            if f.read() != picture:
                sys.exit("call_bench: the picture in the spool differs")
        total = t_confirm - t_enter
        if args.built_in:
            print("picture                 %d bytes at %d bit/s; the host built into slidecast"
                  % (args.size, args.speed))
            print("Enter -> confirmation   %7.2f s" % total)
            return
        os.write(relay[1], b"x")
        os.waitpid(relay[0], 0)
        relay = None
        caller, host_side = read_log(log_path)
        line = Line(caller, host_side, args.speed / 10)
        commands, marks, files, connect, answer_end = milestones(line)
        report(args, total, t_enter, t_confirm, line, commands, marks, files, connect, answer_end)
    finally:
        if relay:
            os.kill(relay[0], signal.SIGTERM)
            os.waitpid(relay[0], 0)
        if host:
            host.terminate()
            host.wait()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
