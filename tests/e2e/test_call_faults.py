"""A call cut short from outside: slidecast ended by SIGTERM or SIGHUP in the
middle of a call to slidecast-host on a pty pair lets the port go as a normal
close does, so that the next program can open it."""
import fcntl
import os
import signal
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_call  # noqa: E402

TIOCGEXCL = 0x80045440   # _IOR('T', 0x40, int)


def exclusive(path):
    """Whether the kernel holds the device in exclusive use (root may open it
    regardless and ask)."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, struct.pack("i", -1)))[0]
    finally:
        os.close(fd)


def lockable(path):
    """Whether another program's flock on the device would be granted."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


class SignalDuringCallTest(unittest.TestCase):
    # The pictures, cust.dat and the host on a pty pair, as the call test has them.
    PICTURES = test_call.CallTest.PICTURES
    setUp = test_call.CallTest.setUp
    start_host = test_call.CallTest.start_host

    def start_call(self, port_device):
        t = harness.Terminal([self.bin, "--com1", port_device, "--printer",
                              os.path.join(self.work, "printout.txt"), "pics"], cwd=self.work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1", "Down", "F1"], 2)
        t.key("Enter")   # "Transmit Order"
        return t

    @unittest.skipUnless(os.geteuid() == 0, "asking for exclusive use needs root")
    def test_a_fatal_signal_in_a_call_lets_the_port_go(self):
        # SIGTERM while the order goes out, SIGHUP while the modem is dialled.
        for sig, wait_text in ((signal.SIGTERM, "Packets Sent ="), (signal.SIGHUP, "Waiting for connection")):
            with self.subTest(signal=sig.name):
                host, path = self.start_host("--speed", "2400")
                t = self.start_call(path)
                t.wait_for_text(wait_text, timeout=30)
                self.assertEqual(exclusive(path), 1, "the call holds the port in exclusive use")
                t.kill(sig)
                self.assertEqual(t.wait_exit(), -sig, t.dump())
                self.assertEqual(exclusive(path), 0)
                self.assertTrue(lockable(path))
                self.assertIsNone(host.poll(), "the host is still there for the next call")
                harness.stop(host)


if __name__ == "__main__":
    unittest.main()
