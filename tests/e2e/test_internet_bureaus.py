"""Bureaus on the internet that misbehave: one that accepts the call and
never speaks, one that floods the caller, one that answers the logon and
hangs up. Each call ends on its path, with the connection closed and
slidecast back at the output menu; a line the bureau dropped is a new one
for the next call."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import bureau_net  # noqa: E402
from test_call import cust_dat, picture_bytes  # noqa: E402


def wait_ended(test, listener):
    """The hang-up closed the connection: the bureau saw it end."""
    end = time.monotonic() + 10
    while listener.ended < 1 and time.monotonic() < end:
        time.sleep(0.05)
    test.assertEqual(listener.ended, 1)


class InternetBureausTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-netbureau-")
        self.addCleanup(shutil.rmtree, self.work, True)
        pics = os.path.join(self.work, "pics")
        os.mkdir(pics)
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"ONE.PIC", b"First picture")]))
        with open(os.path.join(pics, "ONE.PIC"), "wb") as f:
            f.write(picture_bytes(300, 1))
        with open(os.path.join(self.work, "cust.dat"), "wb") as f:
            f.write(cust_dat())

    def start(self, device):
        """slidecast on device, the order made and "Transmit Order" chosen."""
        t = harness.Terminal([self.bin, "--com1", device, "--printer",
                              os.path.join(self.work, "printout.txt"), "pics"], cwd=self.work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1"], 1)
        t.key("Enter")
        return t

    def test_bureaus_that_never_speak_or_flood_get_the_wrong_logon_path(self):
        for mode in ("silent", "flood"):
            with self.subTest(mode):
                l = bureau_net.Listener(mode)
                self.addCleanup(l.close)
                t = self.start("tcp:127.0.0.1:%d" % l.port)
                t.wait_for_text("Logging on to Corvella Host System", 23, 3, timeout=20)
                if mode == "silent":
                    time.sleep(1)
                    t.send(" ")   # the logon wait ends at a key (or after a minute)
                t.wait_for_text("Problems Connecting.  Please Check Number & Baud", 22, 22, timeout=15)
                t.wait_for_text("Resetting Modem", timeout=10)
                t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
                wait_ended(self, l)
                if mode == "flood":
                    self.assertLess(l.sent, bureau_net.FLOOD_LIMIT, "the flood waits in the network")
                t.type("m")
                t.wait_for_text("   1 Images Selected", 0, 21)
                t.close()

    def test_a_bureau_that_hangs_up_drops_the_line_and_the_next_call_gets_a_new_one(self):
        l = bureau_net.Listener("hangup")
        self.addCleanup(l.close)
        t = self.start("tcp:127.0.0.1:%d" % l.port)
        for call in (1, 2):
            t.wait_for_text("Logged on to Corvella Host System", 23, 3, timeout=20)
            # The line drops: no start for the first file, and no 79 s wait for one.
            t.wait_for_text("Error Code 302", 2, 14, timeout=15)
            t.wait_for_text("Resetting Modem", timeout=10)
            t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
            self.assertEqual(l.accepted, call)
            if call == 1:
                t.wait_quiet()
                t.type("t")   # "Transmit Order" once more (the menu now offers Print)
        t.type("m")
        t.key("F10")
        t.wait_for_text("Quit the Program", 2, 23)
        t.key("Enter")
        self.assertEqual(t.wait_exit(), 0, t.dump())


if __name__ == "__main__":
    unittest.main()
