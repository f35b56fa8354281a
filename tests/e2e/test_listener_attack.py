"""A bureau on the open internet under attack from one address (127.0.0.2):
a hundred connections at once of every kind that is no customer (silent,
a logon that trickles a byte every few seconds, junk blocks after a good
logon, connect-and-drop, TLS spoken to the plain port), each opened again
as soon as it is closed, while a real customer's order comes from another
address (127.0.0.1) through slidecast. The order is confirmed in less than
twice the time it takes with nobody else calling. Every loop is bounded."""
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_call import cust_dat, picture_bytes  # noqa: E402
from test_host import LOGON, block, host_bin  # noqa: E402

ATTACKERS = 100
KINDS = ("silent", "trickle", "junk", "drop", "tls")
ATTACK_LIMIT_S = 120


class Attack:
    """ATTACKERS threads from 127.0.0.2, each one kind, each connecting
    again whenever its connection ends, until stopped."""

    def __init__(self, port):
        self.port = port
        self.stop = threading.Event()
        self.connects = 0
        self.threads = [threading.Thread(target=self.run, args=(KINDS[i % len(KINDS)], i), daemon=True)
                        for i in range(ATTACKERS)]
        for t in self.threads:
            t.start()

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(10)

    def connect(self):
        s = socket.socket()
        s.settimeout(2)
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", self.port))
        self.connects += 1
        return s

    def run(self, kind, n):
        rnd = random.Random(n)
        end = time.monotonic() + ATTACK_LIMIT_S
        while not self.stop.is_set() and time.monotonic() < end:
            try:
                s = self.connect()
            except OSError:
                self.stop.wait(0.05)
                continue
            try:
                self.play(s, kind, rnd, end)
            except OSError:
                pass   # the host hung up
            finally:
                s.close()
            self.stop.wait(0.02)

    def play(self, s, kind, rnd, end):
        if kind == "drop":
            return
        if kind == "tls":
            s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(rnd.getrandbits(8) for _ in range(200)))
        if kind in ("trickle", "junk"):
            s.sendall(LOGON)
        # A few runs of damaged blocks, made once: a bad sum in each run.
        junk = [b"".join(block(rnd.randrange(256), bytes(rnd.getrandbits(8) for _ in range(64)))
                         for _ in range(8))[:-1] + b"\x00" for _ in range(4)] if kind == "junk" else []
        sent = 0
        while not self.stop.is_set() and time.monotonic() < end:
            if kind == "trickle":
                s.sendall(b"x")
                self.stop.wait(5)
            elif kind == "junk":
                s.sendall(junk[sent % len(junk)])
                sent += 1
                self.stop.wait(0.01)
            else:
                # Silent (or TLS garbage waiting for an answer): read until closed.
                s.settimeout(0.5)
                try:
                    if s.recv(4096) == b"":
                        return
                except socket.timeout:
                    pass


class ListenerAttackTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-attack-")
        self.addCleanup(shutil.rmtree, self.work, True)
        pics = os.path.join(self.work, "pics")
        os.mkdir(pics)
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"ONE.PIC", b"First picture")]))
        with open(os.path.join(pics, "ONE.PIC"), "wb") as f:
            f.write(picture_bytes(200000, 1))
        with open(os.path.join(self.work, "cust.dat"), "wb") as f:
            f.write(cust_dat())
        self.log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.log.close)
        self.host = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool",
                                      os.path.join(self.work, "spool")],
                                     stdout=subprocess.PIPE, stderr=self.log)
        self.addCleanup(harness.stop, self.host)
        self.port = int(self.host.stdout.readline().decode().split(":")[1])

    def order(self):
        """A one-picture order from 127.0.0.1; seconds from Enter to the confirmation."""
        t = harness.Terminal([self.bin, "--com1", "tcp:127.0.0.1:%d" % self.port, "--printer",
                              os.path.join(self.work, "printout.txt"), "pics"], cwd=self.work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1"], 1)
        start = time.monotonic()
        t.key("Enter")
        t.wait_for_text("Your Confirmation Number is ", 2, 14, timeout=90)
        took = time.monotonic() - start
        t.send(" ")
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
        t.close()
        return took

    def test_a_customer_is_served_while_one_address_attacks(self):
        alone = self.order()
        attack = Attack(self.port)
        self.addCleanup(attack.close)
        # Every attacker has connected (bounded).
        deadline = time.monotonic() + 10
        while attack.connects < ATTACKERS and time.monotonic() < deadline:
            time.sleep(0.05)
        attacked = self.order()
        connects = attack.connects
        attack.close()
        self.log.seek(0)
        said = self.log.read().decode("utf-8", "replace")
        print("\nalone %.2f s, under attack %.2f s (%.2fx), %d attacking connections"
              % (alone, attacked, attacked / alone, connects), file=sys.stderr)
        self.assertGreater(connects, ATTACKERS)
        self.assertIn("calls from 127.0.0.2 are up", said)
        self.assertLess(attacked, 2 * alone, "the customer waited for the attackers")
        self.assertEqual(self.host.poll(), None, "the host goes on")


if __name__ == "__main__":
    unittest.main()
