"""slidecast-host on a pty pair against a caller scripted here: the modem's
commands and result codes, the logon, files in blocks, the closing answer,
the escape and hang-up, the spool it leaves, its fault switches, and its
command line."""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402,F401  (the system Python with pyte, as the other e2e tests)

SOH, EOT, ACK, NAK, CAN = 1, 4, 6, 21, 24
LOGON, ANSWER = b"SLCASTLOG", b"CORVELLA-OK "
CHAR_S = 10 / 2400          # one character at 2400 bit/s


def host_bin():
    path = os.environ.get("SLIDECAST_HOST_BIN")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest("SLIDECAST_HOST_BIN does not name the built program")
    return path


def block(n, data):
    data = data + b"\0" * (128 - len(data))
    return bytes([SOH, n & 255, 255 - (n & 255)]) + data + bytes([sum(data) & 255])


class Caller:
    """The customer's end of the line, as the program drives it."""

    def __init__(self, path, speed=termios.B2400):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        a = termios.tcgetattr(self.fd)
        a[4] = a[5] = speed
        termios.tcsetattr(self.fd, termios.TCSANOW, a)

    def send(self, data):
        os.write(self.fd, data)

    def read(self, n=None, timeout=1.0):
        """Up to n bytes (or all that come) within timeout seconds."""
        out = b""
        end = time.monotonic() + timeout
        while n is None or len(out) < n:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                break
            try:
                data = os.read(self.fd, 4096 if n is None else n - len(out))
            except OSError:   # EIO: the host closed its end
                return out if out else None
            if not data:
                return out if out else None
            out += data
        return out

    def command(self, text, wait=1.0):
        """A command and its whole reply (what comes until the line is quiet
        for a tenth of a second)."""
        self.send(b"AT" + text + b"\r")
        out = self.read(1, timeout=wait) or b""
        while out:
            more = self.read(timeout=0.1)
            if not more:
                break
            out += more
        return out

    def prepare(self):
        self.command(b"Z")
        self.command(b"V0")
        self.command(b"E0")
        self.command(b"X2")
        return self.command(b"S2?")

    def connect(self, expect=b"10\r"):
        self.prepare()
        self.send(b"ATDT5551234\r")
        got = self.read(len(expect), timeout=5)
        assert got == expect, got
        time.sleep(0.3)

    def logon(self, text=LOGON):
        self.send(text)
        return self.read(12, timeout=3)

    def send_file(self, name, data, eot=True, wait=5):
        """Name, the caller's pause and flush, then the blocks as the
        program's sender does. Returns every answer character heard;
        `wait` bounds each wait for one."""
        self.send(name)
        time.sleep(1.8)
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        heard = self.read(1, timeout=wait)
        if heard != bytes([NAK]):
            return heard
        for n, at in enumerate(range(0, len(data), 128), 1):
            for _ in range(12):
                self.send(block(n, data[at:at + 128]))
                a = self.read(1, timeout=wait)
                heard += a or b""
                if a != bytes([NAK]):
                    break
            if a != bytes([ACK]):
                return heard
        if eot:
            self.send(bytes([EOT]))
            heard += self.read(1, timeout=wait) or b""
        return heard

    def done(self):
        self.send(b"DONEDONEDONE\0")
        return self.read(7, timeout=3)

    def hang_up(self):
        time.sleep(1.2)
        self.send(b"AT+++\r")
        escaped = self.read(2, timeout=3)
        self.send(b"ATH\r")
        return escaped, self.read(2, timeout=2)

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class HostTest(unittest.TestCase):
    def setUp(self):
        self.bin = host_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-host-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "spool")

    def start(self, *flags, ring="0.5"):
        self.err = open(os.path.join(self.work, "host-%d.log" % len(os.listdir(self.work))), "w+b")
        self.addCleanup(self.err.close)
        p = subprocess.Popen([self.bin, "--pty", "--spool", self.spool, "--ring-delay", ring] + list(flags),
                             stdout=subprocess.PIPE, stderr=self.err)
        self.addCleanup(harness.stop, p)
        path = p.stdout.readline().decode().strip()
        self.assertTrue(path.startswith("/dev/"), path)
        c = Caller(path)
        self.addCleanup(c.close)
        return p, c

    def messages(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def folders(self):
        # All but the log and the order number counter.
        return sorted(n for n in os.listdir(self.spool) if n not in ("orders.log", ".order-number"))

    def files(self, folder):
        return sorted(os.listdir(os.path.join(self.spool, folder)))

    def stored(self, folder, name):
        with open(os.path.join(self.spool, folder, name), "rb") as f:
            return f.read()

    def log(self):
        with open(os.path.join(self.spool, "orders.log")) as f:
            return f.read().splitlines()

    def order_files(self, c, lines=1):
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"B" * (503 + 23 * lines)), bytes([NAK] + [ACK] * 6))
        self.assertEqual(c.send_file(b"ordrtofc.new", b"T" * 60 + b"\r\n" + b"P" * 60 + b"\r\n"),
                         bytes([NAK, ACK, ACK]))

    def test_a_whole_call(self):
        p, c = self.start(ring="2")
        # The modem: echo and words until told otherwise, then numeric codes.
        self.assertEqual(c.command(b"Z"), b"ATZ\r\r\nOK\r\n")
        self.assertEqual(c.command(b"V0"), b"ATV0\r0\r")
        self.assertEqual(c.command(b"E0"), b"ATE0\r0\r")
        self.assertEqual(c.command(b"X2"), b"0\r")
        self.assertEqual(c.command(b"S2?"), b"043\r\n0\r")
        start = time.monotonic()
        c.send(b"ATDT5551234\r")
        self.assertEqual(c.read(3, timeout=5), b"10\r")
        self.assertGreater(time.monotonic() - start, 1.5, "a short ring first")
        time.sleep(1)
        self.assertEqual(c.logon(), ANSWER)
        self.order_files(c)
        # A picture whose name would climb out of the folder.
        picture = bytes((i * 7 + 3) % 256 for i in range(300)) + b"Z"
        start = time.monotonic()
        self.assertEqual(c.send_file(b"../../x\0\0\0\0\0", picture), bytes([NAK, ACK, ACK, ACK, ACK]))
        self.assertGreater(time.monotonic() - start, 1.8 + 3 * 132 * CHAR_S, "the line's speed")
        start = time.monotonic()
        self.assertEqual(c.done(), b"100001 ")
        self.assertLess(time.monotonic() - start, 1.5, "answered well within the caller's 3 s")
        self.assertEqual(c.hang_up(), (b"0\r", b"0\r"))
        c.close()

        self.assertEqual(self.folders(), ["ORDER-100001"])
        self.assertEqual(self.files("ORDER-100001"), ["_._.__x", "order.dat", "order.json", "order.txt", "ordrtofc.new"])
        self.assertEqual(self.stored("ORDER-100001", "_._.__x"), picture)
        self.assertEqual(self.stored("ORDER-100001", "order.dat"), b"B" * 526)
        self.assertFalse(os.path.exists(os.path.join(self.work, "x")))
        log = self.log()
        self.assertEqual(len(log), 1)
        self.assertRegex(log[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ORDER-100001 files=3 bytes=951 "
                                 r"confirmation=100001 complete$")
        for word in ("call connected", "logon accepted", "received ../../x as _._.__x (301 bytes)",
                     "order ORDER-100001 complete"):
            self.assertIn(word, self.messages())

        # SIGTERM ends the host cleanly.
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(10), 0)

    def test_connect_speed_and_manual_dialling(self):
        _, c = self.start("--speed", "1200", "--manual-delay", "2")
        self.assertEqual(c.prepare(), b"043\r\n0\r")
        start = time.monotonic()
        self.assertEqual(c.read(2, timeout=4), b"5\r", "CONNECT 1200 without a dial")
        self.assertGreater(time.monotonic() - start, 1.0)
        self.assertEqual(c.logon(), ANSWER)

    def test_faults_on_the_way_in(self):
        _, c = self.start("--fault-wrong-logon")
        c.connect()
        self.assertEqual(c.logon(), b"LOGON FAILED")
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"x", wait=1.5), b"", "no file after a refused logon")
        self.assertEqual(c.hang_up(), (b"0\r", b"0\r"))

        _, c = self.start("--fault-dial-result", "7")
        c.prepare()
        c.send(b"ATDT5551234\r")
        self.assertEqual(c.read(2, timeout=4), b"7\r")

        _, c = self.start("--fault-no-start-nak", "--logon", "OTHERLOGN", "--logon-answer", "WELCOME BACK")
        c.connect()
        self.assertEqual(c.logon(b"OTHERLOGN"), b"WELCOME BACK")
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"x", wait=1.5), b"")

    def test_faults_during_the_files(self):
        _, c = self.start("--fault-nak-every", "2", "--fault-answer", "1234567")
        c.connect()
        c.logon()
        # Only an order with its billing file and contents is confirmed.
        c.send_file(b"BILLINGS.DAT", b"B" * 526)
        c.send_file(b"ordrtofc.new", b"T" * 124)
        data = bytes(range(1, 201)) + bytes(range(1, 101))   # three blocks
        self.assertEqual(c.send_file(b"PIC.PIC\0\0\0\0\0", data), bytes([NAK, ACK, NAK, ACK, ACK, ACK]))
        self.assertEqual(c.done(), b"1234567")
        self.assertEqual(self.stored("ORDER-100001", "PIC.PIC"), data)

        _, c = self.start("--fault-silent-after-blocks", "1", "--fault-nofiles")
        c.connect()
        c.logon()
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"B" * 300, wait=2), bytes([NAK, ACK]),
                         "silent after a block")
        c.send(b"DONEDONEDONE\0")
        self.assertEqual(c.read(timeout=1.5), b"", "silent to the end")

    def test_a_call_that_drops_leaves_an_incomplete_order(self):
        # The caller goes away in the middle of a picture.
        _, c = self.start()
        c.connect()
        c.logon()
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"B" * 300), bytes([NAK, ACK, ACK, ACK, ACK]))
        c.send_file(b"HALF.PIC    ", b"h" * 128, eot=False)
        c.close()
        deadline = time.monotonic() + 5
        while self.folders() != ["ORDER-100001-INCOMPLETE"] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.folders(), ["ORDER-100001-INCOMPLETE"])
        self.assertEqual(self.files("ORDER-100001-INCOMPLETE"),
                         ["HALF.PIC.partial", "order.dat", "order.json", "order.txt"])
        self.assertEqual(self.stored("ORDER-100001-INCOMPLETE", "HALF.PIC.partial"), b"h" * 128)
        self.assertRegex(self.log()[0], r"ORDER-100001-INCOMPLETE files=2 .* incomplete; HALF.PIC broken off")

        # The host drops the call: NO CARRIER.
        _, c = self.start("--fault-drop-after-bytes", str(9 + 12 + 132))
        c.connect()
        c.logon()
        c.send(b"BILLINGS.DAT")
        time.sleep(1.8)
        termios.tcflush(c.fd, termios.TCIOFLUSH)
        self.assertEqual(c.read(1, timeout=5), bytes([NAK]))
        c.send(block(1, b"B" * 128))
        self.assertEqual(c.read(3, timeout=3), b"3\r", "NO CARRIER instead of the ACK")

        # The host's end closes: the caller's line reads as gone.
        p, c = self.start("--fault-close-after-bytes", str(9 + 12 + 10))
        c.connect()
        c.logon()
        c.send(b"BILLINGS.DAT")
        time.sleep(1.8)
        c.read(1, timeout=5)
        c.send(b"\x01\x01\xfe" + b"B" * 40)
        self.assertIsNone(c.read(timeout=2))
        self.assertEqual(p.wait(5), 0)

        # A host stopped during a call keeps what it had as incomplete.
        p, c = self.start()
        c.connect()
        c.logon()
        c.send(b"BILLINGS.DAT")
        self.assertEqual(c.read(1, timeout=4), bytes([NAK]))
        p.send_signal(signal.SIGINT)
        self.assertEqual(p.wait(5), 0)
        self.assertIn("the host was stopped", self.log()[-1])
        self.assertEqual(len([f for f in self.folders() if f.endswith("-INCOMPLETE")]), 4)

    def test_a_serial_device(self):
        # A tty device (here the slave of a pty pair made by the test): the
        # caller's DTR counts as up, the line is raw at the speed given.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        name = os.ttyname(slave)
        os.close(slave)
        err = open(os.path.join(self.work, "device.log"), "w+b")
        self.addCleanup(err.close)
        p = subprocess.Popen([self.bin, name, "--spool", self.spool, "--speed", "1200"], stderr=err)
        self.addCleanup(harness.stop, p)
        time.sleep(0.5)
        self.assertEqual(termios.tcgetattr(master)[5], termios.B1200)
        os.write(master, b"ATE0V0\r")
        got = b""
        end = time.monotonic() + 3
        while len(got) < 9 and time.monotonic() < end:
            if select.select([master], [], [], 0.2)[0]:
                got += os.read(master, 100)
        self.assertEqual(got, b"ATE0V0\r0\r")
        # A leftover folder of a host killed outright is kept as incomplete.
        os.makedirs(os.path.join(self.spool, ".incoming-7"))
        q = subprocess.Popen([self.bin, "--pty", "--spool", self.spool], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        q.stdout.readline()
        q.send_signal(signal.SIGTERM)
        _, errs = q.communicate(timeout=10)
        self.assertIn(".incoming-7 of a call an earlier run did not finish is now ORDER-7-INCOMPLETE", errs.decode())
        self.assertTrue(os.path.isdir(os.path.join(self.spool, "ORDER-7-INCOMPLETE")))
        self.assertIn("ORDER-7-INCOMPLETE files=0 bytes=0 confirmation=- incomplete; the host stopped", self.log()[-1])

    def test_the_command_line(self):
        for flags, words in [
            (["--speed", "9600", "--pty"], "--speed takes 1200 or 2400"),
            (["--logon", "SHORT", "--pty"], "--logon takes exactly 9 characters"),
            (["--logon-answer", "x" * 13, "--pty"], "--logon-answer takes exactly 12 characters"),
            ([], "give --pty, a DEVICE, --answer DEVICE or --listen [ADDR:]PORT"),
            (["--answer", "/dev/ttyS0", "--init", "Z"], "--init takes one modem command"),
            (["--answer", "/dev/ttyS0", "--init", "AT Z"], "beginning with AT"),
            (["--pty", "/dev/ttyS0"], "not both"),
            (["--listen", "localhost:2300"], "give an address (such as 127.0.0.1 or 0.0.0.0), not a name"),
            (["--listen", "127.0.0.1:65536"], "--listen takes [ADDR:]PORT"),
            (["--listen", "[::1:2300"], "--listen takes [ADDR:]PORT"),
            (["--listen", "2300", "--listen", "2301"], "give --listen once"),
            (["--listen", "2300", "--tls-cert", "bureau.pem"], "give --tls-cert and --tls-key together"),
            (["--pty", "--tls-cert", "c.pem", "--tls-key", "k.pem"], "are for --listen"),
            (["--listen", "2300", "--max-calls", "0"], "--max-calls takes a whole number from 1 to 1000"),
            (["--fault-answer", "12345678", "--pty"], "1 to 7 characters"),
            (["--bogus"], "unknown option --bogus"),
        ]:
            r = subprocess.run([self.bin] + flags, capture_output=True, text=True, timeout=10)
            self.assertEqual(r.returncode, 2, flags)
            self.assertIn(words, r.stderr, flags)
        r = subprocess.run([self.bin, "/dev/null"], capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a serial line", r.stderr)
        r = subprocess.run([self.bin, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0)
        for flag in ("--pty", "--spool", "--logon", "--logon-answer", "--speed", "--manual-delay",
                     "--listen", "--tls-cert", "--tls-key", "--max-calls", "--answer", "--init",
                     "--fault-drop-after-bytes"):
            self.assertTrue(re.search(r"^\s+%s\b" % re.escape(flag), r.stdout, re.M), flag)


if __name__ == "__main__":
    unittest.main()
