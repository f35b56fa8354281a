"""slidecast-host as a service the bureau leaves running: killed outright in
the middle of a picture and started again on the same spool, refused a
spool it cannot write, sent modem commands with numbers past their range;
and slidecast's built-in host ended by Ctrl+C during a call."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_call as calls  # noqa: E402
import test_host as line  # noqa: E402

NAK, ACK = line.NAK, line.ACK


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.bin = line.host_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-service-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "spool")

    def start(self, *flags):
        err = open(os.path.join(self.work, "host-%d.log" % len(os.listdir(self.work))), "w+b")
        self.addCleanup(err.close)
        p = subprocess.Popen([self.bin, "--pty", "--spool", self.spool, "--ring-delay", "0.5"] + list(flags),
                             stdout=subprocess.PIPE, stderr=err)
        self.addCleanup(harness.stop, p)
        path = p.stdout.readline().decode().strip()
        self.assertTrue(path.startswith("/dev/"), path)
        c = line.Caller(path)
        self.addCleanup(c.close)
        return p, c, err

    def log(self):
        with open(os.path.join(self.spool, "orders.log")) as f:
            return f.read().splitlines()

    def order_files(self, c):
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"B" * 526), bytes([NAK] + [ACK] * 6))
        self.assertEqual(c.send_file(b"ordrtofc.new", b"T" * 60 + b"\r\n" + b"P" * 60 + b"\r\n"),
                         bytes([NAK, ACK, ACK]))

    def test_killed_mid_picture_and_started_again(self):
        p, c, _ = self.start()
        c.connect()
        self.assertEqual(c.logon(), line.ANSWER)
        self.order_files(c)
        # Three blocks of a picture acknowledged, then the host is killed.
        picture = bytes((i * 7 + 1) % 251 + 1 for i in range(1000))
        c.send(b"HALF.PIC    ")
        time.sleep(1.8)
        termios.tcflush(c.fd, termios.TCIOFLUSH)
        self.assertEqual(c.read(1, timeout=5), bytes([NAK]))
        for n in range(1, 4):
            c.send(line.block(n, picture[(n - 1) * 128:n * 128]))
            self.assertEqual(c.read(1, timeout=3), bytes([ACK]))
        p.kill()
        p.wait(10)
        c.close()
        left = os.path.join(self.spool, ".incoming-100001")
        with open(os.path.join(left, "HALF.PIC.partial"), "rb") as f:
            self.assertEqual(f.read(), picture[:384], "every block acknowledged is on disk")

        # Started again on the same spool: the order is kept as incomplete
        # and logged, and the next call gets a number of its own.
        p, c, err = self.start()
        c.connect()
        self.assertEqual(c.logon(), line.ANSWER)
        folder = os.path.join(self.spool, "ORDER-100001-INCOMPLETE")
        self.assertTrue(os.path.isdir(folder), os.listdir(self.spool))
        self.assertFalse(os.path.exists(left))
        err.seek(0)
        self.assertIn(".incoming-100001 of a call an earlier run did not finish is now ORDER-100001-INCOMPLETE",
                      err.read().decode())
        self.assertRegex(self.log()[0], r" ORDER-100001-INCOMPLETE files=3 bytes=1034 confirmation=- incomplete; "
                                        r"the host stopped during this call")
        with open(os.path.join(folder, "order.json")) as f:
            order = json.load(f)
        self.assertEqual(order["status"], "incomplete")
        self.assertEqual(order["reason"], "the host stopped during this call")
        self.order_files(c)
        self.assertEqual(c.send_file(b"WHOLE.PIC   ", picture), bytes([NAK] + [ACK] * 9))
        self.assertEqual(c.done(), b"100002 ")

    def test_a_spool_it_cannot_write_is_refused_at_start(self):
        cases = []
        # As root a read-only mode does not stop a write: a spool under a
        # regular file fails for everybody.
        plain = os.path.join(self.work, "plain")
        with open(plain, "w") as f:
            f.write("a file, not a folder\n")
        cases.append((os.path.join(plain, "spool"), "cannot make the folder: Not a directory"))
        if os.geteuid() != 0:
            locked = os.path.join(self.work, "locked")
            os.mkdir(locked, 0o555)
            cases.append((locked, "cannot write there: Permission denied"))
        # A read-only file system, where this machine lets us mount one.
        ro = os.path.join(self.work, "ro")
        os.mkdir(ro)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", ro],
                          capture_output=True).returncode == 0:
            self.addCleanup(subprocess.run, ["umount", ro], capture_output=True)
            cases.append((ro, "cannot write there: Read-only file system"))
        for spool, why in cases:
            r = subprocess.run([self.bin, "--pty", "--spool", spool], capture_output=True, text=True, timeout=10)
            self.assertEqual(r.returncode, 1, spool)
            self.assertEqual(r.stdout, "", "no line offered")
            self.assertEqual(r.stderr, "slidecast-host: --spool %s: %s\n" % (spool, why))

    def test_modem_numbers_past_their_range_answer_error_and_calls_go_on(self):
        _, c, _ = self.start()
        self.assertEqual(c.prepare(), b"043\r\n0\r")
        self.assertEqual(c.command(b"S4294967296?"), b"4\r")
        self.assertEqual(c.command(b"E88888888888"), b"4\r")
        self.assertEqual(c.command(b"S2147483648=5"), b"4\r")
        self.assertEqual(c.command(b"S2?"), b"043\r\n0\r")
        c.connect()
        self.assertEqual(c.logon(), line.ANSWER)
        self.order_files(c)
        self.assertEqual(c.send_file(b"ONE.PIC     ", b"x" * 100), bytes([NAK, ACK, ACK]))
        self.assertEqual(c.done(), b"100001 ")


class BuiltInHostTest(unittest.TestCase):
    def test_sigint_during_a_call_keeps_the_order_as_incomplete(self):
        work = tempfile.mkdtemp(prefix="slidecast-built-in-")
        self.addCleanup(shutil.rmtree, work, True)
        pics = os.path.join(work, "pics")
        os.mkdir(pics)
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"ONE.PIC", b"First picture"), (b"TWO.PIC", b"Second picture")]))
        for i, name in enumerate(("ONE.PIC", "TWO.PIC")):
            with open(os.path.join(pics, name), "wb") as f:
                f.write(calls.picture_bytes(3000, i))
        with open(os.path.join(work, "cust.dat"), "wb") as f:
            f.write(calls.cust_dat())
        t = harness.Terminal([harness.slidecast_bin(), "--com1", "host", "--printer",
                              os.path.join(work, "printout.txt"), "pics"], cwd=work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1", "Down", "F1"], 2)
        t.key("Enter")
        t.wait_for_text("Logged on to Corvella Host System", 23, 3, timeout=40)
        t.wait_for_text("Sending %3d-" % 1, 2, 8, timeout=40)   # the first picture is on its way
        t.wait_for_text("Packets Sent =   2", 50, 8, timeout=20)
        t.kill(signal.SIGINT)
        self.assertEqual(t.wait_exit(timeout=15), -signal.SIGINT, t.dump())
        spool = os.path.join(work, "bureau")
        self.assertEqual(sorted(n for n in os.listdir(spool) if not n.startswith(".")),
                         ["ORDER-100001-INCOMPLETE", "orders.log"])
        with open(os.path.join(spool, "orders.log")) as f:
            log = f.read().splitlines()
        self.assertEqual(len(log), 1, log)
        self.assertRegex(log[0], r" ORDER-100001-INCOMPLETE files=3 .* incomplete; ONE.PIC broken off "
                                 r"\(slidecast ended during the call \(SIGINT\)\), \d+ bytes kept as ONE.PIC.partial$")
        with open(os.path.join(spool, "ORDER-100001-INCOMPLETE", "order.json")) as f:
            order = json.load(f)
        self.assertEqual(order["status"], "incomplete")
        self.assertEqual(order["caller"], "built-in host on COM1")


if __name__ == "__main__":
    unittest.main()
