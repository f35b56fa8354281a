"""Internet calls that never connect: a TLS bureau (slidecast-host
--listen) whose certificate the customer's CA does not sign, a port nobody
listens on, a name that does not resolve. Each call shows its reason on the status row, takes the no-carrier
path to its end (" No carrier detected; modem offline") and is back at the
output menu, with nothing stored; the reasons are said again on standard
error when the screen is gone. The three calls run side by side, since the
path's countdown takes its real minute and a half."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import bureau_net  # noqa: E402
from test_call import cust_dat, host_bin, picture_bytes  # noqa: E402

NO_CARRIER = " No carrier detected; modem offline"


class InternetFaultsTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-netfault-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "spool")
        self.certs = os.path.join(self.work, "certs")
        os.mkdir(self.certs)
        bureau_net.make_certs(self.certs)
        self.log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.log.close)
        host = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool", self.spool,
                                 "--tls-cert", os.path.join(self.certs, "bureau.pem"),
                                 "--tls-key", os.path.join(self.certs, "bureau.key")],
                                stdout=subprocess.PIPE, stderr=self.log)

        def stop():
            host.terminate()
            host.wait(10)
            host.stdout.close()
        self.addCleanup(stop)
        self.port = int(host.stdout.readline().decode().strip().split(":")[1])

    def caller(self, name, device, *flags):
        """A customer folder of its own and slidecast at the output menu."""
        folder = os.path.join(self.work, name)
        pics = os.path.join(folder, "pics")
        os.makedirs(pics)
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"ONE.PIC", b"First picture")]))
        with open(os.path.join(pics, "ONE.PIC"), "wb") as f:
            f.write(picture_bytes(300, 1))
        with open(os.path.join(folder, "cust.dat"), "wb") as f:
            f.write(cust_dat())
        t = harness.Terminal([self.bin, "--com1", device, "--printer", os.path.join(folder, "out.txt")]
                             + list(flags) + ["pics"], cwd=folder)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1"], 1)
        return t

    def test_calls_that_never_connect_end_on_the_no_carrier_path(self):
        calls = [
            ("wrong-ca", "tls:127.0.0.1:%d" % self.port, ["--tls-ca", os.path.join(self.certs, "other.pem")],
             " Bureau certificate not trusted"),
            ("refused", "tcp:127.0.0.1:%d" % bureau_net.free_port(), [], " Bureau refused the call"),
            ("no-name", "tcp:no-such-bureau.invalid:2300", [], " Bureau address not found"),
        ]
        terms = []
        for name, device, flags, reason in calls:
            t = self.caller(name, device, *flags)
            terms.append((t, device, reason))
        for t, _, _ in terms:
            t.key("Enter")   # "Transmit Order"

        # Each shows why on the status row, then runs the countdown out.
        pending = {i: ("reason", "no carrier", "menu") for i in range(len(terms))}
        end = time.monotonic() + 150
        while pending and time.monotonic() < end:
            for i, (t, _, reason) in enumerate(terms):
                if i not in pending:
                    continue
                t.pump(0.02)
                step = pending[i][0]
                seen = (step == "reason" and t.text(22, 21, len(reason)) == reason
                        or step == "no carrier" and t.text(22, 22, len(NO_CARRIER)) == NO_CARRIER
                        or step == "menu" and t.text(11, 23, 18) == "Create Floppy Disk")
                if seen:
                    pending[i] = pending[i][1:]
                    if not pending[i]:
                        del pending[i]
        self.assertEqual(pending, {}, "\n".join(t.dump() for t, _, _ in terms))

        for t, device, reason in terms:
            self.assertEqual(t.text(2, 8, 26), "Waiting for connection ...")
            self.assertIsNone(t.find("Logging on"))
            t.type("m")
            t.wait_for_text("   1 Images Selected", 0, 21)
            t.key("F10")
            t.wait_for_text("Quit the Program", 2, 23)
            t.key("Enter")
            self.assertEqual(t.wait_exit(), 0, t.dump())
            self.assertIn("slidecast: COM1 %s:%s" % (device, reason), t.read_stderr())
        # With the system's own words for it.
        self.assertRegex(terms[0][0].read_stderr(), r"not trusted \(.+\)\n")
        # The bureau saw the TLS call broken off, and kept nothing.
        self.log.seek(0)
        said = self.log.read().decode("utf-8", "replace")
        self.assertEqual(len(re.findall(r"127\.0\.0\.1:\d+: TLS handshake failed: .+\n", said)), 1, said)
        self.assertNotIn("call connected", said)
        self.assertEqual([n for n in os.listdir(self.spool) if n.startswith("ORDER")]
                         if os.path.isdir(self.spool) else [], [])


if __name__ == "__main__":
    unittest.main()
