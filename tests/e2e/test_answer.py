"""slidecast-host --answer DEVICE against a modem double on a pty: a Hayes
answering emulation of the test's own that takes the set-up, rings,
connects on ATA to a caller scripted here, and tells the carrier's loss as
a modem does, by NO CARRIER after a silence (a pty has no DCD). An order
goes through it and is confirmed; the host then hangs up (the escape and
ATH, since it cannot see the carrier) and sets the modem up again; a
second call whose carrier drops mid-picture leaves an incomplete order."""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402,F401  (the system Python, as the other e2e tests)
from test_host import ACK, ANSWER, EOT, LOGON, NAK, block, host_bin  # noqa: E402


class ModemDouble:
    """The bureau's modem as the host meets it on the master side of a pty.
    Command mode: AT commands ended by CR, echo and word results until E0
    and V0, OK to what it knows, ERROR to the rest. Online: bytes pass to
    and from the caller; "+++" between seconds of silence is the escape.
    Every wait is bounded."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.echo = self.verbose = True
        self.online = False
        self.commands = []
        self.line = b""
        self.heard = b""          # online: what the host sent the caller
        self.last_in = 0.0
        self.plus = 0

    def close(self):
        os.close(self.master)
        os.close(self.slave)

    def write(self, data):
        os.write(self.master, data)

    def result(self, code, words):
        self.write(b"\r\n" + words + b"\r\n" if self.verbose else b"%d\r" % code)

    def execute(self, cmd):
        self.commands.append(cmd.decode("latin-1"))
        rest = cmd[2:]
        if rest == b"Z":
            self.echo = self.verbose = True
        elif rest == b"A":
            self.answered = True
            return
        elif rest == b"E0V0S0=0":
            self.echo = self.verbose = False
        elif rest not in (b"H", b"H0", b""):
            return self.result(4, b"ERROR")
        self.result(0, b"OK")

    def take(self, data):
        now = time.monotonic()
        for b in data:
            c = bytes([b])
            if self.online:
                quiet = now - self.last_in >= 1.0
                self.plus = self.plus + 1 if c == b"+" and (self.plus or quiet) else 0
                self.heard += c
            elif c == b"\r":
                if self.echo:
                    self.write(self.line + b"\r")
                at = self.line.upper().rfind(b"AT")   # what comes before AT is no command
                if at >= 0:
                    self.execute(self.line.upper()[at:])
                self.line = b""
            else:
                self.line += c
            self.last_in = now

    def serve(self, seconds, until=None):
        """Takes what the host sends for up to `seconds`, or until until()."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if until and until():
                return True
            r, _, _ = select.select([self.master], [], [], min(0.05, max(0, end - time.monotonic())))
            if r:
                self.take(os.read(self.master, 4096))
            if self.online and self.plus == 3 and time.monotonic() - self.last_in >= 1.0:
                self.online, self.plus = False, 0
                self.commands.append("+++")
                self.result(0, b"OK")
        return bool(until and until())

    def wait_commands(self, want, seconds=20):
        start = len(self.commands)
        self.serve(seconds, lambda: len(self.commands) - start >= len(want))
        return self.commands[start:]

    def ring_and_connect(self, seconds=20):
        """RING every two seconds until ATA; then CONNECT 2400."""
        self.answered = False
        end = time.monotonic() + seconds
        while not self.answered and time.monotonic() < end:
            self.result(2, b"RING")
            self.serve(2, lambda: self.answered)
        if not self.answered:
            return False
        self.serve(0.5)
        self.online, self.heard, self.plus = True, b"", 0
        self.write(b"10\r")
        return True

    def drop_carrier(self):
        """The caller is gone: command mode, and after S10 the result."""
        self.online = False
        self.serve(1.4)
        self.result(3, b"NO CARRIER")

    # The caller behind the modem.
    def read(self, n, seconds=10):
        self.serve(seconds, lambda: len(self.heard) >= n)
        got, self.heard = self.heard[:n], self.heard[n:]
        return got

    def send_file(self, name, data, blocks=None):
        """Name, the caller's pause, then the blocks (only `blocks` of them
        when given). True when all were acknowledged."""
        self.write(name.ljust(12, b"\0"))
        self.serve(1.8)
        self.heard = b""
        if self.read(1, 5) != bytes([NAK]):
            return False
        for n, at in enumerate(range(0, len(data), 128), 1):
            if blocks is not None and n > blocks:
                return False
            self.write(block(n, data[at:at + 128]))
            if self.read(1, 5) != bytes([ACK]):
                return False
        self.write(bytes([EOT]))
        return self.read(1, 5) == bytes([ACK])


def picture(size, seed):
    return bytes((i * 5 + seed * 29 + 3) % 251 + 1 for i in range(size))


class AnswerTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-answer-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "spool")
        self.modem = ModemDouble()
        self.addCleanup(self.modem.close)
        self.err = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.err.close)
        self.host = subprocess.Popen([host_bin(), "--answer", self.modem.path, "--spool", self.spool],
                                     stdout=subprocess.DEVNULL, stderr=self.err)
        self.addCleanup(harness.stop, self.host)

    def messages(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def stored(self, folder, name):
        with open(os.path.join(self.spool, folder, name), "rb") as f:
            return f.read()

    def order_files(self):
        m = self.modem
        self.assertTrue(m.send_file(b"BILLINGS.DAT", b"B" * 526))
        self.assertTrue(m.send_file(b"ordrtofc.new", b"T" * 60 + b"\r\n" + b"P" * 60 + b"\r\n"))

    def test_an_order_through_the_modem_and_a_carrier_lost_mid_picture(self):
        m = self.modem
        self.assertEqual(m.wait_commands(["ATZ", "ATE0V0S0=0"]), ["ATZ", "ATE0V0S0=0"])
        self.assertTrue(m.ring_and_connect(), m.commands)
        self.assertEqual(m.commands[-1], "ATA")
        m.write(LOGON)
        self.assertEqual(m.read(12), ANSWER)
        self.order_files()
        first = picture(300, 1)
        self.assertTrue(m.send_file(b"ONE.PIC", first))
        m.write(b"DONEDONEDONE\0")
        answer = m.read(7)
        self.assertRegex(answer, rb"^\d{6} $")
        number = answer.decode().strip()
        # The caller hangs up; the host hears NO CARRIER, escapes, hangs up
        # and sets the modem up again.
        m.drop_carrier()
        self.assertEqual(m.wait_commands(["ATH", "ATZ", "ATE0V0S0=0"]), ["ATH", "ATZ", "ATE0V0S0=0"])
        self.assertEqual(self.stored("ORDER-" + number, "ONE.PIC"), first)
        with open(os.path.join(self.spool, "ORDER-" + number, "order.json")) as f:
            self.assertEqual(json.load(f)["caller"], m.path)

        # The next call loses its carrier in the third block of its picture.
        self.assertTrue(m.ring_and_connect())
        m.write(LOGON)
        self.assertEqual(m.read(12), ANSWER)
        self.order_files()
        self.assertFalse(m.send_file(b"TWO.PIC", picture(1000, 2), blocks=2))
        m.drop_carrier()
        self.assertEqual(m.wait_commands(["ATH", "ATZ", "ATE0V0S0=0"]), ["ATH", "ATZ", "ATE0V0S0=0"])
        folders = sorted(n for n in os.listdir(self.spool) if n.startswith("ORDER-"))
        self.assertEqual(folders, ["ORDER-%s" % number, "ORDER-%d-INCOMPLETE" % (int(number) + 1)])
        self.assertEqual(self.stored(folders[1], "TWO.PIC.partial"), picture(256, 2))
        said = self.messages()
        for words in ("modem ready, waiting for a call", "ringing: answering", "connected at 2400 bit/s",
                      "the modem says NO CARRIER", "call ended: the carrier dropped",
                      "order kept as incomplete in %s: the carrier dropped" % folders[1]):
            self.assertIn("%s: %s" % (m.path, words), said)
        self.assertIsNone(self.host.poll())


if __name__ == "__main__":
    unittest.main()
