"""Two slidecast-host processes on one spool behind a real HAProxy in TCP
mode, one server given the PROXY protocol's version 1, the other version 2:
a hundred callers at once, each from an address of its own on loopback,
every order confirmed once with a number of its own, and each order.json
naming its caller's own address, not the balancer's. Skipped, saying so,
without haproxy (Debian's package, which tools/deps.sh installs). Every wait
is bounded; everything is on 127.0.0.0/8."""
import json
import os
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
from bureau_net import free_port  # noqa: E402
from test_host import host_bin  # noqa: E402
from test_listener import NetCaller, picture  # noqa: E402

CALLERS = 100


class CallerFrom(NetCaller):
    """NetCaller from a source address of its own."""

    def __init__(self, port, source):
        self.sock = socket.socket()
        self.sock.settimeout(30)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.address = "%s:%d" % self.sock.getsockname()


class HaproxyTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("haproxy"):
            raise unittest.SkipTest("haproxy is not installed")
        self.work = tempfile.mkdtemp(prefix="slidecast-haproxy-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "spool")
        self.logs = []
        ports = []
        for i in range(2):
            log = open(os.path.join(self.work, "host%d.log" % i), "w+b")
            self.addCleanup(log.close)
            self.logs.append(log)
            p = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--proxy-protocol", "--spool", self.spool,
                                  "--max-calls", "200"], stdout=subprocess.PIPE, stderr=log)
            self.addCleanup(harness.stop, p)
            ports.append(int(p.stdout.readline().decode().strip().rsplit(":", 1)[1]))
        self.port = free_port()
        cfg = os.path.join(self.work, "haproxy.cfg")
        with open(cfg, "w") as f:
            f.write("global\n  maxconn 1000\n"
                    "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n  timeout server 120s\n"
                    "frontend orders\n  bind 127.0.0.1:%d\n  default_backend hosts\n"
                    "backend hosts\n  balance roundrobin\n"
                    "  server a 127.0.0.1:%d send-proxy\n  server b 127.0.0.1:%d send-proxy-v2\n"
                    % (self.port, ports[0], ports[1]))
        self.haproxy = subprocess.Popen(["haproxy", "-db", "-f", cfg], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.addCleanup(harness.stop, self.haproxy)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def test_a_hundred_callers_through_the_balancer_each_confirmed_once_under_its_own_address(self):
        results = {}

        def call(i):
            source = "127.0.%d.%d" % (1 + i // 200, 2 + i % 200)
            c = CallerFrom(self.port, source)
            try:
                results[i] = (c.address, c.order(picture(i)))
            finally:
                c.close()
        threads = [threading.Thread(target=call, args=(i,), daemon=True) for i in range(CALLERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(len(results), CALLERS)
        numbers = set()
        for i, (address, answer) in sorted(results.items()):
            self.assertRegex(answer, r"^\d{6} $", (i, answer))
            number = answer.strip()
            numbers.add(number)
            with open(os.path.join(self.spool, "ORDER-" + number, "order.json")) as f:
                self.assertEqual(json.load(f)["caller"], address, i)
        self.assertEqual(len(numbers), CALLERS, "each number once")
        # Both hosts took calls, each told which caller it spoke with.
        for log in self.logs:
            log.seek(0)
            said = log.read().decode("utf-8", "replace")
            self.assertRegex(said, r"127\.0\.\d+\.\d+:\d+: order ORDER-\d+ complete")


if __name__ == "__main__":
    unittest.main()
