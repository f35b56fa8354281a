"""slidecast-host --listen with TLS as a service lives: SIGHUP reads the
certificate again for the next caller while an upload in progress goes on
to its confirmation (a pair that does not work leaves the one in use), and
SIGTERM takes no new call but lets the one in progress end. On 127.0.0.1;
every wait is bounded."""
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bureau_net  # noqa: E402
import harness  # noqa: E402
from test_host import host_bin  # noqa: E402
from test_listener import NetCaller, order_files, picture  # noqa: E402
from test_host import LOGON, ANSWER  # noqa: E402


class TlsCaller(NetCaller):
    """A caller as NetCaller, over TLS trusting `ca`."""

    def __init__(self, port, ca):
        ctx = ssl.create_default_context(cafile=ca)
        raw = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock = ctx.wrap_socket(raw, server_hostname="localhost")
        self.address = "%s:%d" % self.sock.getsockname()

    def logon(self):
        self.sock.sendall(LOGON)
        return self.read(12) == ANSWER

    def rest_of_order(self, pic):
        for name, data in order_files(pic):
            if not self.send_file(name, data):
                return "%s not taken" % name.decode()
        self.sock.sendall(b"DONEDONEDONE\0")
        return self.read(7).decode("latin-1")


def trusted_by(port, ca):
    """Whether a TLS handshake with the host succeeds trusting only `ca`."""
    try:
        c = TlsCaller(port, ca)
    except (ssl.SSLError, OSError):
        return False
    c.close()
    return True


class HostReloadTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-reload-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.certs = {}
        for name in ("old", "new"):
            d = os.path.join(self.work, name)
            os.mkdir(d)
            bureau_net.make_certs(d)
            self.certs[name] = d
        self.live = os.path.join(self.work, "live")
        os.mkdir(self.live)
        self.use("old")
        self.log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.log.close)
        self.host = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool", os.path.join(self.work, "spool"),
                                      "--tls-cert", os.path.join(self.live, "bureau.pem"),
                                      "--tls-key", os.path.join(self.live, "bureau.key")],
                                     stdout=subprocess.PIPE, stderr=self.log)
        self.addCleanup(harness.stop, self.host, sig=signal.SIGKILL)
        self.port = int(self.host.stdout.readline().decode().strip().rsplit(":", 1)[1])

    def use(self, name):
        for f in ("bureau.pem", "bureau.key"):
            shutil.copy(os.path.join(self.certs[name], f), os.path.join(self.live, f))

    def ca(self, name):
        return os.path.join(self.certs[name], "ca.pem")

    def said(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def wait_said(self, text, seconds=10):
        end = time.monotonic() + seconds
        while text not in self.said() and time.monotonic() < end:
            time.sleep(0.05)
        self.assertIn(text, self.said())

    def test_a_renewed_certificate_is_served_to_the_next_caller_while_an_upload_goes_on(self):
        c = TlsCaller(self.port, self.ca("old"))
        self.assertTrue(c.logon())
        # Renewed on disk, and told: the next caller meets the new one.
        self.use("new")
        self.host.send_signal(signal.SIGHUP)
        self.wait_said("certificate read again")
        self.assertTrue(trusted_by(self.port, self.ca("new")))
        self.assertFalse(trusted_by(self.port, self.ca("old")))
        # A key that is not the certificate's: the new pair stays in use.
        shutil.copy(os.path.join(self.certs["old"], "bureau.key"), os.path.join(self.live, "bureau.key"))
        self.host.send_signal(signal.SIGHUP)
        self.wait_said("the one in use stays")
        self.assertTrue(trusted_by(self.port, self.ca("new")))
        # The call that began under the old one is confirmed.
        self.assertRegex(c.rest_of_order(picture(1)), r"^\d{6} $")
        c.close()
        self.assertIsNone(self.host.poll())

    def test_sigterm_takes_no_new_call_and_lets_the_one_in_progress_end(self):
        c = TlsCaller(self.port, self.ca("old"))
        self.assertTrue(c.logon())
        self.host.send_signal(signal.SIGTERM)
        self.wait_said("stopping: no new call")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
        self.assertRegex(c.rest_of_order(picture(2)), r"^\d{6} $")
        c.close()
        self.assertEqual(self.host.wait(20), 0)
        self.assertIn("order ORDER-100001 complete", self.said())


if __name__ == "__main__":
    unittest.main()
