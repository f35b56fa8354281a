"""An order over the internet: slidecast with --com1 tcp:127.0.0.1:P (and
tls:) calls slidecast-host --listen 127.0.0.1:P through its virtual modem.
The confirmation number shows on screen and the spool holds the files byte
for byte, with the caller's address in order.json; over TLS the
certificate is one the test made with the openssl command."""
import json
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

    def listen(self, *flags):
        """slidecast-host listening on a free port of 127.0.0.1; its port."""
        self.host = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool", self.spool]
                                     + list(flags), stdout=subprocess.PIPE, stderr=self.host_log)
        self.addCleanup(harness.stop, self.host)
        address = self.host.stdout.readline().decode().strip()
        self.assertRegex(address, r"^127\.0\.0\.1:\d+$")
        return int(address.split(":")[1])

    def host_messages(self):
        self.host_log.seek(0)
        return self.host_log.read().decode("utf-8", "replace")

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
        t.send(" ")   # then the reset ending: the streaming call hangs up as the port closes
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
        with open(os.path.join(folder, "order.json")) as f:
            caller = json.load(f)["caller"]
        self.assertRegex(caller, r"^127\.0\.0\.1:\d+$")
        return caller

    def quit(self, t):
        t.type("m")
        t.wait_for_text("   3 Images Selected", 0, 21)
        t.key("F10")
        t.wait_for_text("Quit the Program", 2, 23)
        t.key("Enter")
        self.assertEqual(t.wait_exit(), 0, t.dump())

    def wait_ended(self, caller):
        """The host ended the call once its order had ended."""
        end = time.monotonic() + 10
        while caller + ": call ended" not in self.host_messages() and time.monotonic() < end:
            time.sleep(0.05)
        self.assertIn(caller + ": call ended: the order has ended", self.host_messages())

    def test_an_order_over_tcp(self):
        port = self.listen()
        t, number = self.order("tcp:127.0.0.1:%d" % port)
        caller = self.check_spool(number)
        self.wait_ended(caller)
        self.assertIn(caller + ": order ORDER-%s complete" % number, self.host_messages())
        self.assertIn(caller + ": the caller streams", self.host_messages())
        self.quit(t)
        self.assertEqual(t.read_stderr(), "")

    def test_an_order_over_tls_with_the_bureaus_own_ca(self):
        certs = os.path.join(self.work, "certs")
        os.mkdir(certs)
        bureau_net.make_certs(certs)
        port = self.listen("--tls-cert", os.path.join(certs, "bureau.pem"),
                           "--tls-key", os.path.join(certs, "bureau.key"))
        t, number = self.order("tls:localhost:%d" % port, "--tls-ca", os.path.join(certs, "ca.pem"))
        caller = self.check_spool(number)
        self.wait_ended(caller)
        self.assertIn("(TLS)", self.host_messages())
        self.assertIn(caller + ": call connected, streaming", self.host_messages())
        self.quit(t)


if __name__ == "__main__":
    unittest.main()
