"""slidecast-host --on-order CMD: the bureau's command runs for each order
that ends, confirmed or not, with the order's folder and status in its
environment, its output in the host's log, a bound on its time; a command
that fails changes no confirmation. On 127.0.0.1; every wait bounded."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_host import LOGON, host_bin  # noqa: E402
from test_listener import NetCaller, picture  # noqa: E402

COMMAND = ('echo "$SLIDECAST_ORDER $SLIDECAST_ORDER_STATUS $SLIDECAST_ORDER_NUMBER"; '
           'test -d "$SLIDECAST_ORDER_FOLDER" && echo "its folder is there"; '
           'if [ "$SLIDECAST_ORDER_STATUS" = incomplete ]; then sleep 30; fi; exit 3')


class OnOrderTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-onorder-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.log.close)
        self.host = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool",
                                      os.path.join(self.work, "spool"), "--on-order", COMMAND,
                                      "--on-order-timeout", "2"],
                                     stdout=subprocess.PIPE, stderr=self.log, cwd=self.work)
        self.addCleanup(self.stop)
        self.port = int(self.host.stdout.readline().decode().strip().rsplit(":", 1)[1])

    def stop(self):
        if self.host.poll() is None:
            self.host.terminate()
            self.host.wait(30)
        self.host.stdout.close()

    def said(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def wait_said(self, text, seconds=15):
        end = time.monotonic() + seconds
        while text not in self.said() and time.monotonic() < end:
            time.sleep(0.05)
        self.assertIn(text, self.said())

    def test_a_command_for_each_order_that_ends(self):
        c = NetCaller(self.port)
        self.assertRegex(c.order(picture(1)), r"^100001 $", "a failing command changes no confirmation")
        c.close()
        self.wait_said("ORDER-100001: --on-order: ORDER-100001 complete 100001")
        self.wait_said("ORDER-100001: --on-order: its folder is there")
        self.wait_said("ORDER-100001: --on-order command exited 3")
        # An order that does not end well has its command too, bounded in time.
        c = NetCaller(self.port)
        c.sock.sendall(LOGON)
        c.read(12)
        c.sock.sendall(b"BILLINGS.DAT")
        c.read(1)
        c.close()
        self.wait_said("ORDER-100002-INCOMPLETE: --on-order: ORDER-100002-INCOMPLETE incomplete 100002")
        self.wait_said("ORDER-100002-INCOMPLETE: --on-order command killed after 2 s")
        self.assertIsNone(self.host.poll())


if __name__ == "__main__":
    unittest.main()
