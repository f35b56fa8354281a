"""slidecast-host --listen against callers of the test's own on 127.0.0.1:
fifty whole orders at once, with one more on the same host's pty, each
confirmed with a number of its own and kept byte for byte (the host's CPU
time and peak memory are printed); and
what a listener on a network meets besides customers, each bounded while
the host goes on taking calls: a thousand connections at once, port
scanners, TLS spoken to a plain port."""
import json
import os
import resource
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402,F401  (the system Python, as the other e2e tests)
from test_host import ACK, ANSWER, EOT, LOGON, NAK, Caller, block, host_bin  # noqa: E402


def order_files(picture):
    """The three files of a one-picture order, as the host checks them."""
    return [(b"BILLINGS.DAT", b"B" * 526), (b"ordrtofc.new", b"T" * 60 + b"\r\n" + b"P" * 60 + b"\r\n"),
            (b"PICTURE.PIC", picture)]


class NetCaller:
    """The customer's end over TCP with no modem: the logon, each file in
    blocks as the program sends them, DONEDONEDONE and the answer. Every
    wait is bounded."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.address = "%s:%d" % self.sock.getsockname()

    def read(self, n, timeout=10.0):
        out = b""
        end = time.monotonic() + timeout
        while len(out) < n and time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data = self.sock.recv(n - len(out))
            except socket.timeout:
                break
            if not data:
                break
            out += data
        return out

    def send_file(self, name, data):
        self.sock.sendall(name.ljust(12, b"\0"))
        if self.read(1) != bytes([NAK]):
            return False
        for n, at in enumerate(range(0, len(data), 128), 1):
            self.sock.sendall(block(n, data[at:at + 128]))
            if self.read(1) != bytes([ACK]):
                return False
        self.sock.sendall(bytes([EOT]))
        return self.read(1) == bytes([ACK])

    def order(self, picture):
        """The confirmation answer, or what went wrong."""
        self.sock.sendall(LOGON)
        if self.read(12) != ANSWER:
            return "no logon"
        for name, data in order_files(picture):
            if not self.send_file(name, data):
                return "%s not taken" % name.decode()
        self.sock.sendall(b"DONEDONEDONE\0")
        return self.read(7).decode("latin-1")

    def close(self):
        self.sock.close()


def picture(i, size=1000):
    return bytes((j * 7 + i * 13 + 1) % 251 + 1 for j in range(size))


class ListenerTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-listen-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "spool")

    def start(self, *flags):
        self.err = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.err.close)
        p = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool", self.spool] + list(flags),
                             stdout=subprocess.PIPE, stderr=self.err)
        self.addCleanup(harness.stop, p)
        if "--pty" in flags:
            self.pty = p.stdout.readline().decode().strip()
        self.port = int(p.stdout.readline().decode().strip().split(":")[1])
        return p

    def messages(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def stored(self, folder, name):
        with open(os.path.join(self.spool, folder, name), "rb") as f:
            return f.read()

    def descriptors(self, p):
        return len(os.listdir("/proc/%d/fd" % p.pid))

    def test_fifty_callers_at_once_are_each_confirmed_with_a_number_of_their_own(self):
        # And a call on a pty of the same host meanwhile.
        # The fifty come from one address here, as customers behind one router would.
        p = self.start("--max-calls", "50", "--max-calls-per-address", "50", "--quiet", "--pty",
                       "--ring-delay", "0.1")
        results = {}
        start = threading.Barrier(51)

        def modem_call():
            c = Caller(self.pty)
            try:
                start.wait(30)
                c.connect()
                if c.logon() != ANSWER:
                    return
                for name, data in order_files(picture(50)):
                    if c.send_file(name.ljust(12, b"\0"), data)[-1:] != bytes([ACK]):
                        return
                results["pty"] = c.done().decode("latin-1")
            finally:
                c.close()

        def call(i):
            c = NetCaller(self.port)
            try:
                start.wait(30)
                results[i] = (c.address, c.order(picture(i)))
            finally:
                c.close()
        threads = [threading.Thread(target=call, args=(i,), daemon=True) for i in range(50)]
        threads.append(threading.Thread(target=modem_call, daemon=True))
        began = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        took = time.monotonic() - began
        self.assertEqual(len(results), 51, results)

        modem_answer = results.pop("pty")
        self.assertRegex(modem_answer, r"^\d{6} $")
        self.assertEqual(self.stored("ORDER-" + modem_answer.strip(), "PICTURE.PIC"), picture(50))
        numbers = {modem_answer.strip()}
        for i, (address, answer) in sorted(results.items()):
            self.assertRegex(answer, r"^\d{6} $", (i, answer))
            number = answer.strip()
            numbers.add(number)
            folder = "ORDER-" + number
            self.assertEqual(self.stored(folder, "PICTURE.PIC"), picture(i), i)
            with open(os.path.join(self.spool, folder, "order.json")) as f:
                facts = json.load(f)
            self.assertEqual((facts["status"], facts["caller"]), ("complete", address))
        self.assertEqual(len(numbers), 51, "unique numbers")

        with open("/proc/%d/stat" % p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        with open("/proc/%d/status" % p.pid) as f:
            peak = next(line.split()[1] for line in f if line.startswith("VmHWM:"))
        print("\n50 network calls at once and one on the pty in %.1f s: slidecast-host used %.2f s of CPU,"
              " peak RSS %d KiB"
              % (took, cpu, int(peak)), file=sys.stderr)

    def test_what_a_network_brings_is_bounded_and_the_host_goes_on(self):
        # From one address, with the bound of one address out of the way:
        # the bound of the host is what this holds.
        p = self.start("--max-calls", "16", "--max-calls-per-address", "1000")
        time.sleep(0.2)
        at_rest = self.descriptors(p)
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 1100:
            if hard < 1100:
                raise unittest.SkipTest("no room for 1,000 descriptors")
            resource.setrlimit(resource.RLIMIT_NOFILE, (1100, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

        # A thousand connections at once: sixteen are calls, the rest are
        # closed at once.
        socks = []
        for _ in range(1000):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
            socks.append(s)
        by_fd = {s.fileno(): s for s in socks}
        waiting = select.poll()
        for fd in by_fd:
            waiting.register(fd, select.POLLIN)
        closed = set()
        end = time.monotonic() + 30
        while len(closed) < 984 and time.monotonic() < end:
            for fd, _ in waiting.poll(200):
                try:
                    data = by_fd[fd].recv(64)
                except BlockingIOError:
                    continue
                except ConnectionError:
                    data = b""
                self.assertEqual(data, b"", "a call turned away hears nothing")
                closed.add(fd)
                waiting.unregister(fd)
        self.assertEqual(len(closed), 984)
        time.sleep(0.3)
        self.assertEqual(waiting.poll(0), [], "the sixteen calls wait for their logon")
        self.assertEqual(self.messages().count("call turned away, 16 calls are up"), 984)
        for s in socks:
            s.close()
        ended = "call ended: the caller closed the connection"
        self.wait_said(lambda said: said.count(ended) == 16)

        # Port scanners: connect and go. Each is a call, or turned away while
        # the ones before it are still up.
        for _ in range(20):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        accounted = lambda said: said.count(ended) + said.count("16 calls are up") - 984 - 16   # noqa: E731
        self.wait_said(lambda said: accounted(said) == 20)
        # TLS spoken to a plain port: a refused logon, and the host hangs up.
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        ctx = ssl.create_default_context()
        with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
            ctx.wrap_socket(raw, server_hostname="localhost")
        raw.close()
        self.wait_said(lambda said: "call ended: the logon was refused" in said)

        # And a customer is served as ever.
        c = NetCaller(self.port)
        answer = c.order(picture(1))
        c.close()
        self.assertRegex(answer, r"^\d{6} $")
        end = time.monotonic() + 10
        while self.descriptors(p) > at_rest and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual(self.descriptors(p), at_rest, "every call's descriptor was let go")
        said = self.messages()
        self.assertRegex(said, r"127\.0\.0\.1:\d+: logon refused: ")
        self.assertIsNone(p.poll())

    def wait_said(self, done, seconds=20):
        """Until the host's messages satisfy done(), within `seconds`."""
        end = time.monotonic() + seconds
        while not done(self.messages()) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(done(self.messages()), self.messages()[-3000:])

    def test_a_listener_that_cannot_start_says_why(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        for flags, words in [
            (["--listen", "127.0.0.1:%d" % taken.getsockname()[1]], "Address already in use"),
            (["--listen", "0", "--tls-cert", "/no/such/cert.pem", "--tls-key", "/no/such/key.pem"],
             "/no/such/cert.pem: not a usable certificate"),
        ]:
            r = subprocess.run([host_bin(), "--spool", self.spool] + flags, capture_output=True, text=True,
                               timeout=10)
            self.assertEqual(r.returncode, 1, flags)
            self.assertIn(words, r.stderr, flags)
            self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
