"""An order over the internet: slidecast with --com1 tcp:127.0.0.1:P (and
tls:) calls a bureau on the network through its virtual modem. The bureau
is a listener of the test's own that bridges each connection to
slidecast-host on a pty. The confirmation number shows on screen and the
spool holds the files byte for byte; over TLS the certificate is one the
test made with the openssl command."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import bureau_net  # noqa: E402
from test_call import cust_dat, host_bin, picture_bytes, read  # noqa: E402


class InternetTest(unittest.TestCase):
    PICTURES = [(b"ONE.PIC", b"First picture", 700), (b"TWO.PIC", b"Second picture", 300),
                (b"SIX.PIC", b"Third picture", 129)]

    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-net-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.pics = os.path.join(self.work, "pics")
        os.mkdir(self.pics)
        with open(os.path.join(self.pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(n, d) for n, d, _ in self.PICTURES]))
        self.picture_data = {}
        for i, (name, _, size) in enumerate(self.PICTURES):
            data = picture_bytes(size, i + 7)
            self.picture_data[name.decode()] = data
            with open(os.path.join(self.pics, name.decode()), "wb") as f:
                f.write(data)
        with open(os.path.join(self.work, "cust.dat"), "wb") as f:
            f.write(cust_dat())
        self.spool = os.path.join(self.work, "spool")
        self.host_log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.host_log.close)
        self.host = subprocess.Popen([host_bin(), "--pty", "--spool", self.spool, "--ring-delay", "0.1"],
                                     stdout=subprocess.PIPE, stderr=self.host_log)
        self.addCleanup(self.stop_host)
        self.host_path = self.host.stdout.readline().decode().strip()
        self.assertTrue(self.host_path.startswith("/dev/"), self.host_path)

    def stop_host(self):
        if self.host.poll() is None:
            self.host.terminate()
            try:
                self.host.wait(10)
            except subprocess.TimeoutExpired:
                self.host.kill()
                self.host.wait()
        self.host.stdout.close()

    def listener(self, **tls):
        l = bureau_net.Listener("bridge", self.host_path, **tls)
        self.addCleanup(l.close)
        return l

    def order(self, device, *flags):
        t = harness.Terminal([self.bin, "--com1", device, "--printer",
                              os.path.join(self.work, "printout.txt")] + list(flags) + ["pics"],
                             cwd=self.work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["Alt+F1"], 3)
        t.key("Enter")   # "Transmit Order"
        t.wait_for_text("Communication is at 2400 BAUD", 25, 2, timeout=20)
        t.wait_for_text("Logged on to Corvella Host System", 23, 3, timeout=15)
        t.wait_for_text("Your Confirmation Number is ", 2, 14, timeout=90)
        t.wait_quiet()
        self.assertEqual(t.text(2, 12, 35), "  3 Image Files have been received.")
        number = t.text(30, 14, 12).strip()
        self.assertRegex(number, r"^\d{6}$")
        t.send(" ")   # then the reset ending: escape and hang-up go to the virtual modem
        t.wait_for_text("Resetting Modem", timeout=10)
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
        return t, number

    def check_spool(self, number):
        folder = os.path.join(self.spool, "ORDER-" + number)
        self.assertTrue(os.path.isdir(folder), os.listdir(self.spool))
        self.assertEqual(sorted(os.listdir(folder)),
                         ["ONE.PIC", "SIX.PIC", "TWO.PIC", "order.dat", "order.json", "order.txt",
                          "ordrtofc.new"])
        self.assertEqual(read(os.path.join(folder, "order.dat")), read(os.path.join(self.pics, "order.dat")))
        self.assertEqual(read(os.path.join(folder, "ordrtofc.new")),
                         read(os.path.join(self.pics, "ordrtofc.new")))
        for name, data in self.picture_data.items():
            self.assertEqual(read(os.path.join(folder, name)), data, name)

    def quit(self, t):
        t.type("m")
        t.wait_for_text("   3 Images Selected", 0, 21)
        t.key("F10")
        t.wait_for_text("Quit the Program", 2, 23)
        t.key("Enter")
        self.assertEqual(t.wait_exit(), 0, t.dump())

    def wait_ended(self, listener):
        """The hang-up closed the connection: the bureau saw it end."""
        end = time.monotonic() + 10
        while listener.ended < 1 and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual(listener.ended, 1)

    def test_an_order_over_tcp(self):
        l = self.listener()
        t, number = self.order("tcp:127.0.0.1:%d" % l.port)
        self.wait_ended(l)
        self.check_spool(number)
        self.assertEqual(l.accepted, 1)
        self.quit(t)
        self.assertEqual(t.read_stderr(), "")

    def test_an_order_over_tls_with_the_bureaus_own_ca(self):
        certs = os.path.join(self.work, "certs")
        os.mkdir(certs)
        bureau_net.make_certs(certs)
        l = self.listener(cert=os.path.join(certs, "bureau.pem"), key=os.path.join(certs, "bureau.key"))
        t, number = self.order("tls:localhost:%d" % l.port, "--tls-ca", os.path.join(certs, "ca.pem"))
        self.wait_ended(l)
        self.check_spool(number)
        self.assertEqual(l.handshake_errors, [])
        self.quit(t)


if __name__ == "__main__":
    unittest.main()
