"""An order sent by modem end to end: slidecast in an 80x25 terminal (read
through pyte) calls the bureau host over a pseudo-terminal at 2400 bit/s,
either slidecast-host on a pty pair or the host built into slidecast
(--com1 host). The confirmation number shows on screen, and the spool holds
the order's files byte for byte as slidecast wrote them and as the pictures
are."""
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def host_bin():
    path = os.environ.get("SLIDECAST_HOST_BIN")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest("SLIDECAST_HOST_BIN does not name the built program")
    return path


def cust_dat(baud=2400, port=1):
    """A customer record (381 bytes) as a new cust.dat has it, with the
    speed and port given."""
    rec = bytearray(381)
    rec[214:214 + 13] = b"Same As Above"        # ship_name
    rec[342:342 + 11] = b"18005550142"          # dial_number
    rec[373:375] = b"Y\x00"                     # tone_dial
    rec[375:377] = b"Y\x00"                     # auto_dial
    rec[377:381] = struct.pack("<hh", port, baud)
    return bytes(rec)


def picture_bytes(size, seed):
    rnd = random.Random(seed)
    data = bytearray(rnd.getrandbits(8) for _ in range(size))
    data[-1] = 0x5A   # the protocol carries no length: the host drops NULs at the end
    return bytes(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class CallTest(unittest.TestCase):
    PICTURES = [(b"ONE.PIC", b"First picture", 700), (b"TWO.PIC", b"Second picture", 300)]

    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-call-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.pics = os.path.join(self.work, "pics")
        os.mkdir(self.pics)
        with open(os.path.join(self.pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(n, d) for n, d, _ in self.PICTURES]))
        self.picture_data = {}
        for i, (name, _, size) in enumerate(self.PICTURES):
            data = picture_bytes(size, i)
            self.picture_data[name.decode()] = data
            with open(os.path.join(self.pics, name.decode()), "wb") as f:
                f.write(data)
        with open(os.path.join(self.work, "cust.dat"), "wb") as f:
            f.write(cust_dat())

    def start_host(self, *extra):
        self.spool = os.path.join(self.work, "spool")
        self.host_log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(self.host_log.close)
        host = subprocess.Popen([host_bin(), "--pty", "--spool", self.spool] + list(extra),
                                stdout=subprocess.PIPE, stderr=self.host_log)
        self.addCleanup(harness.stop, host)
        path = host.stdout.readline().decode().strip()
        self.assertTrue(path.startswith("/dev/"), path)
        return host, path

    def host_messages(self):
        self.host_log.seek(0)
        return self.host_log.read().decode("utf-8", "replace")

    def run_call(self, port_device):
        t = harness.Terminal([self.bin, "--com1", port_device, "--printer",
                              os.path.join(self.work, "printout.txt"), "pics"], cwd=self.work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1", "Down", "F1"], 2)
        t.key("Enter")   # "Transmit Order" is the choice offered
        t.wait_for_text("Initializing Modem", 2, 4, timeout=10)
        t.wait_for_text("Dialing 18005550142", 2, 5, timeout=15)
        t.wait_for_text("Communication is at 2400 BAUD", 25, 2, timeout=20)
        t.wait_for_text("Logged on to Corvella Host System", 23, 3, timeout=15)
        t.wait_for_text("Packets Sent =", 50, 8, timeout=15)
        t.wait_for_text("Your Confirmation Number is ", 2, 14, timeout=70)
        t.wait_quiet()
        self.assertEqual(t.text(2, 8, 33), "Corvella has received your order.")
        self.assertEqual(t.text(2, 12, 35), "  2 Image Files have been received.")
        self.assertEqual(t.text(60, 2, 15), "100.00 finished")   # the last "%4.2f%%" (6 wide) over "%5.2f%% finished"
        number = t.text(30, 14, 12).strip()
        self.assertRegex(number, r"^\d{6}$")
        t.send(" ")   # "Hit Any Key to Return to Main Menu", then the reset ending
        t.wait_for_text("Resetting Modem", timeout=10)
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
        t.type("m")
        t.wait_for_text("   2 Images Selected", 0, 21)
        return t, number

    def check_spool(self, spool, number):
        folder = os.path.join(spool, "ORDER-" + number)
        self.assertTrue(os.path.isdir(folder), os.listdir(spool))
        self.assertEqual(sorted(os.listdir(folder)),
                         ["ONE.PIC", "TWO.PIC", "order.dat", "order.json", "order.txt", "ordrtofc.new"])
        self.assertEqual(read(os.path.join(folder, "order.dat")), read(os.path.join(self.pics, "order.dat")))
        self.assertEqual(read(os.path.join(folder, "ordrtofc.new")),
                         read(os.path.join(self.pics, "ordrtofc.new")))
        self.assertEqual(len(read(os.path.join(folder, "order.dat"))), 503 + 23 * 2)
        for name, data in self.picture_data.items():
            self.assertEqual(read(os.path.join(folder, name)), data, name)
        log = read(os.path.join(spool, "orders.log")).decode().splitlines()
        self.assertEqual(len(log), 1, log)
        self.assertRegex(log[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ORDER-%s files=4 bytes=%d "
                         r"confirmation=%s complete$"
                         % (number, sum(len(d) for d in self.picture_data.values()) + 549 + 186, number))
        # The order as the bureau reads it: order.json matches the files byte
        # for byte, and slidecast-host lists and shows it.
        with open(os.path.join(folder, "order.json")) as f:
            order = json.load(f)
        self.assertEqual(order["order_number"], int(number))
        self.assertEqual(order["status"], "complete")
        self.assertEqual(order["customer"]["ship_name"], "Same As Above")
        self.assertEqual([l["file"] for l in order["lines"]], ["ONE.PIC", "TWO.PIC"])
        self.assertEqual([f["stored_as"] for f in order["files"]], ["order.dat", "ordrtofc.new", "ONE.PIC", "TWO.PIC"])
        for f in order["files"]:
            data = read(os.path.join(folder, f["stored_as"]))
            self.assertEqual(f["bytes"], len(data), f)
            self.assertEqual(f["sha256"], hashlib.sha256(data).hexdigest(), f)
        listed = subprocess.run([host_bin(), "--list", "--spool", spool], capture_output=True, text=True, timeout=10)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertRegex(listed.stdout, r"^%s\s+complete\s+\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\s+-?\s+2 pictures\s+%d bytes\n$"
                         % (number, sum(len(d) for d in self.picture_data.values()) + 549 + 186))
        shown = subprocess.run([host_bin(), "--show", folder], capture_output=True, text=True, timeout=10)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout, read(os.path.join(folder, "order.txt")).decode())
        self.assertIn("Order %s, complete" % number, shown.stdout)

    def test_slidecast_host_on_a_pty_pair(self):
        host, path = self.start_host("--speed", "2400")
        start = time.monotonic()
        t, number = self.run_call(path)
        self.check_spool(self.spool, number)
        self.assertIn("logon accepted", self.host_messages())
        self.assertLess(time.monotonic() - start, 90)
        t.key("F10")
        t.wait_for_text("Quit the Program", 2, 23)
        t.key("Enter")
        self.assertEqual(t.wait_exit(), 0, t.dump())
        self.assertIsNone(host.poll(), "the host serves call after call")

    def test_the_built_in_host(self):
        t, number = self.run_call("host")
        self.check_spool(os.path.join(self.work, "bureau"), number)
        t.key("F10")
        t.wait_for_text("Quit the Program", 2, 23)
        t.key("Enter")
        self.assertEqual(t.wait_exit(), 0, t.dump())


if __name__ == "__main__":
    unittest.main()
